// Plain TCP: the socket calls behind ConnRead, ConnWrite, ConnWritev and
// ConnWriteFile.
#include "server/ConnectionIO.h"

#include "server/Server.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

ssize_t ConnRead(Conn& c, void* buf, std::size_t n) {
    return recv(c.fd, buf, n, 0);
}

ssize_t ConnWrite(Conn& c, const void* buf, std::size_t n) {
    return send(c.fd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t ConnWritev(Conn& c, const iovec* pieces, int n) {
    msghdr m{};
    m.msg_iov = const_cast<iovec*>(pieces);
    m.msg_iovlen = std::size_t(n);
    return sendmsg(c.fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t ConnWriteFile(Conn& c, int fd, std::int64_t off, std::size_t n) {
    off_t o = off;
    return sendfile(c.fd, fd, &o, n);
}
