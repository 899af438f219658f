// Whiteboard frames of a chat.
#include "session/CSession.h"

void CSession::OnWbBlank(const WireMessage&) {}
void CSession::OnWbText(const WireMessage&) {}
void CSession::OnWbLine(const WireMessage&) {}
void CSession::OnWbRect(const WireMessage&) {}
void CSession::OnWbFilledRect(const WireMessage&) {}
void CSession::OnWbEllipse(const WireMessage&) {}
void CSession::OnWbFilledEllipse(const WireMessage&) {}
void CSession::OnWbClose(const WireMessage&) {}
void CSession::StartChatWhiteboard() {}

// The announced picture body is taken off the connection so the stream stays in step.
void CSession::OnWbImage(const WireMessage& frame) {
    FieldReader fields(frame.text);
    DrainBody(fields.ReadInt());
}

bool CSession::OpenWhiteboardWindow(const std::optional<std::string>&, int) { return false; }
void CSession::OpenStoredWhiteboard(const std::string&, int) {}
void CSession::EnableAttachCommand(int) {}
void CSession::DestroyWhiteboardWindow(int) {}
