// CSession's side of the server connection: starting, cancelling and timing
// out an attempt, a close by the server, a failed attempt of a reconnection,
// and reading inbound frames. What follows the end of a
// connection is the session's close path, reached through the core.
#include "login/ReconnectDlg.h"
#include "net/Connection.h"
#include "net/NetworkWindow.h"
#include "net/ServerLink.h"
#include "net/WireText.h"
#include "session/CSession.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <thread>

namespace {
QString ConnectingText(const CConnection& c) {
    // One arg() call: a "%2" inside the host name must stay as it is.
    return QStringLiteral("Connecting to server %1:%2 ...")
        .arg(FromWire(c.Host()), QString::number(c.Port()));
}
} // namespace

void CSession::BeginConnect() {
    LaunchConnectWorker(m_serverHost, m_serverPort);
    // A reconnection shows its own window instead of the progress dialog.
    if (m_state == STATE_CLASS_LIST && !Reconnecting()) {
        OpenProgressDialog();
        SetProgressDialogText(ConnectingText(m_conn));
        SetProgressDialogRange(0, 30);
    } else {
        SetStatus(ConnectingText(m_conn));
        SetProgressRange(0, 30);
    }
}

void CSession::LaunchConnectWorker(const std::string& host, std::int32_t port) {
    // An attempt still resolving is given up: its worker ends quietly and
    // can no longer touch the connection.
    auto attempt = m_conn.NewAttempt(host, port);
    m_conn.StartTicking([this] { OnTimerTick(); });
    std::thread(ConnectWorker, attempt, m_conn.Mailbox(), m_connectReports).detach();
}

