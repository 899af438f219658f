#include "server/Log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <unistd.h>

std::atomic<bool> g_logQuiet{false};

namespace {
std::mutex g_logMutex;
std::string g_logBuffer;
constexpr std::size_t kLogFlushBytes = 64 * 1024;

void WriteOut(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
        if (w <= 0)
            return; // nowhere to log to: the server goes on
        done += std::size_t(w);
    }
}

// Length of the well-formed UTF-8 sequence at p (2 to 4 bytes), 0 if none.
std::size_t Utf8Length(const unsigned char* p) {
    const unsigned char c = p[0];
    const std::size_t n = c >= 0xc2 && c <= 0xdf   ? 2
                          : c >= 0xe0 && c <= 0xef ? 3
                          : c >= 0xf0 && c <= 0xf4 ? 4
                                                   : 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((p[i] & 0xc0) != 0x80) // the text's NUL ends the scan here too
            return 0;
    if ((c == 0xe0 && p[1] < 0xa0) || (c == 0xed && p[1] > 0x9f) || (c == 0xf0 && p[1] < 0x90) ||
        (c == 0xf4 && p[1] > 0x8f))
        return 0; // overlong, a surrogate, or beyond U+10FFFF
    return n;
}

// Copies the line, writing as \xNN what a terminal could take for a command:
// C0 controls, DEL, the backslash itself, and C1 controls (the bytes
// 0x80-0x9f, which 8-bit terminals read as CSI and the like).
void AppendEscaped(std::string& out, const char* line) {
    auto escape = [&](unsigned char ch) {
        char esc[5];
        std::snprintf(esc, sizeof esc, "\\x%02x", ch);
        out += esc;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(line);
    while (*p) {
        const unsigned char ch = *p;
        if (ch < 0x80) {
            if (ch < 0x20 || ch == 0x7f || ch == '\\')
                escape(ch);
            else
                out += char(ch);
            ++p;
            continue;
        }
        // A UTF-8 sequence is kept whole, unless a byte of it is a C1
        // control byte (then so is its code point, for U+0080-U+009F): an
        // 8-bit terminal never sees one. Other 8-bit text (Latin-1) is kept.
        const std::size_t take = std::max<std::size_t>(1, Utf8Length(p));
        bool c1 = false;
        for (std::size_t i = 0; i < take; ++i)
            c1 = c1 || p[i] <= 0x9f;
        for (std::size_t i = 0; i < take; ++i) {
            if (c1)
                escape(p[i]);
            else
                out += char(p[i]);
        }
        p += take;
    }
}
} // namespace

void Log(const char* fmt, ...) {
    if (g_logQuiet.load(std::memory_order_relaxed))
        return;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm t{};
    gmtime_r(&tv.tv_sec, &t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::lock_guard lock(g_logMutex);
    g_logBuffer += stamp;
    g_logBuffer += " vestrel-server: ";
    AppendEscaped(g_logBuffer, line);
    g_logBuffer += '\n';
    if (g_logBuffer.size() >= kLogFlushBytes) {
        WriteOut(g_logBuffer);
        g_logBuffer.clear();
    }
}

void FlushLog() {
    std::lock_guard lock(g_logMutex);
    if (g_logBuffer.empty())
        return;
    WriteOut(g_logBuffer);
    g_logBuffer.clear();
}
