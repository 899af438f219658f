// A new connection's first bytes, as any client could send them: the
// server's decision between TLS and plain (byte 0 of the input says whether
// plain connections are allowed), then the TLS handshake or the plain reads,
// through the same Channel the loop reads with, over a socket pair. Nothing may
// crash or hang; a refused or broken connection ends with an error.
#include "server/ConnectionIO.h"
#include "server/Log.h"
#include "tls/Tls.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const tls::Context& ServerContext() {
    static std::unique_ptr<tls::Context> ctx = [] {
        g_logQuiet = true;
        static char dir[] = "/tmp/vestrel-fuzz-tls-XXXXXX";
        const std::string d = mkdtemp(dir);
        std::atexit([] { std::system((std::string("rm -rf '") + dir + "'").c_str()); });
        std::string error;
        if (!tls::MakeSelfSigned(d + "/cert.pem", d + "/key.pem", "fuzz", "IP:127.0.0.1", error))
            std::abort();
        auto c = tls::Context::Server(d + "/cert.pem", d + "/key.pem", error);
        if (!c)
            std::abort();
        return c;
    }();
    return *ctx;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    {
    Channel c(pair[0], "fuzz", &ServerContext(), data[0] & 1);
    // What the client sends, then its end of the stream.
    std::size_t sent = 0;
    while (sent < size - 1) {
        const ssize_t w = write(pair[1], data + 1 + sent, size - 1 - sent);
        if (w <= 0)
            break;
        sent += std::size_t(w);
    }
    shutdown(pair[1], SHUT_WR);
    char buf[64 * 1024];
    for (int round = 0; round < 64; ++round) {
        const ssize_t r = c.ReadSome(buf, sizeof buf);
        if (r < 0 && errno == EINPROGRESS) // a handshake begins: the next reads drive it
            continue;
        if (r == 0 || (r < 0 && errno != EAGAIN))
            break;
        // The server's handshake answers go nowhere.
        char sink[16384];
        while (read(pair[1], sink, sizeof sink) > 0) {
        }
    }
    } // the TLS session goes before its socket
    close(pair[0]);
    close(pair[1]);
    return 0;
}
