// Store names from the network: StorePath must never leave the store.
#include "store/TempStore.h"

#include <cstdlib>
#include <string_view>

// A name that StorePath refuses ends the run early. A path it returns must be the store directory,
// a slash and one plain file name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool made = [] {
        g_tempStoreDir = "/tmp/vestrel-fuzz-store";
        return true;
    }();
    (void)made;
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    auto path = StorePath(name);
    if (!path)
        return 0;
    const std::string prefix = g_tempStoreDir + "/";
    const std::string_view rest = std::string_view(*path).substr(prefix.size());
    // A zero byte in the name fails too, because C file calls would stop at it and open another
    // name.
    if (path->compare(0, prefix.size(), prefix) != 0 || rest.empty() || rest == "." ||
        rest == ".." || rest.find('/') != std::string_view::npos ||
        rest.find('\0') != std::string_view::npos)
        std::abort();
    return 0;
}
