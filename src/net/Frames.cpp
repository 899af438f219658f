// Sending frames and answering keepalives.
#include "net/ServerLink.h"
#include "net/WireText.h"
#include "session/CSession.h"

void CSession::SendFrame(std::uint8_t opcode, std::string_view text) {
    if (m_quitRequested)
        return; // the application is ending; nothing more goes out
    // A handler that answers after its question, when the connection its
    // frame came on was closed or replaced meanwhile: the answer is dropped,
    // never sent on the new connection. (Sends made from inside the question,
    // a reload's own frames for example, count as the new connection's.)
    if (FrameConnectionGone())
        return;
    // The frame joins the link's outgoing queue behind whatever is on its
    // way (a body never has a frame inside it). A connection that cannot
    // take it has failed: while logged in that is a close (the program goes
    // on); a failure the link saw itself is on its way there already.
    std::string bytes = EncodeFrame(opcode, text);
    if (SendRaw(bytes.data(), bytes.size()) < 0 && !m_link.IsOpen() &&
        (m_state == STATE_LOGGED_IN || m_state == STATE_IN_CHAT))
        OnSendFailed();
}

void CSession::SendFrame(std::uint8_t opcode, const QString& text) {
    SendFrame(opcode, std::string_view(ToWire(text)));
}

// The server checks that the client is alive by sending its own name; only
// exactly "<own name>\n" is echoed.
void CSession::OnPing(const WireMessage& frame) {
    // The keepalive period the server shows sets how long a silence may last.
    m_conn.KeepaliveSeen();
    if (frame.text == m_userName + "\n")
        SendFrame(OP_PING, std::string_view(frame.text));
}
