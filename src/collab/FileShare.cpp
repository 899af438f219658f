// Files passed inside a chat.
#include "session/CSession.h"

// The announced body is taken off the connection so the stream stays in step.
void CSession::OnFile(const WireMessage& frame) {
    FieldReader fields(frame.text);
    DrainBody(fields.ReadInt());
}

void CSession::SendFile() {}
