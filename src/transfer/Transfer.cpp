// Raw bodies on the connection, in both directions, without ever waiting for
// the socket: sent bodies go through the link's outgoing queue as the socket
// takes them, received ones are fed to a sink from the readable socket. Both
// step the progress bar per 2048-byte chunk, can be cancelled, and fail
// like a broken connection when they stall.
#include "app/MainDlg.h"
#include "net/ServerLink.h"
#include "session/CSession.h"
#include "store/TempStore.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {
int ProgressHigh(std::int64_t size) {
    return static_cast<int>(size / static_cast<std::int64_t>(kBodyChunk) + 1);
}

// Steps the progress bar once per 2048-byte chunk of `done` bytes, counted
// from the bytes moved, so pieces that end inside a chunk never count it twice.
struct ChunkSteps {
    std::int64_t stepped = 0;
    void To(CSession& s, std::int64_t done) {
        constexpr auto kChunk = static_cast<std::int64_t>(kBodyChunk);
        for (const std::int64_t chunks = (done + kChunk - 1) / kChunk; stepped < chunks; ++stepped)
            s.StepProgress();
    }
};

// --- Sinks ---

// A body of known size: into a store file, into memory, or nowhere.
class SizedSink : public CBodySink {
public:
    SizedSink(CSession& s, std::int64_t size) : m_s(s), m_size(size) {
        s.SetProgressRange(0, ProgressHigh(size));
    }
    std::size_t Wanted() const override {
        return static_cast<std::size_t>(std::min<std::int64_t>(m_size - m_taken, 1 << 20));
    }
    void Take(const char* data, std::size_t n) override {
        if (!m_discard)
            Keep(data, n);
        m_taken += static_cast<std::int64_t>(n);
        m_steps.To(m_s, m_taken);
        if (m_onProgress)
            m_onProgress(m_taken, m_size);
    }
    bool Complete() const override { return m_taken >= m_size; }
    void Discard() override {
        m_discard = true;
        Forget();
    }
    std::function<void(std::int64_t, std::int64_t)> m_onProgress;

protected:
    virtual void Keep(const char* data, std::size_t n) = 0;
    virtual void Forget() {}
    CSession& m_s;
    const std::int64_t m_size;
    std::int64_t m_taken = 0;
    bool m_discard = false;
    ChunkSteps m_steps;
};

class StoreSink : public SizedSink {
public:
    StoreSink(CSession& s, std::int32_t size, std::string name, std::function<void(BodyEnd)> then)
        : SizedSink(s, size), m_name(std::move(name)), m_then(std::move(then)),
          // A store file that cannot be made still has its body taken to the
          // last byte, so the frames after it stay in step.
          m_writer(std::make_unique<StoreFileWriter>(m_name)) {
        // Reserving speeds up large bodies; a bound keeps a server's announced
        // size from claiming more disk than a body is likely to need up front.
        constexpr std::int32_t kMaxReserve = 64 << 20;
        m_writer->Reserve(std::min(size, kMaxReserve));
    }
    void End(BodyEnd how) override {
        WritePending();
        if (how == BodyEnd::Whole && m_writer)
            m_writer->Finish();
        const int error = m_writer ? m_writer->error() : 0;
        m_writer.reset();
        if (how == BodyEnd::Cancelled)
            DeleteStoreFile(m_name); // nothing of a cancelled body is kept
        if (how == BodyEnd::Whole && error != 0) {
            // Every byte came off the connection, but the store did not keep
            // them: the writer has removed what it had.
            how = BodyEnd::Unstored;
            m_s.SetReceiveStoreError(error);
        }
        if (m_then)
            m_then(how);
    }

private:
    // Pieces large enough are written straight from the buffer; smaller ones
    // are gathered first (one write per small piece would cost more than the
    // receive). Whatever was gathered is written before the end is told.
    static constexpr std::size_t kWritePiece = 1 << 20;
    static constexpr std::size_t kDirectWrite = 64 << 10;
    void Keep(const char* data, std::size_t n) override {
        if (!m_writer->ok())
            return; // the rest is only taken off the connection
        if (m_pending.empty() && n >= kDirectWrite) {
            m_writer->Append(data, n);
            return;
        }
        m_pending.insert(m_pending.end(), data, data + n);
        if (m_pending.size() >= kWritePiece)
            WritePending();
    }
    void Forget() override {
        m_pending.clear();
        m_writer.reset();
        DeleteStoreFile(m_name);
    }
    void WritePending() {
        if (m_writer && !m_pending.empty())
            m_writer->Append(m_pending.data(), m_pending.size());
        m_pending.clear();
    }
    std::string m_name;
    std::function<void(BodyEnd)> m_then;
    std::unique_ptr<StoreFileWriter> m_writer;
    std::vector<char> m_pending;
};

