#pragma once
// The client's encryption setting and its known servers, kept beside
// "qln.ini" in files of their own, so "qln.ini" stays exactly "%s:%d".
// Pure code.
#include <cstdint>
#include <string>
#include <vector>

// "encryption.ini": one line "encryption = required" (or "if-available", "off").
inline constexpr const char* kEncryptionFile = "encryption.ini";
// "known_servers": one line per trusted server: "host port fingerprint".
inline constexpr const char* kKnownServersFile = "known_servers";

enum class EncryptionMode : int { Required, IfAvailable, Off };

// The mode used while no file says otherwise: Required in the program;
// tests of the plain protocol lower it.
extern EncryptionMode g_defaultEncryption;

// The file's mode; g_defaultEncryption when it is missing or says nothing
// this program knows.
EncryptionMode ReadEncryptionMode();
bool WriteEncryptionMode(EncryptionMode mode);
const char* EncryptionModeName(EncryptionMode mode);

struct KnownServer {
    std::string host;
    std::int32_t port = 0;
    std::string fingerprint; // SHA-256, "AB:CD:..."
};

// Every readable line of the file; lines that cannot be read are skipped
// (and kept out of the next write).
std::vector<KnownServer> ReadKnownServers();
bool WriteKnownServers(const std::vector<KnownServer>& servers);
// The fingerprint kept for host and port, or empty.
std::string KnownFingerprint(const std::vector<KnownServer>& servers, const std::string& host,
                             std::int32_t port);
// What the client makes of a server's certificate once the handshake is done.
enum class TrustVerdict {
    Trusted, // go on: vouched for, or a fingerprint the user accepted
    Changed, // refuse and warn: host and port were pinned to another fingerprint
    Ask,     // a certificate the user has never been asked about
};
struct TrustDecision {
    TrustVerdict verdict = TrustVerdict::Ask;
    std::string pinned; // the fingerprint kept for host and port, if any
};
// A pin outweighs the system's authorities: a server the user trusted by its
// fingerprint that now shows another certificate is a change to warn of,
// whoever signed the new one. The user answers once per certificate and
// host: the same certificate on another port of the host (the class-list
// server and a class's server) is trusted without a question.
TrustDecision DecideTrust(const std::vector<KnownServer>& servers, const std::string& host,
                          std::int32_t port, const std::string& fingerprint, bool vouched);
// Adds or replaces the entry of host and port, and writes the file.
bool TrustServer(const std::string& host, std::int32_t port, const std::string& fingerprint);
// Removes the entry of host and port, and writes the file.
bool ForgetServer(const std::string& host, std::int32_t port);
