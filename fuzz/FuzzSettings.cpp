// The settings file "qln.ini", written from the input and read back.
#include "FuzzCommon.h"
#include "app/Settings.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool inDir = ::chdir(FuzzDir().c_str()) == 0;
    if (!inDir)
        std::abort();
    WriteInput(kSettingsFile, data, size);
    ServerSettings settings;
    if (ReadSettings(settings)) {
        // What was read can be written and read back the same.
        if (!WriteSettings(settings.host, settings.port))
            return 0;
        ServerSettings again;
        if (!ReadSettings(again) || again.host != settings.host || again.port != settings.port)
            std::abort();
    }
    return 0;
}
