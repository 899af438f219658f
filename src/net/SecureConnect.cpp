// CSession's side of a connect's completion (the next address of a name, on a
// refusal) and its encrypted connections: the TLS handshake after the connect,
// the fall-back of "If available", and the trust in the server's certificate
// (the fingerprint the user accepted once, else the system's authorities;
// DecideTrust says which wins).
#include "app/Encryption.h"
#include "net/NetworkWindow.h"
#include "net/ServerLink.h"
#include "net/WireText.h"
#include "session/CSession.h"
#include "tls/Tls.h"

#include <unistd.h>

namespace {
// One client context for the whole run: loading the system's authorities
// is done once.
const tls::Context* ClientContext(std::string& error) {
    static std::unique_ptr<tls::Context> ctx = tls::Context::Client(error);
    return ctx.get();
}

QString Where(const CConnection& c) {
    return QStringLiteral("%1:%2").arg(FromWire(c.Host()), QString::number(c.Port()));
}

QString NotOfferedText(const CConnection& c) {
    return QStringLiteral("The server %1 does not offer an encrypted connection, and encryption "
                          "is required (File, Options). Nothing was sent.")
        .arg(Where(c));
}

QString NotMadeText(const CConnection& c, const std::string& why) {
    return QStringLiteral("The encrypted connection to %1 could not be made: %2\nNothing was "
                          "sent.")
        .arg(Where(c), QString::fromStdString(why));
}
} // namespace

// The server speaks the plain protocol only: a new connection without TLS
// (the old one has seen a handshake it could not read).
void CSession::ReconnectPlain() {
    const std::string host = m_conn.Host();
    const std::int32_t port = m_conn.Port();
    CloseConnection();
    LaunchConnectWorker(host, port);
    m_conn.CurrentAttempt()->plain = true;
}

void CSession::OnConnectStarted(const std::shared_ptr<CConnection::Attempt>& attempt, int fd,
                                int status) {
    if (!m_conn.IsCurrent(attempt)) {
        ::close(fd);
        return;
    }
    OnWorkerDone(attempt);
    m_link.Adopt(fd);
    m_conn.SetState(CConnection::State::Connecting);
    if (status == 0)
        OnConnectFinished(0);
    else if (status > 0)
        OnConnectFinished(status);
    else
        m_link.WatchConnect();
}

void CSession::OnConnectFinished(int error) {
    if (error != 0) {
        // A name with several addresses (IPv6 and IPv4) tries the next one
        // before the connect counts as failed.
        auto a = m_conn.CurrentAttempt();
        while (a && m_conn.CurrentState() == CConnection::State::Connecting &&
               !a->moreAddresses.empty()) {
            NetAddress next = a->moreAddresses.front();
            a->moreAddresses.erase(a->moreAddresses.begin());
            int status = 0;
            int err = 0;
            const int fd = StartNonBlockingConnect(next, a->port, status, err);
            if (fd < 0)
                continue;
            m_link.Adopt(fd);
            if (status < 0) {
                m_link.WatchConnect();
                return;
            }
            if (status == 0) {
                error = 0;
                break;
            }
        }
        if (error != 0)
            return OnNetError();
    }
    m_conn.ResetTicks();
    if (StartSecureLink())
        return; // the handshake goes on; OnLinkEstablished follows it
    OnLinkEstablished();
}

bool CSession::StartSecureLink() {
    const auto& attempt = m_conn.CurrentAttempt();
    const bool fallback = attempt && attempt->plain;
    if (fallback || ReadEncryptionMode() == EncryptionMode::Off) {
        m_link.MarkEstablished(false);
        return false;
    }
    std::string error;
    const tls::Context* ctx = ClientContext(error);
    if (!ctx || !m_link.StartTls(*ctx, m_conn.Host())) {
        CancelConnect();
        ShowWarning(NotMadeText(m_conn, error.empty() ? "no TLS" : error));
        return true;
    }
    // The handshake shares the connect's time-out and progress.
    m_conn.ResetTicks();
    m_conn.SetState(CConnection::State::Handshaking);
    m_conn.StartTicking([this] { OnHandshakeTick(); });
    ContinueSecureLink();
    return true;
}

