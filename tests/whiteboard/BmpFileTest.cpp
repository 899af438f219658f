// The bitmap writer's exact layout, the reader's formats, and its refusal of files that lie
// about themselves. Fixtures are built in code, byte by byte where the layout is the point.
#include "support/BmpWrite.h"
#include "whiteboard/BmpFile.h"
#include "PictureHelpers.h"

#include <QColor>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

std::uint32_t Le16(const QByteArray& b, int at) {
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}
std::uint32_t Le32(const QByteArray& b, int at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}
void SetLe16(QByteArray& b, int at, std::uint32_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}
void SetLe32(QByteArray& b, int at, std::uint32_t v) {
    SetLe16(b, at, v & 0xFFFF);
    SetLe16(b, at + 2, v >> 16);
}

// A picture using exactly `colours` different colours (at most 256 in a 16x16 repeat).
QImage Picture(int width, int height, int colours) {
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int i = (x * 7 + y * 13) % colours;
            img.setPixel(x, y, qRgb((i * 37) & 0xFF, (i * 91 + 17) & 0xFF, (i * 53 + 200) & 0xFF));
        }
    return img;
}

// A hand-made bitmap file: the writer cannot produce most of what the reader must accept.
struct Fixture {
    std::uint32_t headerSize = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
    std::vector<std::uint32_t> masks = {}; // red, green, blue, written after or in the header
    std::vector<QRgb> table = {};
    QByteArray pixels = {};

    QByteArray Build() const {
        QByteArray info(static_cast<int>(headerSize), '\0');
        SetLe32(info, 0, headerSize);
        if (headerSize == 12) {
            SetLe16(info, 4, static_cast<std::uint32_t>(width));
            SetLe16(info, 6, static_cast<std::uint32_t>(height));
            SetLe16(info, 8, 1);
            SetLe16(info, 10, bits);
        } else {
            SetLe32(info, 4, static_cast<std::uint32_t>(width));
            SetLe32(info, 8, static_cast<std::uint32_t>(height));
            SetLe16(info, 12, 1);
            SetLe16(info, 14, bits);
            SetLe32(info, 16, compression);
            SetLe32(info, 20, static_cast<std::uint32_t>(pixels.size()));
            SetLe32(info, 32, coloursUsed);
        }
        QByteArray extra;
        for (std::size_t i = 0; i < masks.size(); ++i) {
            if (headerSize >= 52)
                SetLe32(info, 40 + 4 * static_cast<int>(i), masks[i]);
            else {
                extra.append(4, '\0');
                SetLe32(extra, extra.size() - 4, masks[i]);
            }
        }
        for (QRgb c : table) {
            extra.append(static_cast<char>(qBlue(c)));
            extra.append(static_cast<char>(qGreen(c)));
            extra.append(static_cast<char>(qRed(c)));
            if (headerSize != 12)
                extra.append('\0');
        }
        QByteArray file(14, '\0');
        file[0] = 'B';
        file[1] = 'M';
        file.append(info).append(extra);
        SetLe32(file, 10, static_cast<std::uint32_t>(file.size()));
        file.append(pixels);
        SetLe32(file, 2, static_cast<std::uint32_t>(file.size()));
        return file;
    }
};

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

const QRgb kRed = qRgb(255, 0, 0), kGreen = qRgb(0, 255, 0), kBlue = qRgb(0, 0, 255),
           kWhite = qRgb(255, 255, 255), kBlack = qRgb(0, 0, 0);

TEST(BitmapFileDepth, FollowsTheDisplayDepth) {
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1},  {2, 4},   {3, 4},   {4, 4},   {5, 8},
                                         {8, 8}, {9, 24}, {15, 24}, {16, 24}, {24, 24}, {32, 24}};
    for (auto [display, file] : cases)
        EXPECT_EQ(BitmapFileDepth(display), file) << "display depth " << display;
}

// The first 54 bytes of every file the writer makes, field by field from the layout table.
struct HeaderCase {
    int sourceDepth;
    int bits;
    int infoSize;
};

class BmpWriterHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(BmpWriterHeader, EveryFieldAsTheTableSays) {
    const HeaderCase c = GetParam();
    const int width = 5, height = 3;
    const QByteArray file = EncodeBitmap(Picture(width, height, 2), c.sourceDepth);
    const int stride = ((c.bits * width + 31) / 32) * 4;
    const int imageSize = stride * height;
    ASSERT_EQ(file.size(), 14 + c.infoSize + imageSize);

    QByteArray expected(54, '\0');
    expected[0] = 'B';
    expected[1] = 'M';
    SetLe32(expected, 2, static_cast<std::uint32_t>(14 + c.infoSize + imageSize));
    SetLe32(expected, 10, static_cast<std::uint32_t>(14 + c.infoSize));
    SetLe32(expected, 14, 40);
    SetLe32(expected, 18, width);
    SetLe32(expected, 22, height);
    SetLe16(expected, 26, 1);
    SetLe16(expected, 28, static_cast<std::uint32_t>(c.bits));
    SetLe32(expected, 34, static_cast<std::uint32_t>(imageSize));
    // compression, resolutions, colours used and important colours: all zero
    EXPECT_EQ(file.left(54).toHex(' '), expected.toHex(' '));

    auto blocks = EncodeBitmapBlocks(Picture(width, height, 2), c.sourceDepth);
    ASSERT_TRUE(blocks);
    EXPECT_EQ(blocks->fileHeader.size(), 14);
    EXPECT_EQ(blocks->info.size(), c.infoSize);
    EXPECT_EQ(blocks->pixels.size(), imageSize);
}

INSTANTIATE_TEST_SUITE_P(Depths, BmpWriterHeader,
                         ::testing::Values(HeaderCase{32, 24, 40}, HeaderCase{16, 24, 40},
                                           HeaderCase{24, 24, 40}, HeaderCase{8, 8, 1064},
                                           HeaderCase{4, 4, 104}, HeaderCase{1, 1, 48}));

TEST(BmpWriter, WidthOneHasRowsOfFourBytesBottomRowFirst) {
    QImage img(1, 3, QImage::Format_RGB32);
    img.setPixel(0, 0, qRgb(0x11, 0x22, 0x33)); // top
    img.setPixel(0, 1, qRgb(0x44, 0x55, 0x66));
    img.setPixel(0, 2, qRgb(0x77, 0x88, 0x99)); // bottom
    const QByteArray file = EncodeBitmap(img, 32);
    ASSERT_EQ(file.size(), 54 + 12);
    EXPECT_EQ(Le32(file, 34), 12u);
    // blue, green, red, one filler byte; the bottom row comes first
    EXPECT_EQ(file.mid(54).toHex(' '),
              Bytes({0x99, 0x88, 0x77, 0, 0x66, 0x55, 0x44, 0, 0x33, 0x22, 0x11, 0}).toHex(' '));
}

TEST(BmpWriter, EightBitTableHoldsThePictureColoursAndZeroesTheRest) {
    QImage img(3, 1, QImage::Format_RGB32);
    img.setPixel(0, 0, kRed);
    img.setPixel(1, 0, kGreen);
    img.setPixel(2, 0, kRed);
    const QByteArray file = EncodeBitmap(img, 8);
    ASSERT_EQ(file.size(), 1078 + 4);
    const QByteArray table = file.mid(54, 1024);
    auto entryOf = [&](const QByteArray& bgr0) {
        for (int i = 0; i < 256; ++i)
            if (table.mid(4 * i, 4) == bgr0)
                return i;
        return -1;
    };
    const int red = entryOf(Bytes({0, 0, 255, 0}));
    const int green = entryOf(Bytes({0, 255, 0, 0}));
    ASSERT_GE(red, 0);
    ASSERT_GE(green, 0);
    EXPECT_EQ(table.mid(8), QByteArray(1016, '\0'));
    EXPECT_EQ(file.mid(1078).toHex(' '), Bytes({red, green, red, 0}).toHex(' '));
}

