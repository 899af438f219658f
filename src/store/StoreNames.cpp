// Store-name rules every feature shares.
#include "store/StoreNames.h"
#include "store/TempStore.h"

#include <filesystem>

bool ReservedStoreName(std::string_view name) {
    return name == "whiteboard.bmp" || name == "whiteboard_received.bmp" ||
           name == "incoming file" || name == "tp_stream_file" || name == "throwaway.au.gsm" ||
           // received chat files wait under "incoming file N" until saved or
           // discarded; a file being sent in a chat is read from "outgoing file N"
           name.rfind("incoming file ", 0) == 0 || name.rfind("outgoing file ", 0) == 0;
}

bool StoreHas(std::string_view name) {
    auto path = StorePath(name);
    std::error_code ec;
    return path && std::filesystem::exists(*path, ec);
}
