// Push-to-talk sounds in a chat.
#include "session/CSession.h"

// The announced sound body is taken off the connection so the stream stays in step.
void CSession::OnSound(const WireMessage& frame) {
    FieldReader fields(frame.text);
    DrainBody(fields.ReadInt());
}

void CSession::OpenSoundWindowForChat() {}

void CSession::OpenSoundDialog(bool) {}
void CSession::CloseSoundDialog() {}
bool CSession::SoundDialogInMessageMode() const { return false; }
void CSession::PlayStoredSound(const std::string&) {}