TEST(BmpWriter, RefusesAnEmptyPicture) {
    EXPECT_FALSE(EncodeBitmapBlocks(QImage(), 32));
    EXPECT_TRUE(EncodeBitmap(QImage(0, 0, QImage::Format_RGB32), 8).isEmpty());
}

// Widths 1 to 9 meet every padding and every partial byte of 1 and 4 bits per pixel.
TEST(BmpRoundTrip, PicturesThatFitTheDepthComeBackExactly) {
    const std::pair<int, int> depths[] = {{1, 2}, {4, 16}, {8, 256}, {32, 0}};
    for (auto [sourceDepth, colours] : depths)
        for (int width = 1; width <= 9; ++width)
            for (int height : {1, 2, 17}) {
                const QImage img = colours ? Picture(width, height, colours)
                                           : Noise(width, height, static_cast<unsigned>(width));
                const auto back = DecodeBitmap(EncodeBitmap(img, sourceDepth));
                ASSERT_TRUE(back) << sourceDepth << " " << width << "x" << height;
                EXPECT_TRUE(SamePixels(*back, img)) << sourceDepth << " " << width << "x" << height;
            }
}

TEST(BmpRoundTrip, TooManyColoursFallBackToTheFixedTables) {
    const QImage img = Noise(40, 30, 7);
    const auto mono = DecodeBitmap(EncodeBitmap(img, 1));
    ASSERT_TRUE(mono);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_TRUE(mono->pixel(x, y) == kBlack || mono->pixel(x, y) == kWhite);
    const auto vga = DecodeBitmap(EncodeBitmap(img, 4));
    ASSERT_TRUE(vga);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const QColor c(vga->pixel(x, y));
            for (int v : {c.red(), c.green(), c.blue()})
                ASSERT_TRUE(v == 0 || v == 0x80 || v == 0xC0 || v == 0xFF) << v;
        }
    const auto eight = DecodeBitmap(EncodeBitmap(img, 8));
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->size(), img.size());
}

// Formats the writer never makes but other programs do.
struct ReadCase {
    const char* name;
    Fixture fixture;
    QImage expected;
};

QImage Row(std::initializer_list<QRgb> top, std::initializer_list<QRgb> bottom = {}) {
    const int height = bottom.size() ? 2 : 1;
    QImage img(static_cast<int>(top.size()), height, QImage::Format_RGB32);
    int x = 0;
    for (QRgb c : top)
        img.setPixel(x++, 0, c);
    x = 0;
    for (QRgb c : bottom)
        img.setPixel(x++, 1, c);
    return img;
}

// A colour table of `n` entries: `first`, then black.
std::vector<QRgb> Table(std::vector<QRgb> first, std::size_t n) {
    first.resize(n, kBlack);
    return first;
}

