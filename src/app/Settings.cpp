// Reading and writing "qln.ini".
#include "app/Settings.h"

#include "net/WireProtocol.h"

#include <cstdio>
#include <memory>

namespace {
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Work buffer of the original reader: the colon must be among the first 255
// bytes, and the rest must be shorter than 256 bytes.
constexpr std::size_t kWorkBuffer = 256;
} // namespace

bool SettingsFileExists() {
    return File(std::fopen(kSettingsFile, "rb")) != nullptr;
}

bool ReadSettings(ServerSettings& out) {
    File f(std::fopen(kSettingsFile, "rb"));
    if (!f)
        return false;
    std::string host;
    for (;;) {
        int c = std::fgetc(f.get());
        if (c == EOF || host.size() >= kWorkBuffer - 1)
            return false;
        if (c == ':')
            break;
        host.push_back(static_cast<char>(c));
    }
    std::string rest;
    for (int c; (c = std::fgetc(f.get())) != EOF;) {
        rest.push_back(static_cast<char>(c));
        if (rest.size() >= kWorkBuffer)
            return false;
    }
    if (std::ferror(f.get()))
        return false;
    // The host ends at the first NUL, as the original's C string did.
    out.host = host.substr(0, host.find('\0'));
    out.port = LenientInt(rest);
    return true;
}

bool WriteSettings(const std::string& host, std::int32_t port) {
    File f(std::fopen(kSettingsFile, "wb"));
    if (!f)
        return false;
    std::string text = host + ":" + std::to_string(port);
    bool ok = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
    return std::fclose(f.release()) == 0 && ok;
}
