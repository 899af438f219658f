// The listening sockets: one per configured address for the class list and
// for each class served here, all on the same port.
#include "server/Server.h"

#include "server/Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

// "127.0.0.1", "::1", "[::1]", "0.0.0.0", "::".
static int Listen(std::string address, int port, int& boundPort, std::string& error,
                  bool& unsupported) {
    unsupported = false;
    // inet_pton takes no brackets, so "[::1]" becomes "::1"; a bare "[]" stays as it is and is
    // rejected below.
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    sockaddr_storage st{};
    socklen_t len = 0;
    auto* a4 = reinterpret_cast<sockaddr_in*>(&st);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&st);
    if (inet_pton(AF_INET, address.c_str(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *a4;
    } else if (inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) == 1) {
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *a6;
    } else {
        // `unsupported` stays false, so a mistyped address makes ListenAll fail rather than being
        // left out.
        error = "invalid listen address " + address;
        return -1;
    }
    const int fd = socket(st.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        // errno is read before the message is built, as the string work could change it.
        unsupported = errno == EAFNOSUPPORT;
        error = "cannot listen on " + address + ": " + std::strerror(errno);
        return -1;
    }
    const int one = 1;
    // Lets a restarted server bind while connections of its previous run linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (st.ss_family == AF_INET6) // "::" beside "0.0.0.0": each family its own socket
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&st), len) != 0 || listen(fd, 1024) != 0) {
        // An IPv6 address this host lacks is left out by ListenAll; an IPv4 one with the same
        // error makes it fail.
        unsupported = st.ss_family == AF_INET6 && errno == EADDRNOTAVAIL;
        error = "cannot listen on " + address + " port " + std::to_string(port) + ": " +
                std::strerror(errno);
        close(fd);
        return -1;
    }
    // Asked for port 0, the kernel picks one; it is read back here for the caller.
    getsockname(fd, reinterpret_cast<sockaddr*>(&st), &len);
    boundPort = ntohs(st.ss_family == AF_INET6 ? a6->sin6_port : a4->sin_port);
    return fd;
}

// `port` is request and result: 0 asks for any free port, and it is written only on success. On
// failure the sockets this call opened are closed again.
bool Server::ListenAll(int& port, ClassState* cls, std::string& error) {
    // With any free port, the port the first address got may be taken on
    // another: then all of them try again with a new one.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::size_t first = m_listeners.size();
        int wanted = port, bound = 0;
        std::string skipped;
        bool retry = false, failed = false;
        for (const auto& address : m_cfg.listenAddresses) {
            bool unsupported = false;
            const int fd = Listen(address, wanted, bound, error, unsupported);
            if (fd < 0 && unsupported) { // a host without IPv6 serves on the others
                skipped += (skipped.empty() ? "" : "; ") + error;
                continue;
            }
            if (fd < 0) {
                // Another port can help only if the kernel chose this one. With port 0, the first
                // address may get 40123 and the second find 40123 in use; a configured port fails
                // at once.
                retry = port == 0 && wanted != 0 && errno == EADDRINUSE;
                failed = true;
                break;
            }
            wanted = bound;
            epoll_event ev{};
            ev.events = EPOLLIN;
            // The tag holds the index the listener is about to get, so it is computed before
            // push_back; Run turns it back into that index.
            ev.data.u64 = kTagListenBase + m_listeners.size();
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
            m_listeners.push_back({fd, cls});
        }
        // `bound` is set only by a Listen that succeeded, so 0 means that no address was usable.
        if (!failed && bound) {
            port = bound;
            if (!skipped.empty())
                Log("%s (left out)", skipped.c_str());
            return true;
        }
        // Listeners of earlier calls, below `first`, stay open.
        while (m_listeners.size() > first) {
            close(m_listeners.back().fd);
            m_listeners.pop_back();
        }
        if (!failed)
            error = skipped.empty() ? "no listen address" : skipped;
        if (!retry)
            return false;
    }
    return false;
}
