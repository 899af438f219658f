// Which store files are still needed: the names the client keeps for
// itself, a chat's or the draft's sounds, and whatever a feature's windows
// list (each such feature registers with the core; the message windows do).
#include "messages/MessageFormat.h"
#include "messages/MessageOps.h"
#include "session/CSession.h"
#include "store/StoreNames.h"

using namespace messages;

// The store file of a listed attachment is still needed: a file attached
// under the same name goes to a derived name instead of replacing it.
bool CSession::StoreNameInUse(const std::string& name) const {
    if (ReservedStoreName(name))
        return true;
    if (EndsWith(name, kSoundSuffix) && ListsSound(name.substr(0, name.size() - kSoundSuffix.size())))
        return true;
    return StoreNameListed(name);
}
