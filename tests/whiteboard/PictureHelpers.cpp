// Pictures and pixel comparison shared by the bitmap tests.
#include "PictureHelpers.h"

#include <random>

// Builds repeatable test pictures and compares pictures by colour. The generators derive each
// pixel from the seed or its coordinates alone, so equal arguments give equal pictures on every
// run; the comparers leave alpha out.
QImage Noise(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y, 0xFF000000u | (rng() & 0xFFFFFFu));
    return img;
}

int CountColor(const QImage& img, QRgb rgb) {
    int n = 0;
    // Alpha is forced to opaque on both sides, so 0x00FF0000 and 0xFFFF0000 count as the same red.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += (img.pixel(x, y) | 0xFF000000u) == (rgb | 0xFF000000u) ? 1 : 0;
    return n;
}

::testing::AssertionResult SamePixels(const QImage& a, const QImage& b) {
    // Sizes must match first: the loops below use a's bounds to read b as well.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "size " << a.width() << "x" << a.height() << " vs "
                                             << b.width() << "x" << b.height();
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << "," << y << ") " << std::hex << a.pixel(x, y) << " vs "
                       << b.pixel(x, y);
    return ::testing::AssertionSuccess();
}

QImage Stripes(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    // The mask wraps each channel: red goes from 222 at x = 6 to 259 & 255 = 3 at x = 7.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 37) & 255, (y * 11) & 255, ((x + y) * 5) & 255));
    return img;
}
