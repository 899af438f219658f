#pragma once
// The ten whiteboard slots' record and states: the one place they are declared.
#include <cstdint>
#include <string>

// States of a whiteboard slot: free, viewing a received attachment, a draft for the message
// being composed, and (slot 0 only) the whiteboard shared in the running chat.
enum WbSlotState : std::int32_t {
    WB_SLOT_FREE = 0,
    WB_SLOT_VIEW = 1,
    WB_SLOT_DRAFT = 2,
    WB_SLOT_CHAT = 3,
};

// The name of a slot without a whiteboard of its own (and slot 0's for the whole run).
inline constexpr char kWbFreeSlotName[] = "Not Created Yet";

struct WhiteboardSlot {
    std::int32_t state = WB_SLOT_FREE;
    std::string text = kWbFreeSlotName;
};
inline constexpr int kWhiteboardSlots = 10;
