// CSession's side of the server connection: starting, cancelling and timing
// out an attempt, connect completion, and reading inbound frames.
#include "net/NetworkWindow.h"
#include "net/ServerLink.h"
#include "net/WireText.h"
#include "session/CSession.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {
bool IsCurrent(const std::shared_ptr<ConnectAttempt>& a) {
    return a && a == g_connectAttempt && !a->abandoned;
}

QString ConnectingText() {
    // One arg() call: a "%2" inside the host name must stay as it is.
    return QStringLiteral("Connecting to server %1:%2 ...")
        .arg(FromWire(g_connectHost), QString::number(g_connectPort));
}
} // namespace

void CSession::BeginConnect() {
    LaunchConnectWorker(m_serverHost, m_serverPort);
    if (m_state == STATE_CLASS_LIST) {
        OpenProgressDialog();
        SetProgressDialogText(ConnectingText());
        SetProgressDialogRange(0, 30);
    } else {
        SetStatus(ConnectingText());
        SetProgressRange(0, 30);
    }
}

void CSession::LaunchConnectWorker(const std::string& host, std::int32_t port) {
    // An attempt still resolving is given up: its worker ends quietly and
    // can no longer touch the connection.
    if (g_connectAttempt && g_connectAttempt->running) {
        g_connectAttempt->cancel = true;
        g_connectAttempt->abandoned = true;
    }
    g_connectHost = host;
    g_connectPort = port;
    g_connectTicks = 0;
    auto attempt = std::make_shared<ConnectAttempt>(host, port, g_resolveHost);
    attempt->running = true;
    g_connectAttempt = attempt;
    if (m_networkWindow)
        m_networkWindow->StartTimer();
    std::thread(ConnectWorker, attempt, this).detach();
}

void CSession::CancelConnect() {
    SetProgressDialogText(QStringLiteral("Cancelling connection. Please wait."));
    if (auto a = g_connectAttempt) {
        a->cancel = true;
        // The worker notices the flag only once its name look-up returns. One
        // that was already given up (a time-out) cannot touch the connection
        // any more and is not waited for.
        while (a->running && !a->abandoned)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Reports of this attempt still queued for the window are ignored
        // from now on, and a socket they carry is closed.
        a->abandoned = true;
    }
    CloseConnection();
    if (m_progressDlgOpen)
        CloseProgressDialog();
}

void CSession::OnConnected() {
    if (m_state == STATE_CLASS_LIST) {
        SetProgressDialogText(QStringLiteral("Downloading class list..."));
        SendFrame(OP_CLASS_LIST, std::string_view());
    } else {
        SetStatus(QStringLiteral("Sending login info..."));
        SendFrame(OP_LOGIN, m_loginText);
        // The login text holds the password; it is not kept once sent.
        std::fill(m_loginText.begin(), m_loginText.end(), '\0');
        m_loginText.clear();
    }
}

void CSession::OnConnectTick() {
    if (m_state == STATE_CLASS_LIST) {
        if (m_progressDlgOpen)
            StepProgressDialog();
    } else {
        StepProgress();
    }
}

void CSession::CloseConnection() {
    // A handshake under way is timed by the connect timer: it ends with it.
    if (m_link.Handshaking() && m_networkWindow)
        m_networkWindow->StopTimer();
    m_link.Close();
}

void CSession::OnTimerTick() {
    OnConnectTick();
    if (++g_connectTicks < g_connectTickLimit)
        return;
    if (m_networkWindow)
        m_networkWindow->StopTimer();
    if (m_link.Handshaking())
        return OnSecureLinkTimeout();
    m_link.Close();
    // The worker may still be inside its name look-up: let it end quietly.
    if (g_connectAttempt) {
        g_connectAttempt->cancel = true;
        g_connectAttempt->abandoned = true;
    }
    ShowWarning(QStringLiteral("Couldn't establish connection with server: Timeout."));
}

void CSession::OnWorkerDone(const std::shared_ptr<ConnectAttempt>& attempt) {
    if (attempt == g_connectAttempt && m_networkWindow)
        m_networkWindow->StopTimer();
}

void CSession::OnWorkerWarning(const std::shared_ptr<ConnectAttempt>& attempt,
                               const QString& text) {
    if (!IsCurrent(attempt))
        return;
    OnWorkerDone(attempt);
    ShowWarning(text);
}

void CSession::OnConnectUnresolved(const std::shared_ptr<ConnectAttempt>& attempt) {
    if (!IsCurrent(attempt))
        return;
    CancelConnect();
    ShowWarning(QStringLiteral("Could not connect to server '%1'.Try changing the server name in "
                               "the options menu item.")
                    .arg(FromWire(g_connectHost)));
}

