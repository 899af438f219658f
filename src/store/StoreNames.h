#pragma once
// Store-name rules every feature shares: the names the client keeps for its
// own files while it runs, and whether the store holds a name. Pure code.
#include <string_view>

// Store files the client keeps for its features while it runs (the
// whiteboard's pictures, the TextPad's stream, chat files on their way in or
// out); a name that arrives from the network never takes one of them.
bool ReservedStoreName(std::string_view name);
// True when the store holds a file of that name.
bool StoreHas(std::string_view name);