std::vector<ReadCase> ReadCases() {
    const QRgb grey = qRgb(0x80, 0x80, 0x80);
    const std::vector<std::uint32_t> redLow = {0x000000FF, 0x0000FF00, 0x00FF0000};
    // One case a row: its name, the file's fields, then what it shows.
    // clang-format off
    return {
        // 24 bits, top-down: first row in the file is the top
        {"24 top-down", {.width = 2, .height = -2,
          .pixels = Bytes({0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0})},
         Row({kRed, kGreen}, {kBlue, kWhite})},
        // 32 bits, no compression: blue, green, red, unused
        {"32 rgb", {.width = 2, .height = 1, .bits = 32,
          .pixels = Bytes({0, 0, 255, 7, 255, 0, 0, 9})}, Row({kRed, kBlue})},
        // 32 bits, bit fields after a 40-byte header, red in the low byte
        {"32 bitfields v1", {.width = 2, .height = 1, .bits = 32, .compression = 3, .masks = redLow,
          .pixels = Bytes({255, 0, 0, 0, 0, 0, 255, 0})}, Row({kRed, kBlue})},
        // the same with the masks inside a 124-byte header
        {"32 bitfields v5", {.headerSize = 124, .width = 2, .height = 1, .bits = 32,
          .compression = 3, .masks = redLow, .pixels = Bytes({255, 0, 0, 0, 0, 0, 255, 0})},
         Row({kRed, kBlue})},
        // 16 bits, no compression: 5-5-5, padded row
        {"16 555", {.width = 1, .height = 1, .bits = 16, .pixels = Bytes({0x00, 0x7C, 0, 0})},
         Row({kRed})},
        // 16 bits, 5-6-5 bit fields
        {"16 565", {.width = 2, .height = 1, .bits = 16, .compression = 3,
          .masks = {0xF800, 0x07E0, 0x001F}, .pixels = Bytes({0xE0, 0x07, 0x1F, 0x00})},
         Row({kGreen, kBlue})},
        // OS/2 core header, 8 bits, 3-byte table entries
        {"core 8", {.headerSize = 12, .width = 3, .height = 1, .bits = 8,
          .table = Table({kBlack, kRed, grey}, 256), .pixels = Bytes({2, 1, 0, 0})},
         Row({grey, kRed, kBlack})},
        // 4 bits with only 3 table entries declared; index 15 is outside: black
        {"4 short table", {.width = 4, .height = 1, .bits = 4, .coloursUsed = 3,
          .table = {kWhite, kRed, kBlue}, .pixels = Bytes({0x12, 0x0F, 0, 0})},
         Row({kRed, kBlue, kWhite, kBlack})},
        // 8-bit run-length coding: a run, a row end, a literal run, a move, the end;
        // bottom row: 4 x red; top row: literal green, red, green; then end
        {"rle8", {.width = 4, .height = 2, .bits = 8, .compression = 1, .coloursUsed = 3,
          .table = {kBlack, kRed, kGreen}, .pixels = Bytes({4, 1, 0, 0, 0, 3, 2, 1, 2, 0, 0, 1})},
         Row({kGreen, kRed, kGreen, kBlack}, {kRed, kRed, kRed, kRed})},
        // 8-bit run-length coding with a move: skipped pixels stay black;
        // bottom row: 1 x white, move right 1 and up 1, 1 x white, end
        {"rle8 delta", {.width = 3, .height = 2, .bits = 8, .compression = 1, .coloursUsed = 2,
          .table = {kBlack, kWhite}, .pixels = Bytes({1, 1, 0, 2, 1, 1, 1, 1, 0, 1})},
         Row({kBlack, kBlack, kWhite}, {kWhite, kBlack, kBlack})},
        // 4-bit run-length coding: alternating run, then a literal of 3
        {"rle4", {.width = 5, .height = 1, .bits = 4, .compression = 2, .coloursUsed = 3,
          .table = {kBlack, kRed, kBlue}, .pixels = Bytes({2, 0x12, 0, 3, 0x21, 0x20, 0, 1})},
         Row({kRed, kBlue, kBlue, kRed, kBlue})},
        // a run longer than the row is cut at its end
        {"rle8 overlong run", {.width = 2, .height = 1, .bits = 8, .compression = 1,
          .coloursUsed = 2, .table = {kBlack, kRed}, .pixels = Bytes({200, 1, 0, 1})},
         Row({kRed, kRed})},
    };
    // clang-format on
}

TEST(BmpReader, ReadsTheFormatsOtherProgramsWrite) {
    for (const ReadCase& c : ReadCases()) {
        const auto img = DecodeBitmap(c.fixture.Build());
        ASSERT_TRUE(img) << c.name;
        EXPECT_EQ(img->format(), QImage::Format_RGB32) << c.name;
        EXPECT_TRUE(SamePixels(*img, c.expected)) << c.name;
    }
}

// One good file, spoiled one way per case.
struct BadCase {
    const char* name;
    std::function<void(QByteArray&)> spoil;
};

