// Raw bodies on the connection: the byte primitives and the chunked
// transfer of store files with progress.
#include "messages/TempStore.h"
#include "net/ServerLink.h"
#include "session/CSession.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {
// Reads n bytes of a file unless it ends or fails first; the count read.
std::size_t ReadUpTo(int fd, char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}
} // namespace

int CSession::SendRaw(const char* bytes, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        int sent = m_link.Send(bytes + done, n - done);
        if (sent < 0)
            return -1;
        done += static_cast<std::size_t>(sent);
    }
    return static_cast<int>(n);
}

int CSession::ReceiveRaw(char* buffer, std::size_t n) {
    const char* data = nullptr;
    int got = ReceiveChunk(n, data);
    if (got > 0)
        std::memcpy(buffer, data, static_cast<std::size_t>(got));
    return got;
}

int CSession::ReceiveChunk(std::size_t n, const char*& data) {
    // A handler's reads share one clock, so a body that trickles in ends
    // within the limit; a read outside any frame has the limit to itself.
    if (!m_frameHold.InTurn())
        m_frameHold.StopClock();
    using Clock = CFrameHold::Clock;
    int got = m_link.ReceiveView(n, data, m_frameHold.ReadDeadline(Clock::now(), g_bodyStallMs));
    if (got > 0) {
        m_frameHold.CountRead(static_cast<std::size_t>(got), Clock::now(), g_bodyStallMs);
        m_frameHold.BodyBytesTaken(data, static_cast<std::size_t>(got));
    } else {
        m_frameHold.BodyEnded();
    }
    ResumeFrames();
    if (got < 0) {
        FatalError(QStringLiteral("Network Error"));
        return -1;
    }
    // A server that has closed the connection delivers nothing more.
    return got == 0 ? -1 : got;
}

bool CSession::ReceiveFileBody(std::int32_t size, std::string_view name) {
    SetProgressRange(0, size / static_cast<std::int32_t>(kBodyChunk) + 1);
    // A store file that cannot be made still has its body read to the last
    // byte, so the frames after it stay in step.
    StoreFileWriter writer(name);
    // Reserving speeds up large bodies; a bound keeps a server's announced
    // size from claiming more disk than a body is likely to need up front.
    constexpr std::int32_t kMaxReserve = 64 << 20;
    writer.Reserve(std::min(size, kMaxReserve));
    // The body is taken from the link's buffer in views as large as it holds
    // and written in large pieces (one write per chunk would cost more than
    // the receive); a piece that is large enough is written straight from the
    // view, smaller ones are gathered first. The progress bar still steps once
    // per 2048-byte chunk, exactly as if the view had been taken chunk by
    // chunk. Whatever was gathered is written before this returns, on a failed
    // receive too, so the file holds every byte received.
    constexpr std::size_t kWritePiece = 1 << 20;
    constexpr std::size_t kDirectWrite = 64 << 10;
    std::vector<char> pending;
    std::int64_t chunksTaken = 0;
    std::int32_t remaining = size;
    while (remaining > 0) {
        const char* view = nullptr;
        int got = ReceiveChunk(static_cast<std::size_t>(remaining), view);
        if (got < 0)
            break;
        const auto count = static_cast<std::size_t>(got);
        if (pending.empty() && count >= kDirectWrite) {
            writer.Append(view, count);
        } else {
            if (pending.capacity() == 0)
                pending.reserve(
                    std::min<std::size_t>(kWritePiece, static_cast<std::size_t>(remaining)));
            pending.insert(pending.end(), view, view + count);
            if (pending.size() >= kWritePiece) {
                writer.Append(pending.data(), pending.size());
                pending.clear();
            }
        }
        remaining -= got;
        // One step per 2048-byte chunk, counted from the bytes taken, so a view
        // that ends inside a chunk does not count it twice.
        constexpr auto kChunk = static_cast<std::int64_t>(kBodyChunk);
        const std::int64_t chunks = (std::int64_t{size} - remaining + kChunk - 1) / kChunk;
        for (; chunksTaken < chunks; ++chunksTaken)
            StepProgress();
    }
    if (!pending.empty())
        writer.Append(pending.data(), pending.size());
    return remaining <= 0;
}

bool CSession::DrainBody(std::int32_t size) {
    return ReceiveChunks(size, [](const char*, std::size_t) {});
}

bool CSession::ReceiveChunks(std::int32_t size,
                             const std::function<void(const char*, std::size_t)>& onChunk) {
    std::int32_t remaining = size;
    while (remaining > 0) {
        const char* chunk = nullptr;
        int got = ReceiveChunk(
            std::min<std::size_t>(static_cast<std::size_t>(remaining), kBodyChunk), chunk);
        if (got < 0)
            break;
        onChunk(chunk, static_cast<std::size_t>(got));
        remaining -= got;
    }
    return remaining <= 0;
}

CSession::BodySend CSession::SendFileBody(std::int32_t size, std::string_view name) {
    auto path = StorePath(name);
    if (!path)
        return BodySend::Refused;
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return BodySend::Refused;
    ::close(fd);
    if (size <= 0 || size != StoreFileSize(name)) {
        ShowWarning(QStringLiteral("Error sending file over network."));
        return BodySend::Refused;
    }
    return SendAnnouncedBody(size, name);
}

CSession::BodySend CSession::SendAnnouncedBody(std::int32_t size, std::string_view name) {
    auto path = StorePath(name);
    const int fd = path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    SetProgressRange(0, size / static_cast<std::int32_t>(kBodyChunk) + 1);
    // The file goes out in large blocks, one read and one send each, while the bar still
    // steps once per chunk. Once the header has announced the size, exactly that many bytes
    // follow: what a file that shrank or cannot be read no longer gives is sent as NULs, so
    // the receiver reads the next header where it is. Nothing here opens a question: no
    // other frame may go out in the middle of the body.
    constexpr std::size_t kBlock = 128 * kBodyChunk;
    const auto buf = std::make_unique<char[]>(kBlock);
    bool whole = fd >= 0;
    for (std::int32_t remaining = size; remaining > 0;) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(remaining), kBlock);
        const std::size_t got = whole ? ReadUpTo(fd, buf.get(), n) : 0;
        if (got < n) {
            whole = false;
            std::fill(buf.get() + got, buf.get() + n, '\0');
        }
        if (SendRaw(buf.get(), n) < 0) {
            if (fd >= 0)
                ::close(fd);
            return BodySend::Broken;
        }
        for (std::size_t step = 0; step < n; step += kBodyChunk)
            StepProgress();
        remaining -= static_cast<std::int32_t>(n);
    }
    char extra;
    if (whole && ReadUpTo(fd, &extra, 1) > 0)
        whole = false; // the file grew after its size was taken
    if (fd >= 0)
        ::close(fd);
    return whole ? BodySend::Whole : BodySend::Inexact;
}
