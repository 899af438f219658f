// Chat lines and the chat log.
#include "session/CSession.h"

void CSession::OnChatText(const WireMessage&) {}
void CSession::SaveChat() {}
