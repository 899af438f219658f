#pragma once
// The network window: the GUI-thread object that the connect worker's reports
// are queued to (through its controller's connection mailbox), and the
// connect worker itself.
#include "net/Connection.h"

#include <QObject>
#include <memory>

class CSession;

class CNetworkWindow : public QObject {
public:
    explicit CNetworkWindow(CSession& session);
    ~CNetworkWindow() override;

    CSession& Session() { return m_session; }

private:
    CSession& m_session;
    std::shared_ptr<CMailbox> m_mailbox;
};

// The connect worker's thread function: resolves the host, creates the
// socket and starts a non-blocking connect, then reports to the GUI thread
// through the mailbox.
void ConnectWorker(std::shared_ptr<CConnection::Attempt> attempt, std::shared_ptr<CMailbox> mailbox,
                   CSession* session);
// Creates a non-blocking socket for the address (port set) and starts its
// connect. Returns the socket, or -1 with `error` set; `status` is 0 when
// connected at once, -1 while pending, or the error of a connect that failed
// at once. Sets the options that bound a dead path (keepalive, user time-out).
int StartNonBlockingConnect(NetAddress address, std::int32_t port, int& status, int& error);
