// The bitmap reader on memory and through its file-reading wrapper; what it
// reads is written back and must read again.
#include "FuzzCommon.h"
#include "support/BmpWrite.h"
#include "whiteboard/BmpFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    auto picture = DecodeBitmap(bytes, size);
    static const std::string path = FuzzDir() + "/input.bmp";
    WriteInput(path, data, size);
    (void)ReadBitmapFile(path);
    if (picture && !picture->isNull()) {
        const QByteArray again = EncodeBitmap(*picture, 24);
        if (!again.isEmpty() && !DecodeBitmap(again))
            std::abort(); // what was written here must read back
    }
    return 0;
}
