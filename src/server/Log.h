#pragma once
// Server log: one line per event on standard error, with a UTC timestamp.
// Passwords and login frames never reach it.
#include <atomic>

// printf-style; the line gets its timestamp and a newline.
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Quiet mode for the fuzzer and the benchmarks.
extern std::atomic<bool> g_logQuiet;
