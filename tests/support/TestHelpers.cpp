// GUI test helpers.
#include "support/TestHelpers.h"

#include "collab/Transcript.h"
#include "net/Opcodes.h"
#include "support/FakeServer.h"

#include <QMouseEvent>
#include <QTextBlock>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

QObject* findControl(const QObject* root, int id) {
    return FindControl(root, id);
}

std::size_t PingAnswers(const FakeServer& server, const std::string& user, std::size_t from) {
    const std::string all = server.Received();
    const std::string answer = EncodeFrame(OP_PING, user + "\n");
    std::size_t n = 0;
    for (std::size_t p = all.find(answer, from); p != std::string::npos;
         p = all.find(answer, p + 1))
        ++n;
    return n;
}

bool PingUntilAnswered(FakeServer& server, const std::string& user, std::size_t from,
                       std::size_t want, int timeoutMs) {
    server.SendFrame(OP_PING, user + "\n");
    return waitFor([&] { return PingAnswers(server, user, from) >= want; }, timeoutMs);
}

bool waitFor(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        // The condition is asked once more at the deadline, since it may have come true after the
        // loop's own test.
        if (timer.elapsed() > timeoutMs)
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Carries out pending deleteLater calls, which processEvents alone can leave waiting for a
        // return to an outer event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

void settle(int ms) {
    // A condition that never holds makes waitFor spend the whole time on events; its false result
    // is expected.
    waitFor([] { return false; }, ms);
}

bool clickTranscriptLink(CTranscript* transcript, const QString& text, bool first) {
    QTextDocument* doc = transcript->document();
    for (QTextBlock b = first ? doc->firstBlock() : doc->lastBlock(); b.isValid();
         b = first ? b.next() : b.previous()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // A fragment is a run of one character format, so the link's whole text has to match,
            // not a part of it.
            if (!f.charFormat().isAnchor() || f.text() != text)
                continue;
            QTextCursor c(doc);
            // Aims at the middle of the link: a fragment of 4 characters at position 100 gives
            // 102. Scrolling has to come before cursorRect, whose viewport coordinates change with
            // it.
            c.setPosition(f.position() + f.length() / 2);
            transcript->setTextCursor(c);
            transcript->ensureCursorVisible();
            const QPoint at = transcript->cursorRect(c).center();
            QWidget* vp = transcript->viewport();
            QMouseEvent press(QEvent::MouseButtonPress, at, vp->mapToGlobal(at), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(vp, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, at, vp->mapToGlobal(at),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(vp, &release);
            return true;
        }
    }
    return false;
}

std::string DeepPath(const std::string& base, std::size_t length, const std::string& fileName) {
    std::string folder = base;
    // The 1 counts the slash before the file name. Each round adds a slash and 1 to 60 letters, so
    // the result can pass the length slightly. With a base of 10 characters, a name of 8 and a
    // length of 100, the folder grows to 71, then by 22 to 93, and the path has 102.
    while (folder.size() + 1 + fileName.size() < length)
        folder +=
            "/" +
            std::string(std::min<std::size_t>(
                            60, std::max<std::size_t>(1, length - folder.size() - fileName.size())),
                        'd');
    std::filesystem::create_directories(folder);
    return folder + "/" + fileName;
}

unsigned short freeLocalPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces leave sin_port at 0, which asks the system to pick an unused port at bind;
    // getsockname then reads back its choice.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

FullDisk::FullDisk(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit limit = m_old;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FullDisk::~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &m_old);
}
