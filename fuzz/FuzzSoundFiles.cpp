// The WAV and Sun audio readers of the sound chain and the player's WAV
// reader: the input's first byte picks the reader, the rest is the file.
#include "FuzzCommon.h"
#include "sound/SoundConvert.h"
#include "sound/WavFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const std::string in = FuzzDir() + "/input";
    static const std::string out = FuzzDir() + "/output";
    WriteInput(in, data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        (void)soxconv(in, out); // WAV in
        break;
    case 1:
        (void)soxAu2Wav(in, out); // Sun audio in
        break;
    case 2:
        (void)toast2gsm(in); // Sun audio in, GSM out
        ::unlink((in + ".gsm").c_str());
        break;
    default:
        (void)ReadWavFile(in, 1 << 20); // what playback reads
        break;
    }
    ::unlink(out.c_str());
    return 0;
}
