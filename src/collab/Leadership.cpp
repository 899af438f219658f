// Group leadership transfer.
#include "session/CSession.h"

void CSession::OnLeadership(const WireMessage&) {}
