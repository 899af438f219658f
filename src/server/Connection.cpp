// A connection's buffers, output queue and socket events. The socket calls
// themselves are its Channel's (ConnectionIO.cpp).
#include "server/Connection.h"

#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <unistd.h>

namespace {
// Frame bytes join the last queued item up to this size.
constexpr std::size_t kJoinBytes = 256 * 1024;
// Bounds the array of pieces on the stack in WriteOut. Items beyond it go out in the next turn of
// its loop.
constexpr int kGatherPieces = 64;
} // namespace

Connection::Connection(std::uint64_t id, int fd, int poll, Channel channel)
    : m_id(id), m_fd(fd), m_poll(poll), m_channel(std::move(channel)) {
    Watch();
}

// Registers the socket for reading. The event carries the id rather than a pointer, so one that
// arrives late cannot lead to a destroyed object.
void Connection::Watch() {
    if (m_fd < 0)
        return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = m_id;
    epoll_ctl(m_poll, EPOLL_CTL_ADD, m_fd, &ev);
}

Connection::~Connection() {
    if (m_fd >= 0)
        close(m_fd);
}

void Connection::WipeUnread(std::size_t n) {
    explicit_bzero(m_in.data() + m_inStart, std::min(n, Unread()));
}

// Removes the bytes already taken before adding new ones, so the buffer does not grow with old
// data. Pointers into m_in are invalid afterwards.
void Connection::Received(const char* data, std::size_t n) {
    if (m_inStart > 0) {
        m_in.erase(0, m_inStart);
        m_inStart = 0;
    }
    m_in.append(data, n);
}

bool Connection::AllTaken() {
    if (m_inStart != m_in.size())
        return false;
    m_in.clear();
    m_inStart = 0;
    return true;
}

// Swapping with an empty string gives the memory back, which clear() in AllTaken does not do.
void Connection::ShrinkIdle() {
    if (m_in.empty() && m_in.capacity() > 64 * 1024)
        std::string().swap(m_in);
}

// Small frames join the last item to save items and writes. A shared string is never extended,
// since other holders see it too. The size is tested before joining, so an item can grow past
// kJoinBytes by one frame.
void Connection::Append(const std::string& bytes) {
    m_queuedBytes += bytes.size();
    if (!m_out.empty() && !m_out.back().spool && !m_out.back().shared &&
        m_out.back().bytes.size() < kJoinBytes)
        m_out.back().bytes += bytes;
    else
        m_out.push_back(OutItem{bytes, nullptr, 0, nullptr, 0});
}

void Connection::AppendShared(const std::shared_ptr<const std::string>& bytes) {
    m_queuedBytes += bytes->size();
    m_out.push_back(OutItem{{}, bytes, 0, nullptr, 0});
}

// Bodies are counted in number and not in m_queuedBytes; the new count is returned.
int Connection::AppendBody(std::shared_ptr<Spool> spool) {
    m_out.push_back(OutItem{{}, nullptr, 0, std::move(spool), 0});
    return ++m_queuedBodies;
}

// Sends until the queue is empty, the socket is full or a body has to wait for its sender; all
// three return true. False means the connection has failed.
bool Connection::WriteOut(bool& progressed) {
    progressed = false;
    if (m_fd < 0) { // detached: output goes nowhere
        m_out.clear();
        m_queuedBytes = 0;
        m_queuedBodies = 0;
        return true;
    }
    while (!m_out.empty()) {
        OutItem& it = m_out.front();
        if (!it.spool) {
            // Every frame item up to the next body goes out in one call.
            iovec pieces[kGatherPieces];
            int n = 0;
            std::size_t want = 0;
            for (auto i = m_out.begin(); i != m_out.end() && n < kGatherPieces && !i->spool; ++i) {
                const std::string& b = i->shared ? *i->shared : i->bytes;
                pieces[n].iov_base = const_cast<char*>(b.data() + i->off);
                pieces[n].iov_len = b.size() - i->off;
                want += pieces[n++].iov_len;
            }
            const ssize_t w = m_channel.WritevSome(pieces, n);
            if (w < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    break;
                return false;
            }
            progressed = progressed || w > 0;
            m_queuedBytes -= std::size_t(w);
            takenBytes += std::uint64_t(w);
            // Removes what was sent, item by item. With 60 and 50 bytes left in two items and 80
            // sent, the first is popped and the second gets an offset 20 higher.
            for (std::size_t left = std::size_t(w); left > 0;) {
                OutItem& f = m_out.front();
                const std::size_t size = (f.shared ? f.shared->size() : f.bytes.size()) - f.off;
                if (left < size) {
                    f.off += left;
                    break;
                }
                left -= size;
                m_out.pop_front();
            }
            if (std::size_t(w) < want)
                break; // the socket is full
            continue;
        }
        Spool& s = *it.spool;
        const std::int64_t left = s.size - it.spoolOff;
        if (left <= 0) {
            s.waiters.erase(m_id);
            --m_queuedBodies;
            m_out.pop_front();
            continue;
        }
        const ssize_t w = SendBody(it);
        if (w == 0)
            break;
        if (w < 0)
            return false;
        progressed = progressed || w > 0;
        it.spoolOff += w;
        takenBytes += std::uint64_t(w);
    }
    return true;
}

