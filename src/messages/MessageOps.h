#pragma once
// What the stored-message flows (list, reading, replying, composing, sending
// and the store-name rules) share: the message whiteboard slots, the kinds in
// wire order and the conversions between list texts and store names.
#include "session/CSession.h"
#include "store/StoreNames.h"

#include <QString>
#include <string>
#include <string_view>

namespace messages {
inline constexpr int kFirstMessageSlot = 1;
inline constexpr int kLastMessageSlot = 9;

inline constexpr AttachmentKind kKinds[3] = {ATTACH_WHITEBOARD, ATTACH_SOUND, ATTACH_FILE};

bool EndsWith(std::string_view text, std::string_view tail);
// A list entry (store name as shown) in file-system form, and back.
std::string FsName(const QString& listed);
QString FromFs(std::string_view name);
} // namespace messages
