#pragma once
// What the server reads from a frame: its text's fields, the store names it
// carries, and which kind of frame it is.
#include <cstdint>
#include <string>
#include <vector>

// Every field of a frame's text ("a\nb\n" is {"a", "b"}).
std::vector<std::string> Fields(const std::string& text);
// Field i, or "" when the text has fewer.
std::string Field(const std::vector<std::string>& f, std::size_t i);
// A name a client may file a body under: no path, no control character.
bool ValidStoreName(const std::string& n);

// Frames relayed to the sender's chat or group as they came; frames that
// announce a body; the TextPad's frames; and all frames whose effect goes to
// every participant of the sender's session (those three kinds).
bool IsRelayFrame(std::uint8_t op);
bool IsBodyFrame(std::uint8_t op);
bool IsTextPadFrame(std::uint8_t op);
bool FansOutToSession(std::uint8_t op);
// Frames that make the server tell the whole class something, or touch the
// message store: they have an allowance of their own.
bool IsClassWide(std::uint8_t op);
