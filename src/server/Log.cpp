#include "server/Log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

std::atomic<bool> g_logQuiet{false};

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
    std::fprintf(stderr, "%s vestrel-server: %s\n", stamp, line);
}
