// Writing and reading a full-screen whiteboard as a 24-bit bitmap, beside a plain memcpy of the
// same number of pixel bytes in the same run. Prints "name: value" lines, the ratio last.
#include "support/BmpWrite.h"
#include "whiteboard/BmpFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Sorts the timings and takes the one at index runs / 2: for 31 runs that is index 15, the true
// median, so a few slow runs don't shift it. `runs` must be at least 1, since ms[0] of an empty
// vector doesn't exist.
template <typename F> double MedianMs(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main() {
    constexpr int kWidth = 1920, kHeight = 1080, kRuns = 31;
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < kWidth; ++x)
            row[x] = qRgb(x & 0xFF, y & 0xFF, (x * y) & 0xFF);
    }

    QByteArray file = EncodeBitmap(picture, 32);
    // The first 54 bytes are left out, so the memcpy below moves only as much as the pixel data.
    const std::size_t pixelBytes = static_cast<std::size_t>(file.size()) - 54;
    // Each timed body adds something it computed to this sum, which is printed as the checksum, so
    // the optimizer can't drop the work as unused.
    unsigned sink = 0;
    // The program's encoder, as the whiteboard writes its files.
    const double writeMs = MedianMs(kRuns, [&] {
        const auto blocks = EncodeBitmapBlocks(picture, 32);
        // An encode that yields nothing adds 0 and is still timed.
        sink += blocks ? static_cast<unsigned char>(blocks->pixels[blocks->pixels.size() / 2]) : 0;
    });
    const double readMs = MedianMs(kRuns, [&] {
        const auto img = DecodeBitmap(file);
        sink += img ? img->pixel(kWidth / 2, kHeight / 2) : 0;
    });
    std::vector<char> from(pixelBytes, 1), to(pixelBytes, 0);
    const double copyMs = MedianMs(kRuns, [&] {
        std::memcpy(to.data(), from.data(), pixelBytes);
        // Changes the source from the last copy's result, so that no memcpy can be skipped as a
        // repeat; the modulo keeps the index in range.
        from[sink % pixelBytes] = static_cast<char>(to[pixelBytes / 3] + 1);
    });

    std::printf("picture: %dx%d\n", kWidth, kHeight);
    std::printf("pixel_bytes: %zu\n", pixelBytes);
    std::printf("bmp_write_ms: %.3f\n", writeMs);
    std::printf("bmp_read_ms: %.3f\n", readMs);
    std::printf("memcpy_ms: %.3f\n", copyMs);
    std::printf("checksum: %u\n", sink);
    std::printf("write_to_memcpy: %.2f\n", writeMs / copyMs);
    std::printf("read_to_memcpy: %.2f\n", readMs / copyMs);
    std::printf("ratio_write_plus_read_to_memcpy: %.2f\n", (writeMs + readMs) / copyMs);
    return 0;
}