class MemorySink : public SizedSink {
public:
    MemorySink(CSession& s, std::int32_t size, std::function<void(BodyEnd, std::string)> then)
        : SizedSink(s, size), m_then(std::move(then)) {
        m_bytes.reserve(static_cast<std::size_t>(size));
    }
    void End(BodyEnd how) override {
        if (m_then)
            m_then(how, std::move(m_bytes));
    }

private:
    void Keep(const char* data, std::size_t n) override { m_bytes.append(data, n); }
    void Forget() override { std::string().swap(m_bytes); }
    std::function<void(BodyEnd, std::string)> m_then;
    std::string m_bytes;
};

class DrainSink : public SizedSink {
public:
    DrainSink(CSession& s, std::int32_t size, std::function<void(BodyEnd)> then)
        : SizedSink(s, size), m_then(std::move(then)) {}
    void End(BodyEnd how) override {
        if (m_then)
            m_then(how);
    }

private:
    void Keep(const char*, std::size_t) override {}
    std::function<void(BodyEnd)> m_then;
};
} // namespace

// --- Sending ---

int CSession::SendRaw(const char* bytes, std::size_t n) {
    return m_link.Queue(std::string(bytes, n)) ? static_cast<int>(n) : -1;
}

std::uint64_t CSession::BeginTransfer(bool incoming) {
    const std::uint64_t id = ++m_transferSerial;
    m_transfers.push_back({id, incoming});
    if (m_mainDlg)
        m_mainDlg->SetTransferRunning(true);
    return id;
}

void CSession::EndTransfer(std::uint64_t id) {
    std::erase_if(m_transfers, [id](const RunningTransfer& t) { return t.id == id; });
    if (m_mainDlg)
        m_mainDlg->SetTransferRunning(!m_transfers.empty());
}

bool CSession::TransferRunning(std::uint64_t id) const {
    return std::any_of(m_transfers.begin(), m_transfers.end(),
                       [id](const RunningTransfer& t) { return t.id == id; });
}

std::uint64_t CSession::SendFileBody(std::int32_t size, std::string_view name, BodySent then,
                                     BodyProgress progress) {
    StoreFileReader file(name);
    if (file.ok() && file.Size() != size) {
        ShowWarning(QStringLiteral("Error sending file over network."));
        return 0;
    }
    return SendFileBody(std::move(file), std::move(then), std::move(progress));
}

std::uint64_t CSession::SendFileBody(StoreFileReader file, BodySent then, BodyProgress progress) {
    if (!file.ok())
        return 0;
    const std::int32_t size = file.Size();
    if (size <= 0) {
        ShowWarning(QStringLiteral("Error sending file over network."));
        return 0;
    }
    return SendAnnouncedBody(size, std::move(file), std::move(then), std::move(progress));
}

std::uint64_t CSession::SendAnnouncedBody(std::int32_t size, std::string_view name, BodySent then,
                                          BodyProgress progress) {
    return SendAnnouncedBody(size, StoreFileReader(name), std::move(then), std::move(progress));
}

std::uint64_t CSession::SendAnnouncedBody(std::int32_t size, StoreFileReader file, BodySent then,
                                          BodyProgress progress) {
    // Once the header has announced the size, exactly that many bytes follow:
    // what a file that shrank or cannot be read no longer gives goes as NULs
    // (the link pads a short piece), so the receiver reads the next header
    // where it is. The file is read through its one descriptor as the socket
    // takes it.
    struct FileSource {
        StoreFileReader file;
        bool whole = true;
    };
    auto source = std::make_shared<FileSource>();
    source->whole = file.ok();
    source->file = std::move(file);
    auto read = [source](char* buf, std::size_t n) -> std::size_t {
        const std::size_t got = source->whole ? source->file.Read(buf, n) : 0;
        if (got < n)
            source->whole = false;
        return got;
    };
    auto finish = [source](bool whole) {
        char extra;
        if (whole && source->whole && source->file.Read(&extra, 1) > 0)
            source->whole = false; // the file grew after its size was taken
        return !whole ? BodySend::Broken : source->whole ? BodySend::Whole : BodySend::Inexact;
    };
    return QueueOutgoingBody(size, std::move(read), std::move(finish), std::move(then),
                             std::move(progress));
}

