#pragma once
// The only place where bytes meet a client's socket: every read from and
// every write to a connection goes through these calls, so a transport that
// wraps the socket (an encrypted one) replaces them and nothing else.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <sys/uio.h>

struct Conn;

// How a new connection is served, from the first byte its client sends: a
// TLS handshake record (0x16, which no opcode uses) when TLS is offered,
// otherwise the plain protocol, if plain connections are allowed.
enum class Transport { Tls, Plain, Refused };
Transport DecideTransport(unsigned char first, bool tlsOffered, bool plainAllowed);

// One read of up to n bytes: the count, 0 at an orderly close, -1 with errno
// (EAGAIN when nothing is waiting).
ssize_t ConnRead(Conn& c, void* buf, std::size_t n);
// One non-blocking write of up to n bytes: the count taken, -1 with errno.
ssize_t ConnWrite(Conn& c, const void* buf, std::size_t n);
// One non-blocking gathering write of the n pieces: the count taken, -1 with errno.
ssize_t ConnWritev(Conn& c, const iovec* pieces, int n);
// One non-blocking write of up to n bytes of the file fd from offset off.
ssize_t ConnWriteFile(Conn& c, int fd, std::int64_t off, std::size_t n);