void CSession::ContinueSecureLink() {
    const EncryptionMode mode = ReadEncryptionMode();
    switch (m_link.ContinueHandshake([this] { ContinueSecureLink(); })) {
    case CServerLink::Handshake::Waiting:
        return;
    case CServerLink::Handshake::NotTls:
        m_conn.StopTicking();
        if (mode == EncryptionMode::IfAvailable)
            return ReconnectPlain();
        CancelConnect();
        ShowWarning(NotOfferedText(m_conn));
        return;
    case CServerLink::Handshake::Failed: {
        m_conn.StopTicking();
        const std::string why = m_link.Tls() ? m_link.Tls()->LastError() : std::string();
        const QString text = NotMadeText(m_conn, why);
        CancelConnect();
        ShowWarning(text);
        return;
    }
    case CServerLink::Handshake::Done:
        break;
    }
    m_conn.StopTicking();
    const tls::Session& session = *m_link.Tls();
    const std::string fingerprint = session.PeerFingerprint();
    const TrustDecision trust = DecideTrust(ReadKnownServers(), m_conn.Host(), m_conn.Port(),
                                            fingerprint, session.PeerVouched());
    if (trust.verdict != TrustVerdict::Trusted) {
        const std::string& known = trust.pinned; // Changed: the pin; Ask: none
        const QString fp = QString::fromStdString(fingerprint);
        if (fingerprint.empty()) {
            CancelConnect();
            ShowWarning(QStringLiteral("The server %1 sent no certificate. Nothing was sent.")
                            .arg(Where(m_conn)));
            return;
        }
        if (!known.empty() && known != fingerprint) {
            const QString where = Where(m_conn);
            CancelConnect();
            ShowWarning(QStringLiteral(
                            "WARNING: the certificate of the server %1 has changed.\nWhen you "
                            "trusted it, its SHA-256 fingerprint was\n%2\nNow it is\n%3\nSomeone "
                            "may be listening in on the connection, or the server was given a new "
                            "certificate. Nothing was sent. If you know the change is right, forget "
                            "the old fingerprint under File, Options.")
                            .arg(where, QString::fromStdString(known), fp));
            return;
        }
        if (known.empty()) {
            const QString where = Where(m_conn);
            const std::string host = m_conn.Host();
            const std::int32_t port = m_conn.Port();
            const unsigned generation = m_link.Generation();
            const QString problem = QString::fromStdString(session.VerifyProblem());
            m_conn.SetState(CConnection::State::AwaitingTrust);
            const bool yes = AskYesNo(
                QStringLiteral("The certificate of the server %1 is not vouched for by an "
                               "authority this computer knows (%2).\nIts SHA-256 fingerprint "
                               "is\n%3\nCompare it with the one the server's administrator gives "
                               "you. Trust this server and connect?")
                    .arg(where, problem, fp));
            // Another attempt may have begun while the question was open.
            if (m_quitRequested || generation != m_link.Generation() || !m_link.IsOpen())
                return;
            if (!yes) {
                CancelConnect();
                return;
            }
            if (!TrustServer(host, port, fingerprint))
                ShowWarning(QStringLiteral("The fingerprint could not be kept in \"%1\"; you "
                                           "will be asked again next time.")
                                .arg(QString::fromLatin1(kKnownServersFile)));
            // The server may have given up on this connection while the user
            // read the question: a fresh one goes straight through now.
            m_link.Close();
            LaunchConnectWorker(host, port);
            return;
        }
    }
    m_link.MarkEstablished(true);
    OnLinkEstablished();
}

void CSession::OnHandshakeTick() {
    OnConnectTick();
    if (!m_conn.CountTick())
        return;
    m_conn.StopTicking();
    OnSecureLinkTimeout();
}

void CSession::OnSecureLinkTimeout() {
    // Silence from the server: it waits for a plain frame.
    const bool silent = !m_link.ServerAnswered();
    if (silent && ReadEncryptionMode() == EncryptionMode::IfAvailable)
        return ReconnectPlain();
    CancelConnect();
    if (silent)
        ShowWarning(NotOfferedText(m_conn));
    else
        ShowWarning(QStringLiteral("Couldn't establish connection with server: Timeout."));
}
