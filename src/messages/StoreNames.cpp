// Store-name rules of stored messages: which store files are still needed
// (listed in a window or kept by another feature), and the conversions
// between list entries and store names.
#include "messages/ComposeDlg.h"
#include "messages/MessageFormat.h"
#include "messages/MessageOps.h"
#include "messages/ReadMsgDlg.h"
#include "messages/TempStore.h"
#include "sound/Sound.h"

#include <filesystem>

namespace messages {
bool ReservedStoreName(const std::string& name) {
    return name == "whiteboard.bmp" || name == "whiteboard_received.bmp" ||
           name == "incoming file" || name == "tp_stream_file" || name == "throwaway.au.gsm" ||
           // received chat files wait under "incoming file N" until saved or discarded
           name.rfind("incoming file ", 0) == 0;
}

bool StoreHas(const std::string& name) {
    auto path = StorePath(name);
    std::error_code ec;
    return path && std::filesystem::exists(*path, ec);
}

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
