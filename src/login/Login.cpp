// Class list, login, logout and quit.
#include "session/CSession.h"

void CSession::OnLoginButton(const std::optional<QString>&, const QString&, const QString&) {}
void CSession::Login(const QString&, const QString&, const QString&) {}

void CSession::Logout() {}

void CSession::ReloadClassList() {}

void CSession::Quit() {
    Logout();
    RequestQuit();
}

void CSession::OnClassList(const WireMessage&) {}
void CSession::OnClassEntry(const WireMessage&) {}
void CSession::OnLoggedOut(const WireMessage&) {}
void CSession::OnLoginFailed(const WireMessage&) {}
void CSession::OnMemberList(const WireMessage&) {}
void CSession::OnMemberEntry(const WireMessage&) {}
void CSession::OnLoginDone(const WireMessage&) {}
