#pragma once
// Server log: one line per event on standard error, with a UTC timestamp.
// Passwords and login frames never reach it. Control characters and
// backslashes in a line are written as \xNN, so text a client sent can never
// move a terminal's cursor or forge a line.
#include <atomic>

// printf-style; the line gets its timestamp and a newline. Lines are
// gathered and written by FlushLog (the loop calls it at the end of each
// turn), or when 64 KiB are waiting.
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void FlushLog();
// Quiet mode for the fuzzer and the benchmarks.
extern std::atomic<bool> g_logQuiet;
