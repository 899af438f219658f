// Which store files are still needed (kept by a feature, or listed in a
// message window), and the conversions between list entries and store names.
#include "messages/ComposeDlg.h"
#include "messages/MessageFormat.h"
#include "messages/MessageOps.h"
#include "messages/ReadMsgDlg.h"
#include "sound/Sound.h"
#include "store/StoreNames.h"

namespace messages {
bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string FsName(const QString& listed) {
    return listed.toUtf8().toStdString();
}

QString FromFs(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}
} // namespace messages

using namespace messages;

// The store file of a listed attachment is still needed: a file attached
// under the same name goes to a derived name instead of replacing it.
bool CSession::StoreNameInUse(const std::string& name) const {
    if (ReservedStoreName(name))
        return true;
    if (EndsWith(name, kSoundSuffix)) {
        const std::string sound = name.substr(0, name.size() - kSoundSuffix.size());
        if (Sound().ListsChatSound(sound) || m_draftAttachments.Contains(sound))
            return true;
    }
    if (m_readDlg && m_readDlg->Exists())
        for (AttachmentKind k : kKinds)
            for (const std::string& n : m_readDlg->StoreNames(k))
                if (n == name || (k == ATTACH_SOUND && n + std::string(kSoundSuffix) == name))
                    return true;
    if (ComposeWindowOpen())
        for (AttachmentKind k : kKinds)
            for (int i = 0;; ++i) {
                auto e = m_composeDlg->EntryStoreName(k, i);
                if (!e)
                    break;
                const std::string& fs = *e;
                if (fs == name || (k == ATTACH_SOUND && fs + std::string(kSoundSuffix) == name))
                    return true;
            }
    return false;
}
