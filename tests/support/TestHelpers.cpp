// GUI test helpers.
#include "support/TestHelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

QObject* findControl(const QObject* root, int id) {
    return FindControl(root, id);
}

bool waitFor(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > timeoutMs)
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

void settle(int ms) {
    waitFor([] { return false; }, ms);
}

ScratchDir::ScratchDir() {
    m_previous = std::filesystem::current_path().string();
    std::string templ = (std::filesystem::temp_directory_path() / "vestrel-testXXXXXX").string();
    m_path = ::mkdtemp(templ.data()) ? templ : std::string();
    std::filesystem::current_path(m_path);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::current_path(m_previous, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string DeepPath(const std::string& base, std::size_t length, const std::string& fileName) {
    std::string folder = base;
    while (folder.size() + 1 + fileName.size() < length)
        folder +=
            "/" +
            std::string(std::min<std::size_t>(
                            60, std::max<std::size_t>(1, length - folder.size() - fileName.size())),
                        'd');
    std::filesystem::create_directories(folder);
    return folder + "/" + fileName;
}
