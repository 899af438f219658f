#pragma once
// The last name used with each class-list server, kept between runs in a
// file of its own beside "qln.ini" (whose format stays as it is). One line
// per server: "<host>:<port>", a tab, the name (wire bytes). Passwords are
// never written. Pure code.
#include <string>

inline constexpr const char* kLastNamesFile = "qln-names.txt";

// The name last used with the server, or empty.
std::string LastNameFor(const std::string& server);
// Records the name for the server; false when the file cannot be written.
bool RememberLastName(const std::string& server, const std::string& name);
