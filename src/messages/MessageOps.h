#pragma once
// What the stored-message flows (list, reading, replying, composing and
// sending) share: the message whiteboard slots, the kinds in wire order and
// the conversions between list texts and store names.
#include "messages/Messages.h"
#include "net/Opcodes.h"
#include "net/WireProtocol.h"
#include "session/SessionCore.h"
#include "store/StoreNames.h"
#include "whiteboard/WbSlot.h"

#include <QString>
#include <string>
#include <string_view>

namespace messages {
inline constexpr int kFirstMessageSlot = 1;
inline constexpr int kLastMessageSlot = 9;

inline constexpr AttachmentKind kKinds[3] = {ATTACH_WHITEBOARD, ATTACH_SOUND, ATTACH_FILE};

inline bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}
// A list entry (store name as shown) in file-system form, and back.
inline std::string FsName(const QString& listed) {
    return listed.toUtf8().toStdString();
}
inline QString FromFs(std::string_view name) {
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}
} // namespace messages
