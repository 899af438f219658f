// The server's configuration parser on arbitrary INI text, and the name rule
// on every line of it. Nothing may crash or read outside the text.
#include "server/Config.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ServerConfig cfg;
    std::string error;
    (void)ParseConfigText(text, "/nonexistent-base", cfg, error);
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        (void)ValidName(text.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
