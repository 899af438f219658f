// Reading and writing "encryption.ini" and "known_servers".
#include "app/Encryption.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

// Turns the encryption setting and the list of trusted servers into two small text files and back,
// and judges a server's certificate against that list. Nothing is cached: each read parses its
// file afresh, and TrustServer and ForgetServer load the whole list, change it and write it all
// back. Both writers go through WriteWhole, and their result tells whether the new file is in
// place. DecideTrust touches no file and works on the list its caller hands in.
EncryptionMode g_defaultEncryption = EncryptionMode::Required;

namespace {
std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    std::size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos)
        return {};
    // The end is inclusive, hence the + 1: for " a b " the first kept index is 1 and the last 3,
    // giving three characters, "a b".
    return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

// Written to a temporary file and renamed, so a crash leaves the old file.
bool WriteWhole(const char* path, const std::string& bytes) {
    std::string temp = std::string(path) + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << bytes;
        // Pushes out buffered bytes so that a write error shows in the stream's state before the
        // old file is replaced.
        out.flush();
        if (!out)
            return false;
    }
    if (std::rename(temp.c_str(), path) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}
} // namespace

const char* EncryptionModeName(EncryptionMode mode) {
    switch (mode) {
    case EncryptionMode::Required:
        return "required";
    case EncryptionMode::IfAvailable:
        return "if-available";
    case EncryptionMode::Off:
        return "off";
    }
    return "required";
}

EncryptionMode ReadEncryptionMode() {
    std::ifstream in(kEncryptionFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t eq = line.find('=');
        if (eq == std::string::npos || Trim(line.substr(0, eq)) != "encryption")
            continue;
        std::string value = Trim(line.substr(eq + 1));
        // Names are compared exactly, case included. An unknown value does not end the search, so
        // a later line can still decide.
        for (EncryptionMode m :
             {EncryptionMode::Required, EncryptionMode::IfAvailable, EncryptionMode::Off})
            if (value == EncryptionModeName(m))
                return m;
    }
    return g_defaultEncryption;
}

// The whole file is replaced by this one line; other lines in it are not kept.
bool WriteEncryptionMode(EncryptionMode mode) {
    return WriteWhole(kEncryptionFile,
                      std::string("encryption = ") + EncryptionModeName(mode) + "\n");
}

std::vector<KnownServer> ReadKnownServers() {
    std::vector<KnownServer> out;
    std::ifstream in(kKnownServersFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // The host may hold blanks: port and fingerprint are the last two words.
        line = Trim(line);
        // Splitting from the right, "my host 5000 AB:CD" gives the fingerprint "AB:CD", then port
        // "5000" and host "my host". Only a space separates the words, not a tab.
        std::size_t fpAt = line.rfind(' ');
        if (fpAt == std::string::npos)
            continue;
        std::string rest = Trim(line.substr(0, fpAt));
        std::size_t portAt = rest.rfind(' ');
        if (portAt == std::string::npos)
            continue;
        KnownServer s;
        s.host = Trim(rest.substr(0, portAt));
        s.fingerprint = line.substr(fpAt + 1);
        std::string port = rest.substr(portAt + 1);
        // At most five digits pass, so std::stoi below can neither throw nor overflow.
        if (s.host.empty() || port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos || s.fingerprint.empty())
            continue;
        s.port = std::stoi(port);
        out.push_back(std::move(s));
    }
    return out;
}

bool WriteKnownServers(const std::vector<KnownServer>& servers) {
    std::ostringstream text;
    for (const KnownServer& s : servers)
        text << s.host << ' ' << s.port << ' ' << s.fingerprint << '\n';
    return WriteWhole(kKnownServersFile, text.str());
}

std::string KnownFingerprint(const std::vector<KnownServer>& servers, const std::string& host,
                             std::int32_t port) {
    for (const KnownServer& s : servers)
        if (s.host == host && s.port == port)
            return s.fingerprint;
    return {};
}

TrustDecision DecideTrust(const std::vector<KnownServer>& servers, const std::string& host,
                          std::int32_t port, const std::string& fingerprint, bool vouched) {
    TrustDecision d;
    d.pinned = KnownFingerprint(servers, host, port);
    if (!d.pinned.empty())
        d.verdict = d.pinned == fingerprint ? TrustVerdict::Trusted : TrustVerdict::Changed;
    else if (vouched || std::any_of(servers.begin(), servers.end(), [&](const KnownServer& s) {
                 // The port is left out on purpose: with host h pinned to AB on 5000, AB on 5001
                 // is trusted, while an unvouched CD there stays at Ask. An empty fingerprint
                 // never matches.
                 return s.host == host && !fingerprint.empty() && s.fingerprint == fingerprint;
             }))
        d.verdict = TrustVerdict::Trusted;
    return d;
}

bool TrustServer(const std::string& host, std::int32_t port, const std::string& fingerprint) {
    std::vector<KnownServer> servers = ReadKnownServers();
    // The old entry must go first, since KnownFingerprint returns the first match and would keep
    // finding the old fingerprint.
    std::erase_if(servers, [&](const KnownServer& s) { return s.host == host && s.port == port; });
    servers.push_back({host, port, fingerprint});
    return WriteKnownServers(servers);
}

// Forgetting an entry that is not listed still rewrites the file; the result reports the write,
// not whether anything was removed.
bool ForgetServer(const std::string& host, std::int32_t port) {
    std::vector<KnownServer> servers = ReadKnownServers();
    std::erase_if(servers, [&](const KnownServer& s) { return s.host == host && s.port == port; });
    return WriteKnownServers(servers);
}