// Returns the bytes sent, 0 to try again later, or a negative number on failure. With size 1000,
// written 500 and offset 300, 200 bytes are ready and 700 are left.
ssize_t Connection::SendBody(OutItem& it) {
    Spool& s = *it.spool;
    if (!s.OpenToRead())
        return -1;
    const std::int64_t left = s.size - it.spoolOff;
    const std::int64_t ready = s.written - it.spoolOff;
    ssize_t w = 0;
    if (ready > 0) {
        w = m_channel.SendFileSome(s.fd, it.spoolOff,
                                   std::size_t(std::min<std::int64_t>(ready, 1 << 20)));
        if (w != 0)
            return w < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : w;
        s.CutShort(it.spoolOff); // the file ended early (shrunk while being sent)
    }
    if (!s.aborted) {
        s.waiters.insert(m_id); // more arrives from the sender
        return 0;
    }
    // An aborted body is filled with zeros up to its full size, so the frames queued behind it
    // still start where the receiver expects them.
    static const char zeros[8192] = {};
    w = m_channel.WriteSome(zeros, std::size_t(std::min<std::int64_t>(left, sizeof zeros)));
    return w < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : w;
}

// False when the front body has sent all that its sender delivered so far. The socket would then
// be writable the whole time, and watching it would wake the loop for nothing.
bool Connection::WaitsForSocket() const {
    if (m_out.empty())
        return false;
    const OutItem& f = m_out.front();
    return !(f.spool && f.spool->written <= f.spoolOff && !f.spool->aborted);
}

void Connection::DropOutput() {
    for (auto& item : m_out)
        if (item.spool)
            item.spool->waiters.erase(m_id);
    m_out.clear();
}

bool Connection::Awaits(const std::shared_ptr<Spool>& spool) const {
    for (const auto& item : m_out)
        if (item.spool == spool)
            return true;
    return false;
}

// Counts what is written but not yet sent, for spools without a path: 500 written at offset 300
// adds 200.
std::int64_t Connection::SpooledBytes() const {
    std::int64_t n = 0;
    for (const auto& item : m_out)
        if (item.spool && item.spool->path.empty() && item.spool->written > item.spoolOff)
            n += item.spool->written - item.spoolOff;
    return n;
}

void Connection::WatchWrite(bool write) {
    if (m_fd < 0 || m_watchingWrite == write)
        return;
    m_watchingWrite = write;
    UpdateInterest();
}

// Sets both directions at once, as EPOLL_CTL_MOD replaces the whole mask. Without EPOLLIN unread
// data stays in the kernel, which slows the sender down. It must be called after a change of
// `held` or `storeWait`.
void Connection::UpdateInterest() {
    if (m_fd < 0)
        return;
    epoll_event ev{};
    ev.events = (m_limiter.Throttled() || held || storeWait ? 0u : unsigned(EPOLLIN)) |
                (m_watchingWrite ? unsigned(EPOLLOUT) : 0u);
    ev.data.u64 = m_id;
    epoll_ctl(m_poll, EPOLL_CTL_MOD, m_fd, &ev);
}

// A second call does nothing. Setting m_fd to -1 also keeps the destructor from closing a number
// that may by then belong to another socket.
void Connection::CloseSocket() {
    if (m_fd < 0)
        return;
    m_channel.Shutdown(); // close_notify, while the socket is still ours
    epoll_ctl(m_poll, EPOLL_CTL_DEL, m_fd, nullptr);
    close(m_fd);
    m_fd = -1;
}

// Takes the socket out of epoll so that the loop gets no events while the channel is away. The
// descriptor stays here and is still closed by this object.
Channel Connection::LendChannel() {
    if (m_fd >= 0)
        epoll_ctl(m_poll, EPOLL_CTL_DEL, m_fd, nullptr);
    Channel lent = std::move(m_channel);
    m_channel = Channel(); // no socket: any call on it fails
    return lent;
}

// Watch adds the socket for reading only, so UpdateInterest must follow to restore throttling and
// write interest. If the socket was closed meanwhile, nothing is registered.
void Connection::ReturnChannel(Channel channel) {
    m_channel = std::move(channel);
    if (m_fd < 0)
        return;
    Watch();
    UpdateInterest();
}
