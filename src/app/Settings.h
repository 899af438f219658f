#pragma once
// The settings file "qln.ini" in the working directory: the class-list
// server's host and port as "%s:%d", nothing else. Pure code.
#include <cstdint>
#include <string>

inline constexpr const char* kSettingsFile = "qln.ini";
inline constexpr const char* kDefaultServerHost = "localhost";
inline constexpr std::int32_t kDefaultServerPort = 2240;

struct ServerSettings {
    std::string host;
    std::int32_t port = 0;
};

// True when the file can be opened for reading.
bool SettingsFileExists();
// Parses the file; false when it cannot be read or has no colon among its
// first 255 bytes or 256 bytes or more after the colon.
bool ReadSettings(ServerSettings& out);
// Creates or truncates the file with "%s:%d"; false when it cannot be written.
bool WriteSettings(const std::string& host, std::int32_t port);
