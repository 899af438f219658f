// Answering keepalives (frames go out through the session core).
#include "net/ServerLink.h"
#include "net/WireText.h"
#include "session/CSession.h"

// The server checks that the client is alive by sending its own name; only
// exactly "<own name>\n" is echoed.
void CSession::OnPing(const WireMessage& frame) {
    // The keepalive period the server shows sets how long a silence may last.
    m_conn.KeepaliveSeen();
    if (frame.text == m_userName + "\n")
        SendFrame(OP_PING, std::string_view(frame.text));
}
