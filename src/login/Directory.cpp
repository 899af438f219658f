// The users and groups directory.
#include "session/CSession.h"

void CSession::OnDirectoryReset(const WireMessage&) {}
void CSession::OnDirectoryAdd(const WireMessage&) {}
void CSession::OnDirectoryUpdate(const WireMessage&) {}
void CSession::OnDirectoryRemove(const WireMessage&) {}
void CSession::OnConnectButton(int) {}
void CSession::OnJoinButton(int) {}
void CSession::ResetIndividualsList() {}
void CSession::ResetGroupsList() {}