void CSession::OnConnectStarted(const std::shared_ptr<ConnectAttempt>& attempt, int fd,
                                int status) {
    if (!IsCurrent(attempt)) {
        ::close(fd);
        return;
    }
    OnWorkerDone(attempt);
    m_link.Adopt(fd);
    if (status == 0)
        OnConnectFinished(0);
    else if (status > 0)
        OnConnectFinished(status);
    else
        m_link.WatchConnect();
}

void CSession::OnConnectFinished(int error) {
    if (error != 0)
        return OnNetError();
    g_connectTicks = 0;
    if (StartSecureLink())
        return; // the handshake goes on; OnLinkEstablished follows it
    OnLinkEstablished();
}

void CSession::OnLinkEstablished() {
    OnConnected();
    if (m_quitRequested)
        return;
    if (!m_link.WatchRead()) {
        m_link.Close();
        ShowWarning(QStringLiteral("Network error. Please try again."));
    }
}

void CSession::OnNetError() {
    CancelConnect();
    ShowWarning(QStringLiteral("A server on machine '%1' is not running on port %2.")
                    .arg(FromWire(g_connectHost), QString::number(g_connectPort)));
}

void CSession::OnSocketReadable() {
    m_link.StopWatching();
    if (m_link.FillBuffer() == CServerLink::FillResult::Error)
        return OnNetError(); // reset or failed by the network
    ProcessNextFrame();
}

namespace {
// Frames after which raw body bytes follow on the stream: nothing behind them
// can be taken as a frame before their handler has read the body.
bool AnnouncesBody(std::uint8_t opcode) {
    switch (opcode) {
    case OP_READ_MESSAGE:
    case OP_WB_IMAGE:
    case OP_SOUND:
    case OP_FILE:
    case OP_TP_CONTENTS:
        return true;
    default:
        return false;
    }
}
// Frames held while a handler's question is open; beyond this many the
// socket is left alone until the question has been answered.
constexpr std::size_t kMaxHeldFrames = 4096;
} // namespace

// Inside a question (or any modal dialog) that the running turn's handler
// opened: counted ones, and any event loop run from inside the handler.
bool CSession::InHandlersModal() const {
    return m_modalDepth > m_turnModalDepth ||
           QThread::currentThread()->loopLevel() > m_turnLoopLevel;
}

bool CSession::FrameConnectionGone() const {
    return m_inFrameTurn && !InHandlersModal() && m_link.Generation() != m_turnGeneration;
}

bool CSession::FramesReady() {
    if (m_heldGeneration != m_link.Generation()) {
        m_heldFrames.clear();
        m_heldBlocked = false;
        m_heldGeneration = m_link.Generation();
    }
    return !m_heldFrames.empty() || m_link.Frames().Ready();
}

FrameDecoder::Result CSession::TakeFrame(WireMessage& out) {
    if (FramesReady() && !m_heldFrames.empty()) {
        HeldFrame held = std::move(m_heldFrames.front());
        m_heldFrames.pop_front();
        if (m_heldFrames.empty())
            m_heldBlocked = false;
        if (held.overflow)
            return FrameDecoder::Result::Overflow;
        out = std::move(held.frame);
        return FrameDecoder::Result::Frame;
    }
    return m_link.Frames().Next(out);
}

void CSession::OnModalOpened() {
    // A question of the running turn's handler: once it is up (its event
    // loop runs), what is buffered already may hold keepalives, and the
    // socket is watched again. A question answered before its loop ever
    // runs leaves everything to the turn.
    if (!m_inFrameTurn || m_modalDepth != m_turnModalDepth + 1 || !m_networkWindow)
        return;
    const unsigned turn = m_turnSerial;
    QTimer::singleShot(0, m_networkWindow, [this, turn] {
        if (m_inFrameTurn && turn == m_turnSerial && InHandlersModal() && !m_quitRequested &&
            !HoldFramesDuringTurn())
            m_deferredTurn = true;
    });
}

