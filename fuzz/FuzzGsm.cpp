// GSM 06.10 frames from a ".au.gsm": the decoder on memory and the file reader
// that turns them into a Sun audio file.
#include "FuzzCommon.h"
#include "sound/SoundConvert.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::int16_t> samples;
    const GsmDecodeStats stats = GsmDecode(data, size, samples);
    if (stats.frames != size / kGsmFrameBytes || stats.badFrames > stats.frames ||
        stats.trailing != size % kGsmFrameBytes ||
        samples.size() != stats.frames * kGsmFrameSamples)
        std::abort();
    static const std::string gsm = FuzzDir() + "/input.au.gsm";
    static const std::string au = FuzzDir() + "/output.au";
    WriteInput(gsm, data, size);
    (void)toast2au(gsm, au);
    ::unlink(au.c_str());
    return 0;
}
