#pragma once
// The kind code of a stored message's attachment, as the wire carries it.
#include <cstdint>

enum AttachmentKind : std::int32_t {
    ATTACH_WHITEBOARD = 1,
    ATTACH_SOUND = 2,
    ATTACH_FILE = 3,
};