std::uint64_t CSession::SendMemoryBody(std::string bytes, BodySent then, BodyProgress progress) {
    auto held = std::make_shared<std::string>(std::move(bytes));
    const auto size = static_cast<std::int64_t>(held->size());
    auto offset = std::make_shared<std::size_t>(0);
    auto source = [held, offset](char* buf, std::size_t n) {
        const std::size_t got = std::min(n, held->size() - *offset);
        std::memcpy(buf, held->data() + *offset, got);
        *offset += got;
        return got;
    };
    auto finish = [](bool whole) { return whole ? BodySend::Whole : BodySend::Broken; };
    return QueueOutgoingBody(size, std::move(source), std::move(finish), std::move(then),
                             std::move(progress));
}

std::uint64_t CSession::QueueOutgoingBody(std::int64_t size, CServerLink::BodySource source,
                                          std::function<BodySend(bool)> finish, BodySent then,
                                          BodyProgress progress) {
    const std::uint64_t id = BeginTransfer(false);
    // The bar is set up when the body's first byte is about to go, not when
    // it is queued behind another one.
    auto steps = std::make_shared<ChunkSteps>();
    auto started = std::make_shared<bool>(false);
    auto onSource = [this, size, started, source = std::move(source)](char* buf,
                                                                      std::size_t n) {
        if (!*started) {
            *started = true;
            SetProgressRange(0, ProgressHigh(size));
        }
        return source(buf, n);
    };
    auto onProgress = [this, steps, size, progress](std::int64_t sent) {
        steps->To(*this, sent);
        if (progress)
            progress(sent, size);
    };
    auto onEnd = [this, id, finish = std::move(finish), then](bool whole) {
        EndTransfer(id);
        const BodySend result = finish(whole);
        if (then)
            then(result);
    };
    if (size <= 0) {
        onEnd(m_link.IsOpen());
        return id;
    }
    if (!m_link.QueueBody(size, std::move(onSource), std::move(onProgress), onEnd))
        onEnd(false);
    return id;
}

QString CSession::SendCutReason() const {
    return m_sendCancelled ? QStringLiteral("you cancelled it")
                           : QStringLiteral("the connection failed before its last byte");
}

void CSession::OnSendFailed() {
    // Seen wherever a send was made; the close runs once the operation that
    // sent has returned. Nothing more goes out on this connection.
    if (m_sendFailurePending)
        return;
    m_sendFailurePending = true;
    const unsigned generation = m_link.Generation();
    QTimer::singleShot(0, m_mainDlg ? static_cast<QObject*>(m_mainDlg) : qApp,
                       [this, generation] {
                           m_sendFailurePending = false;
                           if (m_quitRequested || m_link.Generation() != generation)
                               return;
                           FailConnection(QStringLiteral("Network error. Please try again."));
                       });
}

void CSession::FailConnection(const QString& warning) {
    // What was under way says so first; nothing more goes out on this
    // connection; then the one close path (it reconnects where it may, and
    // tells the user once).
    CutTransfers();
    CloseConnection();
    EndConnection(warning, true);
}

// --- Receiving ---

void CSession::ReceiveBody(std::unique_ptr<CBodySink> sink) {
    if (m_bodyIn) {
        // Only the handler of the frame just taken starts a body; one left
        // over would put the stream out of step.
        EndBodyIn(BodyEnd::Cut);
    }
    m_bodyIn = std::move(sink);
    m_bodyInId = BeginTransfer(true);
    m_bodyInCancelled = false;
    m_bodyInGeneration = m_link.Generation();
    m_bodyPace = CBodyPace(g_bodyStallMs);
    if (!m_bodyStall) {
        m_bodyStall = std::make_unique<QTimer>();
        m_bodyStall->setSingleShot(true);
        QObject::connect(m_bodyStall.get(), &QTimer::timeout, [this] { OnBodyStalled(); });
    }
    m_bodyStall->start(g_bodyStallMs);
    // The turn that runs the handler feeds the body next; a body begun
    // outside a turn (bytes already buffered, or none at all) gets one.
    if (!m_frameHold.InTurn() && m_link.Reading())
        ScheduleNextFrame();
}

void CSession::ReceiveFileBody(std::int32_t size, std::string_view name,
                               std::function<void(BodyEnd)> then, BodyProgress progress) {
    auto sink = std::make_unique<StoreSink>(*this, std::max(size, 0), std::string(name),
                                            std::move(then));
    sink->m_onProgress = std::move(progress);
    ReceiveBody(std::move(sink));
}

