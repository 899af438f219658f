// The shared TextPad: control token, editing and streaming.
#include "session/CSession.h"

void CSession::OnTpOpen(const WireMessage&) {}
void CSession::OnTpOpen2(const WireMessage&) {}
void CSession::OnTpChar(const WireMessage&) {}
void CSession::OnTpCaret(const WireMessage&) {}
void CSession::OnTpClose(const WireMessage&) {}
void CSession::OnTpSelection(const WireMessage&) {}
void CSession::OnTpController(const WireMessage&) {}
void CSession::OnTpQueueBegin(const WireMessage&) {}
void CSession::OnTpQueueEntry(const WireMessage&) {}
void CSession::OnTpQueueEnd(const WireMessage&) {}
void CSession::OpenTextPadForAll() {}

// The announced text body is taken off the connection so the stream stays in step.
void CSession::OnTpContents(const WireMessage& frame) {
    FieldReader fields(frame.text);
    DrainBody(fields.ReadInt());
}
