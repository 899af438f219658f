// Course pages and shared web addresses.
#include "session/CSession.h"

void CSession::OnUrlList(const WireMessage&) {}
void CSession::OnUrlEntry(const WireMessage&) {}
void CSession::OnUrlListEnd(const WireMessage&) {}
void CSession::OnShowUrl(const WireMessage&) {}
void CSession::ViewContent(int) {}
void CSession::ShareUrl() {}
