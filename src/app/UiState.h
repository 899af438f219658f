#pragma once
// The login states of a session, as the controller keeps them and the main
// window shows them (what is enabled, which page is up). Below every window.
#include <cstdint>

enum SessionState : std::int32_t {
    STATE_CLASS_LIST = 2,
    STATE_LOGGED_OUT = 3,
    STATE_LOGGED_IN = 4,
    STATE_IN_CHAT = 5,
};
// Not a state: the display shown before the first class list has arrived.
inline constexpr std::int32_t UI_STARTUP = 1;