TEST(BmpReader, RefusesFilesThatLie) {
    const QByteArray good24 = EncodeBitmap(Picture(3, 2, 5), 32);
    const QByteArray good8 = EncodeBitmap(Picture(3, 2, 5), 8);
    ASSERT_TRUE(DecodeBitmap(good24));
    ASSERT_TRUE(DecodeBitmap(good8));
    auto fixSize = [](QByteArray& b) { SetLe32(b, 2, static_cast<std::uint32_t>(b.size())); };
    const std::pair<const QByteArray*, BadCase> cases[] = {
        {&good24, {"size field 0", [](QByteArray& b) { SetLe32(b, 2, 0); }}},
        {&good24, {"size field one more", [](QByteArray& b) { SetLe32(b, 2, Le32(b, 2) + 1); }}},
        {&good24, {"size field one less", [](QByteArray& b) { SetLe32(b, 2, Le32(b, 2) - 1); }}},
        {&good24, {"one byte more than the size field", [](QByteArray& b) { b.append('\0'); }}},
        {&good24, {"no BM", [](QByteArray& b) { b[1] = 'A'; }}},
        {&good24, {"lower-case bm", [](QByteArray& b) { b[0] = 'b', b[1] = 'm'; }}},
        {&good24, {"4-byte file", [](QByteArray& b) { b = b.left(4); }}},
        {&good24, {"header only", [&](QByteArray& b) { b = b.left(54), fixSize(b); }}},
        {&good24, {"empty", [](QByteArray& b) { b.clear(); }}},
        {&good24, {"pixels cut short", [&](QByteArray& b) { b.chop(1), fixSize(b); }}},
        {&good24, {"pixel offset past the end", [](QByteArray& b) { SetLe32(b, 10, 0x7FFFFFF0); }}},
        {&good24, {"pixel offset one too far", [](QByteArray& b) { SetLe32(b, 10, 55); }}},
        {&good24, {"pixel offset inside the header", [](QByteArray& b) { SetLe32(b, 10, 20); }}},
        {&good24, {"header size past the end", [](QByteArray& b) { SetLe32(b, 14, 0xFFFFFFF0); }}},
        {&good24, {"unknown header size", [](QByteArray& b) { SetLe32(b, 14, 41); }}},
        {&good24, {"width 0", [](QByteArray& b) { SetLe32(b, 18, 0); }}},
        {&good24, {"width negative", [](QByteArray& b) { SetLe32(b, 18, 0xFFFFFFFD); }}},
        {&good24, {"height 0", [](QByteArray& b) { SetLe32(b, 22, 0); }}},
        {&good24, {"height most negative", [](QByteArray& b) { SetLe32(b, 22, 0x80000000); }}},
        {&good24,
         {"width x height overflows 32 bits",
          [](QByteArray& b) { SetLe32(b, 18, 0x7FFFFFFF), SetLe32(b, 22, 0x7FFFFFFF); }}},
        {&good24,
         {"width x height x 3 wraps to a small size",
          [](QByteArray& b) { SetLe32(b, 18, 0x55555556), SetLe32(b, 22, 1); }}},
        {&good24, {"bits per pixel 7", [](QByteArray& b) { SetLe16(b, 28, 7); }}},
        {&good24, {"bits per pixel 0", [](QByteArray& b) { SetLe16(b, 28, 0); }}},
        {&good24, {"unknown compression", [](QByteArray& b) { SetLe32(b, 30, 9); }}},
        {&good24, {"JPEG inside", [](QByteArray& b) { SetLe32(b, 30, 4); }}},
        {&good24, {"bit fields at 24 bits", [](QByteArray& b) { SetLe32(b, 30, 3); }}},
        {&good24, {"run-length coding at 24 bits", [](QByteArray& b) { SetLe32(b, 30, 1); }}},
        {&good8,
         {"colour table past the end",
          [&](QByteArray& b) {
              // keep 2 of the 256 entries and the pixels: the table runs off the end
              b = b.left(54 + 8) + b.mid(1078), SetLe32(b, 10, 62), fixSize(b);
          }}},
        {&good8,
         {"run-length coded top-down",
          [](QByteArray& b) {
              SetLe32(b, 30, 1), SetLe32(b, 22, static_cast<std::uint32_t>(-2));
          }}},
    };
    for (const auto& [good, c] : cases) {
        QByteArray bad = *good;
        c.spoil(bad);
        EXPECT_FALSE(DecodeBitmap(bad)) << c.name;
    }
}

