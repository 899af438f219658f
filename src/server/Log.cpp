/*
 * Collects log lines in one process-wide string and hands them to standard error in bulk, so that
 * a single event rarely costs a system call. A line is formatted on the caller's stack without the
 * lock; the mutex is held while it is escaped and appended, or written out. Bytes leave when the
 * buffer reaches 64 KiB or on a flush, so lines still waiting are lost if the process dies before
 * either.
 */
#include "server/Log.h"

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
    // Text beyond 1023 characters is cut off here, since vsnprintf keeps room for the terminating
    // zero.
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::lock_guard lock(g_logMutex);
    g_logBuffer += stamp;
    g_logBuffer += " vestrel-server: ";
    for (const char* p = line; *p; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch < 0x20 || ch == 0x7f || ch == '\\') {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", ch);
            g_logBuffer += esc;
        } else
            g_logBuffer += char(ch);
    }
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