void CSession::ReceiveBodyInMemory(std::int32_t size,
                                   std::function<void(BodyEnd, std::string)> then) {
    ReceiveBody(std::make_unique<MemorySink>(*this, std::max(size, 0), std::move(then)));
}

void CSession::DrainBody(std::int32_t size, std::function<void(BodyEnd)> then) {
    ReceiveBody(std::make_unique<DrainSink>(*this, std::max(size, 0), std::move(then)));
}

bool CSession::FeedBody() {
    if (!m_bodyIn)
        return true;
    if (m_bodyInGeneration != m_link.Generation()) {
        EndBodyIn(BodyEnd::Cut);
        return true;
    }
    FrameDecoder& in = m_link.Frames();
    // A fast line fills the buffer again at once: it is read on for a short
    // slice before the event loop gets its turn, so a large body costs few
    // turns of the loop while the window still never waits long.
    constexpr qint64 kFeedSliceNs = 2'000'000;
    QElapsedTimer slice;
    slice.start();
    while (!m_bodyIn->Complete()) {
        const char* data = nullptr;
        const std::size_t got = in.TakeRawView(m_bodyIn->Wanted(), data);
        if (got == 0) {
            if (slice.nsecsElapsed() < kFeedSliceNs && !m_link.PeerClosed() &&
                m_link.FillBuffer() == CServerLink::FillResult::Data)
                continue;
            return false; // the rest comes with a later read
        }
        m_bodyIn->Take(data, got);
        // The body must keep bringing kMinBodyRate: each span's worth starts
        // the clock afresh.
        if (m_bodyPace.Count(static_cast<std::int64_t>(got)))
            m_bodyStall->start(g_bodyStallMs);
    }
    EndBodyIn(m_bodyInCancelled ? BodyEnd::Cancelled : BodyEnd::Whole);
    return true;
}

void CSession::EndBodyIn(BodyEnd how) {
    if (!m_bodyIn)
        return;
    std::unique_ptr<CBodySink> sink = std::move(m_bodyIn);
    if (m_bodyStall)
        m_bodyStall->stop();
    EndTransfer(m_bodyInId);
    sink->End(how);
}

QString CSession::ReceiveStoreReason() const {
    return QString::fromStdString(StoreErrorText(m_bodyInStoreError));
}

QString CSession::ReceiveCutReason() const {
    return m_bodyInStalled ? QStringLiteral("the sender stopped sending it")
                           : QStringLiteral("the connection was closed");
}

void CSession::OnBodyStalled() {
    if (!m_bodyIn)
        return;
    // The protocol cannot skip the rest of a body: only this body is lost,
    // but the connection ends with it and the client logs in again.
    const unsigned generation = m_link.Generation();
    m_bodyInStalled = true;
    EndBodyIn(BodyEnd::Cut);
    m_bodyInStalled = false;
    if (m_link.Generation() == generation && !m_quitRequested)
        FailConnection(QStringLiteral("The connection to the class server was closed."));
}

void CSession::CutTransfers() {
    EndBodyIn(BodyEnd::Cut);
    m_link.CutSends();
}

// --- Cancel ---

void CSession::CancelTransfer() {
    if (!m_transfers.empty())
        CancelTransfer(m_transfers.back().id);
}

void CSession::CancelTransfer(std::uint64_t id) {
    const auto it = std::find_if(m_transfers.begin(), m_transfers.end(),
                                 [id](const RunningTransfer& t) { return t.id == id; });
    if (it == m_transfers.end())
        return;
    if (it->incoming) {
        // The rest still comes off the stream, so the frames behind it stay
        // in step; it is just not kept.
        if (m_bodyIn && id == m_bodyInId && !m_bodyInCancelled) {
            m_bodyInCancelled = true;
            m_bodyIn->Discard();
        }
        return;
    }
    // The announced bytes of a body must follow its header: a send cannot
    // stop part-way and leave the connection usable. It ends, and the client
    // logs in again.
    // A body told it was cut may end the connection itself (a message
    // keeps its draft and says so); then that close is the one shown.
    const unsigned generation = m_link.Generation();
    m_sendCancelled = true;
    m_link.CutSends();
    m_sendCancelled = false;
    if (m_link.Generation() == generation && !m_quitRequested)
        FailConnection(QStringLiteral("The connection to the class server was closed."));
}
