// CSession's side of the server connection: starting, cancelling and timing
// out an attempt, connect completion, and reading inbound frames.
#include "net/NetworkWindow.h"
#include "net/ServerLink.h"
#include "net/WireText.h"
#include "session/CSession.h"

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {
bool IsCurrent(const std::shared_ptr<ConnectAttempt>& a) {
    return a && a == g_connectAttempt && !a->abandoned;
}

QString ConnectingText() {
    return QStringLiteral("Connecting to server %1:%2 ...")
        .arg(FromWire(g_connectHost))
        .arg(g_connectPort);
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
        // The worker notices the flag only once its name look-up returns.
        while (a->running)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_link.Close();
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
    m_link.Close();
}

void CSession::OnTimerTick() {
    OnConnectTick();
    if (++g_connectTicks < g_connectTickLimit)
        return;
    if (m_networkWindow)
        m_networkWindow->StopTimer();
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
                    .arg(FromWire(g_connectHost))
                    .arg(g_connectPort));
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
    // A modal question inside a handler runs the event loop; a turn that
    // comes due meanwhile waits, and the running turn reschedules it.
    if (m_inFrameTurn)
        return;
    const unsigned generation = m_link.Generation();
    QElapsedTimer slice;
    slice.start();
    m_inFrameTurn = true;
    struct TurnEnd {
        bool& flag;
        ~TurnEnd() { flag = false; }
    } turnEnd{m_inFrameTurn};
    do {
        WireMessage frame;
        switch (m_link.Frames().Next(frame)) {
        case FrameDecoder::Result::Frame:
            Dispatch(frame);
            break;
        case FrameDecoder::Result::Overflow:
            ShowWarning(QStringLiteral("Network Error"));
            break;
        case FrameDecoder::Result::None:
            break;
        }
        if (m_quitRequested || generation != m_link.Generation() || !m_link.IsOpen())
            return;
    } while (m_link.Frames().Ready() && slice.nsecsElapsed() < kFrameSliceNs);

    if (m_link.Frames().Ready()) {
        ScheduleNextFrame();
    } else if (!m_link.PeerClosed()) {
        m_link.WatchRead();
    } else if (m_link.Frames().Buffered() > 0) {
        // The server closed in the middle of a frame: the frame cannot complete.
        m_link.Frames().Clear();
        ShowWarning(QStringLiteral("Network Error"));
    }
    // After an orderly close the socket is no longer watched: a closed peer
    // would otherwise report readable forever. Nothing else changes.
}

void CSession::ScheduleNextFrame() {
    if (m_turnScheduled)
        return;
    m_turnScheduled = true;
    unsigned generation = m_link.Generation();
    QTimer::singleShot(0, m_networkWindow, [this, generation] {
        m_turnScheduled = false;
        if (generation == m_link.Generation() && m_link.IsOpen() && !m_quitRequested)
            ProcessNextFrame();
    });
}

void CSession::ResumeFrames() {
    // Cheap enough to run after every chunk: the turn itself looks for frames.
    if (!m_inFrameTurn && !m_turnScheduled && m_link.Frames().Buffered() > 0)
        ScheduleNextFrame();
}
