// Chat and group requests and the lifecycle of a chat session.
#include "session/CSession.h"

void CSession::RequestChat(const QString&) {}
void CSession::RequestGroupJoin(std::int32_t) {}
void CSession::CreateGroup() {}
void CSession::Disconnect() {}
void CSession::OnChatRequest(const WireMessage&) {}
void CSession::OnChatAccept(const WireMessage&) {}
void CSession::OnChatRefuse(const WireMessage&) {}
void CSession::OnGroupRequest(const WireMessage&) {}
void CSession::OnGroupAccept(const WireMessage&) {}
void CSession::OnGroupRefuse(const WireMessage&) {}
void CSession::OnDisconnect(const WireMessage&) {}