TEST(BmpReader, ColoursUsedBeyondTheTableReadsTheFullTable) {
    // Up to 2^bits entries are read; a larger count does not send the reader off the end.
    QByteArray file = EncodeBitmap(Picture(3, 2, 5), 8);
    SetLe32(file, 46, 0x10000000);
    const auto img = DecodeBitmap(file);
    ASSERT_TRUE(img);
    EXPECT_TRUE(SamePixels(*img, Picture(3, 2, 5)));
}

// Every prefix of a valid file, with its size field made to match, is either refused or read;
// under the address sanitizer this shows that no read strays past the bytes given.
TEST(BmpReader, EveryPrefixIsRefusedOrReadWithinItsBytes) {
    const Fixture rle{.width = 6,
                      .height = 3,
                      .bits = 8,
                      .compression = 1,
                      .coloursUsed = 2,
                      .table = {kBlack, kRed},
                      .pixels = Bytes({3, 1, 0, 5, 1, 0, 1, 0, 1, 0, 0, 0, 2, 2, 1, 6, 1, 0, 1})};
    const QByteArray files[] = {EncodeBitmap(Noise(5, 3, 1), 32), EncodeBitmap(Picture(5, 3, 7), 4),
                                EncodeBitmap(Picture(5, 3, 2), 1), rle.Build()};
    for (const QByteArray& full : files) {
        for (int n = 0; n < full.size(); ++n) {
            // A copy of exactly n bytes, so that the sanitizer sees any read beyond them.
            std::vector<char> prefix(full.begin(), full.begin() + n);
            if (n >= 6)
                std::memcpy(prefix.data() + 2, &n, 4);
            const auto img = DecodeBitmap(prefix.data(), prefix.size());
            if (Le32(full, 30) == 0) { // uncompressed: any missing byte is missing pixels
                EXPECT_FALSE(img) << n << " of " << full.size();
            }
        }
    }
}

TEST(BmpReader, RandomDamageNeverReadsOutsideTheFile) {
    std::mt19937 rng(1234);
    const QByteArray seeds[] = {EncodeBitmap(Picture(7, 5, 200), 8),
                                EncodeBitmap(Noise(4, 4, 2), 32),
                                EncodeBitmap(Picture(9, 2, 16), 4)};
    int read = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<char> bytes(seeds[round % 3].begin(), seeds[round % 3].end());
        const int changes = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < changes; ++i)
            bytes[rng() % 70 % bytes.size()] = static_cast<char>(rng());
        if (rng() % 2) { // keep the size field honest so the damage reaches the later checks
            const std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
            std::memcpy(bytes.data() + 2, &n, 4);
        }
        read += DecodeBitmap(bytes.data(), bytes.size()).has_value();
    }
    EXPECT_GT(read, 0); // some damage is harmless: the test reaches the pixel loops
}

TEST(BmpFiles, WrittenFileReadsBackAndBadPathsFail) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("board.bmp").toStdString();
    const QImage img = Noise(33, 21, 5);
    ASSERT_TRUE(WriteBitmapToPath(path, img, 24));
    const auto back = ReadBitmapFile(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(SamePixels(*back, img));
    // replacing an existing, longer file leaves no tail of the old one
    ASSERT_TRUE(WriteBitmapToPath(path, Picture(2, 2, 2), 1));
    EXPECT_TRUE(ReadBitmapFile(path));

    EXPECT_FALSE(WriteBitmapToPath(dir.filePath("no/such/dir/x.bmp").toStdString(), img, 24));
    EXPECT_FALSE(WriteBitmapToPath(dir.filePath("empty.bmp").toStdString(), QImage(), 24));
    EXPECT_FALSE(ReadBitmapFile(dir.filePath("missing.bmp").toStdString()));
    EXPECT_FALSE(ReadBitmapFile(dir.path().toStdString())); // a directory
    EXPECT_FALSE(ReadBitmapFile(""));
}

} // namespace