void CSession::CancelConnect() {
    SetProgressDialogText(QStringLiteral("Cancelling connection. Please wait."));
    if (auto a = m_conn.CurrentAttempt()) {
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
        m_conn.SetState(CConnection::State::ClassList);
        SetProgressDialogText(QStringLiteral("Downloading class list..."));
        SendFrame(OP_CLASS_LIST, std::string_view());
    } else {
        m_conn.SetState(CConnection::State::LoggingIn);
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
    if (m_link.Handshaking())
        m_conn.StopTicking();
    m_conn.DisarmWatchdog();
    // Bodies under way end with the connection (the close path cuts them
    // first, so what they say comes before the close's own steps).
    CutTransfers();
    m_link.Close();
    // A reconnection keeps its own state (lost, backing off) between attempts.
    if (!m_conn.Reconnecting() || m_conn.CurrentState() != CConnection::State::BackingOff)
        m_conn.SetState(m_conn.Reconnecting() ? CConnection::State::Lost
                                              : CConnection::State::Idle);
}

void CSession::OnTimerTick() {
    OnConnectTick();
    if (!m_conn.CountTick())
        return;
    m_conn.StopTicking();
    m_link.Close();
    // The worker may still be inside its name look-up: let it end quietly.
    m_conn.AbandonAttempt();
    m_conn.SetState(CConnection::State::Idle);
    if (ReconnectFailed())
        return;
    ShowWarning(QStringLiteral("Couldn't establish connection with server: Timeout."));
}

void CSession::OnWorkerDone(const std::shared_ptr<CConnection::Attempt>& attempt) {
    if (attempt == m_conn.CurrentAttempt())
        m_conn.StopTicking();
}

void CSession::OnWorkerWarning(const std::shared_ptr<CConnection::Attempt>& attempt,
                               const QString& text) {
    if (!m_conn.IsCurrent(attempt))
        return;
    OnWorkerDone(attempt);
    m_conn.SetState(CConnection::State::Idle);
    if (ReconnectFailed())
        return;
    ShowWarning(text);
}

void CSession::OnConnectUnresolved(const std::shared_ptr<CConnection::Attempt>& attempt) {
    if (!m_conn.IsCurrent(attempt))
        return;
    CancelConnect();
    if (ReconnectFailed())
        return;
    ShowWarning(QStringLiteral("Could not connect to server '%1'.Try changing the server name in "
                               "the options menu item.")
                    .arg(FromWire(m_conn.Host())));
}

void CSession::OnLinkEstablished() {
    OnConnected();
    if (m_quitRequested)
        return;
    if (!m_link.WatchRead()) {
        m_link.Close();
        m_conn.SetState(CConnection::State::Idle);
        ShowWarning(QStringLiteral("Network error. Please try again."));
        return;
    }
    // From here the server's silence is watched: every byte resets it.
    m_conn.ArmWatchdog(
        [this] {
            return m_link.HasUnreadInput() ? std::chrono::steady_clock::now()
                                           : m_link.LastByteTime();
        },
        [this] { OnServerSilent(); });
}

void CSession::OnServerSilent() {
    const QString seconds = QString::number(m_conn.SilenceBoundMs() / 1000.0, 'g', 3);
    m_link.Frames().Clear();
    m_link.Close();
    EndConnection(
        QStringLiteral("Nothing has come from the server for %1 s: the connection is taken as lost.")
            .arg(seconds),
        true);
}

// An orderly close is otherwise not acted on; while the user is logged in it
// would leave a window that looks logged in and ends the program at the next
// send, losing the chat. So every close takes the one path of EndConnection:
// while logged in the loss is said, the chat ends here, and the client logs
// itself back in when it still knows this run's login; in the middle of the
// class list or of a login the user is told at once.
void CSession::OnServerClosed() {
    QString text = QStringLiteral("The connection to the class server was closed.");
    if (m_state == STATE_CLASS_LIST)
        text = QStringLiteral("The class-list server closed the connection before the class "
                              "list was complete.");
    else if (m_state == STATE_LOGGED_OUT)
        text = QStringLiteral("The class server closed the connection before the login was "
                              "complete.");
    EndConnection(text, true);
}

bool CSession::Reconnecting() const {
    return m_conn.Reconnecting();
}

bool CSession::CanReconnect() const {
    return !m_rememberedPassword.empty() && !m_userName.empty() && !m_className.empty();
}

bool CSession::ReconnectFailed() {
    if (!Reconnecting())
        return false;
    m_conn.StopTicking();
    m_conn.AbandonAttempt();
    CloseConnection();
    if (m_progressDlgOpen)
        CloseProgressDialog();
    m_state = STATE_LOGGED_OUT;
    const int delayMs = m_conn.NextAttemptDelayMs();
    const QString text = QStringLiteral("Reconnecting... (attempt %1 failed; next in %2 s)")
                             .arg(m_conn.AttemptNumber())
                             .arg(QString::number(delayMs / 1000.0, 'g', 3));
    if (m_reconnectDlg)
        m_reconnectDlg->SetProgressText(text);
    SetStatus(text);
    m_conn.ScheduleAttempt(delayMs);
    return true;
}

void CSession::OnNetError() {
    // A connection reset while logged in with a known login is lost like a
    // closed one: the client logs in again.
    if ((m_state == STATE_LOGGED_IN || m_state == STATE_IN_CHAT) && CanReconnect()) {
        CutTransfers();
        m_link.Frames().Clear();
        return OnServerClosed();
    }
    const QString host = FromWire(m_conn.Host());
    const std::int32_t port = m_conn.Port();
    CancelConnect();
    if (ReconnectFailed())
        return;
    ShowWarning(QStringLiteral("A server on machine '%1' is not running on port %2.")
                    .arg(host, QString::number(port)));
}

void CSession::OnSocketReadable() {
    m_link.StopWatching();
    if (m_link.FillBuffer() == CServerLink::FillResult::Error)
        return OnNetError(); // reset or failed by the network
    ProcessNextFrame();
}

// Hands over the buffered frames one at a time, each after the previous
// handler has returned, then either schedules the rest for the next turn of
// the event loop or watches the socket again. Reading stays off while a
// handler runs, so handlers never nest. One turn hands over what is buffered
// for at most kFrameSliceNs, so user input keeps flowing during a flood.
void CSession::ProcessNextFrame() {
    constexpr qint64 kFrameSliceNs = 500'000;
    // Handlers never wait for the user, but anything that runs an event
    // loop inside one would bring a turn due meanwhile: it waits, and the
    // running turn reschedules it, so handlers never nest.
    if (m_frameHold.InTurn()) {
        m_frameHold.DeferRead();
        return;
    }
    const unsigned generation = m_link.Generation();
    m_frameHold.BeginTurn();
    QElapsedTimer slice;
    slice.start();
    struct TurnEnd {
        CFrameHold& hold;
        ~TurnEnd() { hold.EndTurn(); }
    } turnEnd{m_frameHold};
    do {
        if (m_bodyIn) {
            // The body behind the last frame comes first, as far as it is
            // buffered; its handler's remainder runs once it has ended.
            FeedBody();
        } else {
            WireMessage frame;
            switch (m_link.Frames().Next(frame)) {
            case FrameDecoder::Result::Frame:
                m_handleFrame(frame);
                break;
            case FrameDecoder::Result::Overflow:
                ShowWarningLater(QStringLiteral("Network Error"));
                break;
            case FrameDecoder::Result::None:
                break;
            }
        }
        if (m_quitRequested)
            return;
        if (generation != m_link.Generation() || !m_link.IsOpen()) {
            // The connection was closed or replaced while the handler ran
            // (from its question). A new one that is already being read may
            // have had its frames held or its read put off meanwhile: they
            // are handed over on the next turn.
            if (m_link.IsOpen() && m_link.Reading() && (m_frameHold.ReadDeferred() || InputReady()))
                ScheduleNextFrame();
            return;
        }
    } while (InputReady() && slice.nsecsElapsed() < kFrameSliceNs);

    if (InputReady()) {
        ScheduleNextFrame();
    } else if (!m_link.PeerClosed()) {
        m_link.WatchRead();
    } else {
        if (m_bodyIn) {
            // The server closed inside a body: only that body is lost, and
            // it says so before the close's own steps.
            EndBodyIn(BodyEnd::Cut);
        } else if (m_link.Frames().Buffered() > 0) {
            // The server closed in the middle of a frame: the frame cannot complete.
            m_link.Frames().Clear();
            ShowWarningLater(QStringLiteral("Network Error"));
        }
        // Wherever the close fell (between frames, inside a frame, or inside
        // a body), the connection is gone: the same steps follow.
        OnServerClosed();
    }
    // After a close the socket is no longer watched: a closed peer would
    // otherwise report readable forever.
}

void CSession::ScheduleNextFrame() {
    if (!m_frameHold.ScheduleTurn())
        return;
    QTimer::singleShot(0, m_networkWindow, [this] {
        m_frameHold.ScheduledTurnRuns();
        // Whatever connection is current by now, provided its frames are read.
        if (m_link.IsOpen() && m_link.Reading() && !m_quitRequested)
            ProcessNextFrame();
    });
}

// While a body is received every buffered byte is its own; otherwise only
// whole frames (held or buffered) count.
bool CSession::InputReady() {
    if (m_bodyIn)
        return m_bodyIn->Complete() || m_link.Frames().Buffered() > 0;
    return m_link.Frames().Ready();
}
