#pragma once
// The Record Sound window's modes, as CSound::m_soundDialogMode holds them.
#include <cstdint>

inline constexpr std::int32_t SOUND_DIALOG_CLOSED = 0;
inline constexpr std::int32_t SOUND_DIALOG_MESSAGE = 1; // opened from the compose window
inline constexpr std::int32_t SOUND_DIALOG_CHAT = 2;    // opened from the Chat page