// A read that comes in while a handler waits for the user (its question runs
// the event loop): keepalives are answered now, since they change nothing;
// every other frame is held, in order, for its turn after the handler. True
// when the socket is watched again; false when reading must wait for the
// running turn (a body frame is held, too much is held, or the server closed).
// A handler of a frame that announces a body may ask between its bodies'
// pieces (attachments of a message): the bytes behind it are not frames, so
// nothing is read for it.
bool CSession::HoldFramesDuringTurn() {
    if (!InHandlersModal() || m_turnHasBody || !m_link.IsOpen() || !m_link.Reading())
        return false;
    const unsigned generation = m_link.Generation();
    FramesReady(); // drops what was held for an earlier connection
    while (!m_heldBlocked && m_heldFrames.size() < kMaxHeldFrames) {
        WireMessage frame;
        FrameDecoder::Result r = m_link.Frames().Next(frame);
        if (r == FrameDecoder::Result::None)
            break;
        if (r == FrameDecoder::Result::Frame && frame.opcode == OP_PING) {
            OnPing(frame);
            if (m_quitRequested || generation != m_link.Generation())
                return true;
            continue;
        }
        const bool body = r == FrameDecoder::Result::Frame && AnnouncesBody(frame.opcode);
        m_heldFrames.push_back({r == FrameDecoder::Result::Overflow, std::move(frame)});
        m_heldBlocked = body;
    }
    if (m_heldBlocked || m_heldFrames.size() >= kMaxHeldFrames || m_link.PeerClosed())
        return false;
    m_link.WatchRead();
    return true;
}

// Hands over the buffered frames one at a time, each after the previous
// handler has returned, then either schedules the rest for the next turn of
// the event loop or watches the socket again. Reading stays off while a
// handler runs, so handlers never nest. One turn hands over what is buffered
// for at most kFrameSliceNs, so user input keeps flowing during a flood.
void CSession::ProcessNextFrame() {
    constexpr qint64 kFrameSliceNs = 500'000;
    // A modal question inside a handler runs the event loop; a turn that
    // comes due meanwhile waits, and the running turn reschedules it.
    if (m_inFrameTurn) {
        if (!HoldFramesDuringTurn())
            m_deferredTurn = true;
        return;
    }
    const unsigned generation = m_link.Generation();
    m_turnGeneration = generation;
    m_turnModalDepth = m_modalDepth;
    m_turnLoopLevel = QThread::currentThread()->loopLevel();
    ++m_turnSerial;
    m_deferredTurn = false;
    QElapsedTimer slice;
    slice.start();
    m_inFrameTurn = true;
    struct TurnEnd {
        bool& flag;
        ~TurnEnd() { flag = false; }
    } turnEnd{m_inFrameTurn};
    do {
        WireMessage frame;
        switch (TakeFrame(frame)) {
        case FrameDecoder::Result::Frame:
            m_turnHasBody = AnnouncesBody(frame.opcode);
            Dispatch(frame);
            m_turnHasBody = false;
            break;
        case FrameDecoder::Result::Overflow:
            ShowWarning(QStringLiteral("Network Error"));
            break;
        case FrameDecoder::Result::None:
            break;
        }
        if (m_quitRequested)
            return;
        if (generation != m_link.Generation() || !m_link.IsOpen()) {
            // The connection was closed or replaced while the handler ran
            // (from its question). A new one that is already being read may
            // have had its frames held or its read put off meanwhile: they
            // are handed over on the next turn.
            if (m_link.IsOpen() && m_link.Reading() && (m_deferredTurn || FramesReady()))
                ScheduleNextFrame();
            return;
        }
    } while (FramesReady() && slice.nsecsElapsed() < kFrameSliceNs);

    if (FramesReady()) {
        ScheduleNextFrame();
    } else if (!m_link.PeerClosed()) {
        m_link.WatchRead();
    } else if (m_link.Frames().Buffered() > 0) {
        // The server closed in the middle of a frame: the frame cannot complete.
        m_link.Frames().Clear();
        ShowWarning(QStringLiteral("Network Error"));
    } else if (!m_link.ClosedDuringBody()) {
        // A close between frames (one that cut a body short ended that body
        // as a failed receive instead).
        OnServerClosed();
    }
    // After a close the socket is no longer watched: a closed peer would
    // otherwise report readable forever.
}

void CSession::ScheduleNextFrame() {
    if (m_turnScheduled)
        return;
    m_turnScheduled = true;
    QTimer::singleShot(0, m_networkWindow, [this] {
        m_turnScheduled = false;
        // Whatever connection is current by now, provided its frames are read.
        if (m_link.IsOpen() && m_link.Reading() && !m_quitRequested)
            ProcessNextFrame();
    });
}

void CSession::ResumeFrames() {
    // Cheap enough to run after every chunk: the turn itself looks for frames.
    if (!m_inFrameTurn && !m_turnScheduled && (m_link.Frames().Buffered() > 0 || FramesReady()))
        ScheduleNextFrame();
}
