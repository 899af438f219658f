// The server's certificate: the configured one, or a self-signed one made in
// the data directory at the first start, and the TLS context every
// listening port offers.
#include "server/Config.h"

#include "server/Log.h"

#include <sys/stat.h>

bool SetUpTls(const ServerConfig& cfg, std::unique_ptr<tls::Context>& out,
              std::string& fingerprint, std::string& error) {
    std::string cert = cfg.tlsCert, key = cfg.tlsKey;
    if (cert.empty()) {
        cert = cfg.dataDir + "/server-cert.pem";
        key = cfg.dataDir + "/server-key.pem";
        struct stat st {};
        if (stat(cert.c_str(), &st) != 0 || stat(key.c_str(), &st) != 0) {
            // Clients check the certificate against the name or address they
            // connect to: the usual local names and every class's host.
            std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
            auto add = [&](const std::string& host) {
                if (host.empty() || host == "0.0.0.0" || host == "::" || host == "127.0.0.1" ||
                    host == "::1" || host == "localhost")
                    return;
                bool ip = host.find_first_not_of("0123456789.") == std::string::npos ||
                          host.find(':') != std::string::npos;
                std::string entry = (ip ? "IP:" : "DNS:") + host;
                if (names.find(entry) == std::string::npos)
                    names += "," + entry;
            };
            for (const auto& address : cfg.listenAddresses)
                add(address);
            for (const auto& c : cfg.classes)
                add(c.host);
            if (!tls::MakeSelfSigned(cert, key, "vestrel-server", names, error))
                return false;
            Log("made a self-signed certificate in %s", cert.c_str());
        }
    }
    struct stat st {};
    if (stat(key.c_str(), &st) == 0 && (st.st_mode & 077))
        Log("warning: the key %s can be read by other users", key.c_str());
    out = tls::Context::Server(cert, key, error);
    if (!out)
        return false;
    fingerprint = tls::FileFingerprint(cert);
    return true;
}
