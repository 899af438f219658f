#pragma once
// The network window: the GUI-thread object that the connect worker's reports
// are queued to (through the connection's mailbox), and the connect worker
// itself, which knows the session only by the reports it is given.
#include "net/Connection.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class CNetworkWindow : public QObject {
public:
    explicit CNetworkWindow(CConnection& connection);
    ~CNetworkWindow() override;

private:
    CConnection& m_conn;
    std::shared_ptr<CMailbox> m_mailbox;
};

// What the connect worker reports, each run on the GUI thread through the
// mailbox: a warning that ends the attempt, its quiet end, a name that could
// not be resolved, and a socket whose connect has begun (`status` as
// StartNonBlockingConnect gives it) with the name's further addresses.
struct ConnectReports {
    using Attempt = std::shared_ptr<CConnection::Attempt>;
    std::function<void(const Attempt&, const QString& warning)> warning;
    std::function<void(const Attempt&)> done;
    std::function<void(const Attempt&)> unresolved;
    std::function<void(const Attempt&, int fd, int status, std::vector<NetAddress> rest)> started;
};

// The connect worker's thread function: resolves the host, creates the
// socket and starts a non-blocking connect, then reports to the GUI thread
// through the mailbox.
void ConnectWorker(std::shared_ptr<CConnection::Attempt> attempt, std::shared_ptr<CMailbox> mailbox,
                   std::shared_ptr<const ConnectReports> reports);
// Creates a non-blocking socket for the address (port set) and starts its
// connect. Returns the socket, or -1 with `error` set; `status` is 0 when
// connected at once, -1 while pending, or the error of a connect that failed
// at once. Sets the options that bound a dead path (keepalive, user time-out).
int StartNonBlockingConnect(NetAddress address, std::int32_t port, int& status, int& error);
