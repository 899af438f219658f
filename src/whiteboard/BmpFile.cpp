// Bitmap (.bmp) files of whiteboard pictures: writer and bounded reader. Every number in the
// file is little-endian; every read of the reader is checked against the bytes it was given.
#include "whiteboard/BmpFile.h"

#include <QList>
#include <QRgb>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Turns a picture into the header, info and pixel blocks of an uncompressed bitmap, and turns
// bitmap bytes back into a 32-bit picture. Writing first plans the sizes and checks them against
// the limit, then allocates, then fills the blocks, reducing the colours when the depth is 8 bits
// or less. Reading runs ParseHeaders first, which fills a Layout, and then hands that Layout to
// DecodeRows or, for run-length data, DecodeRle. That order matters: DecodeRows walks raw pointers
// and relies on the range checks made while parsing. Failures come back as an empty optional, and
// calls share no state but a constant colour table.
constexpr QRgb kBlack = 0xFF000000u;

// --- writing ---

void PutU16(char* at, std::uint32_t v) {
    at[0] = static_cast<char>(v & 0xFF);
    at[1] = static_cast<char>((v >> 8) & 0xFF);
}

// The low half goes first, so 0x12345678 is stored as 78 56 34 12 whatever the byte order of the
// machine.
void PutU32(char* at, std::uint32_t v) {
    PutU16(at, v & 0xFFFF);
    PutU16(at + 2, v >> 16);
}

// Rows are padded to whole 32-bit words. At 24 bits a width of 5 needs 120 bits: (120 + 31) / 32 =
// 4 words, so 16 bytes, one of them padding. Writer and reader both use this, so their strides
// agree.
std::uint64_t RowBytes(std::uint64_t bits, std::uint64_t width) {
    return ((bits * width + 31) / 32) * 4;
}

// The colours a display of 4 bits per pixel offers, in the order of its colour table.
const QList<QRgb>& Vga16() {
    static const QList<QRgb> table = {
        qRgb(0, 0, 0),          qRgb(0x80, 0, 0),    qRgb(0, 0x80, 0),    qRgb(0x80, 0x80, 0),
        qRgb(0, 0, 0x80),       qRgb(0x80, 0, 0x80), qRgb(0, 0x80, 0x80), qRgb(0xC0, 0xC0, 0xC0),
        qRgb(0x80, 0x80, 0x80), qRgb(0xFF, 0, 0),    qRgb(0, 0xFF, 0),    qRgb(0xFF, 0xFF, 0),
        qRgb(0, 0, 0xFF),       qRgb(0xFF, 0, 0xFF), qRgb(0, 0xFF, 0xFF), qRgb(0xFF, 0xFF, 0xFF),
    };
    return table;
}

// One colour index per pixel, row by row from the top, and the table the indices refer to.
struct IndexedPicture {
    // Pixel (x, y) is at y * width + x; unlike the rows of a QImage or of the file, these have no
    // padding.
    std::vector<std::uint8_t> indices;
    QList<QRgb> table;
};

// The picture's own colours when there are no more than `maxColours` of them.
std::optional<IndexedPicture> ExactIndices(const QImage& rgb, int maxColours) {
    // Colours are numbered in the order they first appear from the top left, and the table grows
    // in step with the map, so an index always matches its table position. With at most 256
    // colours the highest index is 255 and fits a byte.
    IndexedPicture out;
    out.indices.resize(static_cast<std::size_t>(rgb.width()) * rgb.height());
    std::unordered_map<QRgb, std::uint8_t> index;
    QRgb last = 0;
    std::uint8_t lastIndex = 0;
    bool haveLast = false;
    std::size_t at = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            // The top byte is forced to 0xFF so that pixels differing only there count as one
            // colour.
            const QRgb c = row[x] | kBlack;
            // Neighbouring pixels are often equal; remembering the last colour saves a hash lookup
            // for each pixel of a run.
            if (!haveLast || c != last) {
                auto found = index.find(c);
                if (found == index.end()) {
                    // The map is full and this is one colour more: with a limit of 16, the 17th
                    // distinct colour ends the attempt and the caller has to reduce colours
                    // instead.
                    if (static_cast<int>(index.size()) == maxColours)
                        return std::nullopt;
                    found = index.emplace(c, static_cast<std::uint8_t>(index.size())).first;
                    out.table.push_back(c);
                }
                last = c;
                lastIndex = found->second;
                haveLast = true;
            }
            out.indices[at++] = lastIndex;
        }
    }
    return out;
}

// Takes over the result of a Qt conversion. A conversion that failed arrives here as a null image
// and leaves as an empty optional.
std::optional<IndexedPicture> IndicesOf(const QImage& indexed8) {
    if (indexed8.isNull() || indexed8.format() != QImage::Format_Indexed8)
        return std::nullopt;
    IndexedPicture out;
    out.table = indexed8.colorTable();
    out.indices.resize(static_cast<std::size_t>(indexed8.width()) * indexed8.height());
    // Copied row by row because QImage pads its scan lines to 32 bits: a row 5 pixels wide takes 8
    // bytes there but 5 here.
    for (int y = 0; y < indexed8.height(); ++y)
        std::memcpy(out.indices.data() + static_cast<std::size_t>(y) * indexed8.width(),
                    indexed8.constScanLine(y), static_cast<std::size_t>(indexed8.width()));
    return out;
}

// Stands in for the platform's conversion to a display of 1, 4 or 8 bits per pixel.
std::optional<IndexedPicture> ToIndexed(const QImage& rgb, int bits) {
    // Tried first because it loses nothing: a picture of just red and blue keeps both colours even
    // at 1 bit, where the fallback below would turn it black and white. The limits are 2, 16 and
    // 256 colours.
    if (auto exact = ExactIndices(rgb, 1 << bits))
        return exact;
    if (bits == 8)
        return IndicesOf(rgb.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither));
    const QList<QRgb> blackWhite = {qRgb(0, 0, 0), qRgb(0xFF, 0xFF, 0xFF)};
    // With a table given Qt maps every pixel to its nearest table colour, without dithering.
    return IndicesOf(
        rgb.convertToFormat(QImage::Format_Indexed8, bits == 1 ? blackWhite : Vga16()));
}

// Expects 32-bit pixels, as the conversion in FillBitmap yields. Each is stored blue, green, red:
// 0xFF112233 becomes 33 22 11, and the top byte is dropped.
void FillPixels24(const QImage& rgb, char* pixels, std::size_t stride) {
    const int height = rgb.height();
    const int width = rgb.width();
    for (int y = 0; y < height; ++y) {
        // The file's first row is the picture's bottom row.
        const auto* src = reinterpret_cast<const QRgb*>(rgb.constScanLine(height - 1 - y));
        auto* dst = reinterpret_cast<std::uint8_t*>(pixels + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const QRgb c = src[x];
            dst[0] = static_cast<std::uint8_t>(c);
            dst[1] = static_cast<std::uint8_t>(c >> 8);
            dst[2] = static_cast<std::uint8_t>(c >> 16);
            dst += 3;
        }
        // The block was allocated uninitialised, so the padding has to be cleared or stray memory
        // would end up in the file. For a width of 5 the stride is 16 and one byte is cleared.
        std::memset(dst, 0, stride - static_cast<std::size_t>(width) * 3);
    }
}

// Packs indices of 1, 4 or 8 bits, bottom row first. Each index must be below 1 << bits, or its
// upper bits would spill into the pixel to its left; the table size check in FillBitmap goes with
// this.
void FillPixelsIndexed(const IndexedPicture& pic, int width, int height, int bits, char* pixels,
                       std::size_t stride) {
    const int perByte = 8 / bits;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src =
            pic.indices.data() + static_cast<std::size_t>(height - 1 - y) * width;
        auto* dst = reinterpret_cast<std::uint8_t*>(pixels + static_cast<std::size_t>(y) * stride);
        // Clears the padding, and also the pixel bytes, because the packing below only ORs bits
        // in.
        std::memset(dst, 0, stride);
        if (bits == 8) {
            std::memcpy(dst, src, static_cast<std::size_t>(width));
            continue;
        }
        // The leftmost pixel sits in the byte's high bits.
        for (int x = 0; x < width; ++x) {
            // At 4 bits, x = 0 gives shift 4 and x = 1 gives shift 0. At 1 bit, x = 10 lands in
            // byte 1 with shift 8 - (2 + 1) = 5.
            const int shift = 8 - bits * (x % perByte + 1);
            dst[x / perByte] = static_cast<std::uint8_t>(dst[x / perByte] | (src[x] << shift));
        }
    }
}

// --- reading ---

class ByteView {
public:
    // Borrows the bytes without copying them, so they must outlive the view.
    ByteView(const std::uint8_t* data, std::uint64_t size) : m_data(data), m_size(size) {}
    std::uint64_t size() const { return m_size; }
    bool Has(std::uint64_t offset, std::uint64_t count) const {
        // Written as a subtraction so that a huge count cannot wrap round, as offset + count
        // could. With 100 bytes, offset 90 and count 10 pass and count 11 fails; the first test
        // keeps the subtraction from going below zero.
        return offset <= m_size && count <= m_size - offset;
    }
    // Callers check Has first; these never read outside the bytes either way.
    std::uint32_t U8(std::uint64_t at) const { return at < m_size ? m_data[at] : 0; }
    std::uint32_t U16(std::uint64_t at) const { return U8(at) | (U8(at + 1) << 8); }
    std::uint32_t U32(std::uint64_t at) const { return U16(at) | (U16(at + 2) << 16); }
    std::int32_t I32(std::uint64_t at) const { return static_cast<std::int32_t>(U32(at)); }
    // Not checked, unlike the readers above: the caller must already know that the range it will
    // walk is inside the file.
    const std::uint8_t* At(std::uint64_t at) const { return m_data + at; }

private:
    const std::uint8_t* m_data;
    std::uint64_t m_size;
};

// The values are those of the header's compression field, so the field can be compared and
// switched on directly.
enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3,
    kAlphaBitFields = 6,
};

// One colour channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    // The largest value the channel can hold once shifted down; 0 means there is no mask and the
    // channel reads as 0.
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (m != 0) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    std::uint32_t Get(std::uint32_t pixel) const {
        if (max == 0)
            return 0;
        const std::uint64_t v = (pixel & mask) >> shift;
        // Scales 0..max to 0..255, rounding to nearest. Mask 0x7C00 has shift 10 and max 31, so a
        // raw 16 gives (16 * 255 + 15) / 31 = 132. The 64-bit product matters for wide masks,
        // where v * 255 would overflow 32 bits.
        return static_cast<std::uint32_t>((v * 255 + max / 2) / max);
    }
};

// What ParseHeaders learned about the file. The table is filled only for depths up to 8 bits, and
// the channels only for bit fields and plain 16-bit pixels.
struct Layout {
    std::int64_t width = 0;
    std::int64_t height = 0; // rows in the picture, always positive
    bool topDown = false;
    std::uint32_t bits = 0;
    std::uint32_t compression = kRgb;
    std::uint64_t pixelOffset = 0;
    std::uint64_t pixelEnd = 0; // one past the last byte the pixel data may use
    std::vector<QRgb> table;
    Channel red, green, blue;
};

// Entries are stored blue, green, red; with a size of 4 the fourth byte is ignored. The range is
// checked before the table is resized.
bool ReadTable(const ByteView& file, std::uint64_t start, std::uint64_t entries,
               std::uint64_t entrySize, Layout& layout) {
    if (!file.Has(start, entries * entrySize))
        return false;
    layout.table.resize(entries);
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t at = start + i * entrySize;
        layout.table[i] = qRgb(static_cast<int>(file.U8(at + 2)), static_cast<int>(file.U8(at + 1)),
                               static_cast<int>(file.U8(at)));
    }
    return true;
}

bool ParseHeaders(const ByteView& file, Layout& layout) {
    if (!file.Has(0, kBmpFileHeaderSize + 4))
        return false;
    // The size recorded in the header must match exactly, so a truncated file and one with extra
    // bytes at the end are both refused.
    if (file.U8(0) != 'B' || file.U8(1) != 'M' || file.U32(2) != file.size())
        return false;
    layout.pixelOffset = file.U32(10);
    const std::uint64_t headerSize = file.U32(14);
    const std::uint64_t headerEnd = kBmpFileHeaderSize + headerSize;
    // From here on the fixed fields of the header can be read, as each accepted size covers the
    // ones its branch uses.
    if (!file.Has(kBmpFileHeaderSize, headerSize))
        return false;

    std::uint64_t tableStart = headerEnd;
    std::uint64_t entrySize = 4;
    std::uint64_t coloursUsed = 0;
    if (headerSize == 12) {
        // OS/2 and Windows 2 core header: 16-bit sizes, 3-byte colour entries, no compression.
        layout.width = file.U16(18);
        layout.height = file.U16(20);
        layout.bits = file.U16(24);
        entrySize = 3;
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
               headerSize == 124) {
        layout.width = file.I32(18);
        const std::int64_t height = file.I32(22);
        // A negative height marks rows stored from the top down. The negation is done in 64 bits,
        // so even -2147483648 has a positive counterpart.
        layout.topDown = height < 0;
        layout.height = height < 0 ? -height : height;
        layout.bits = file.U16(28);
        layout.compression = file.U32(30);
        coloursUsed = file.U32(46);
        if (layout.compression == kBitFields || layout.compression == kAlphaBitFields) {
            // Version 1 headers keep the masks just after the header, later ones inside it.
            std::uint64_t masks = kBmpFileHeaderSize + 40;
            if (headerSize == 40) {
                // With a 40-byte header the masks sit between header and colour table, three or
                // four of them at 4 bytes each. The table start moves past them, and they need a
                // range check of their own because the header check did not cover them.
                tableStart += layout.compression == kAlphaBitFields ? 16 : 12;
                if (!file.Has(masks, tableStart - masks))
                    return false;
            }
            layout.red = Channel(file.U32(masks));
            layout.green = Channel(file.U32(masks + 4));
            layout.blue = Channel(file.U32(masks + 8));
        }
    } else {
        return false;
    }

    // Neither side may be zero or negative, which also makes the unsigned casts in the next test
    // sound. Both sides are at most 2^31, so their product cannot overflow 64 bits.
    if (layout.width <= 0 || layout.height <= 0)
        return false;
    if (static_cast<std::uint64_t>(layout.width) * static_cast<std::uint64_t>(layout.height) >
        kBmpMaxPixels)
        return false;

    switch (layout.compression) {
    case kRgb:
        if (layout.bits != 1 && layout.bits != 4 && layout.bits != 8 && layout.bits != 16 &&
            layout.bits != 24 && layout.bits != 32)
            return false;
        if (headerSize == 12 && (layout.bits == 16 || layout.bits == 32))
            return false;
        break;
    case kRle8:
    case kRle4:
        // Run-length data must have the depth its coding implies and run bottom-up, the only
        // direction DecodeRle walks.
        if (layout.bits != (layout.compression == kRle8 ? 8u : 4u) || layout.topDown)
            return false;
        break;
    case kBitFields:
    case kAlphaBitFields:
        if (layout.bits != 16 && layout.bits != 32)
            return false;
        break;
    default:
        return false;
    }
    // Plain 16-bit pixels carry no masks in the file; they hold 5 bits each of red, green and
    // blue, and the top bit is unused.
    if (layout.compression == kRgb && layout.bits == 16) {
        layout.red = Channel(0x7C00);
        layout.green = Channel(0x03E0);
        layout.blue = Channel(0x001F);
    }

    if (layout.bits <= 8) {
        const std::uint64_t full = std::uint64_t{1} << layout.bits;
        // A count of 0 means a full table, and one that is too large is cut to full. At 4 bits, 10
        // gives 10 entries, while 0 or 300 gives 16.
        const std::uint64_t entries = coloursUsed > 0 && coloursUsed < full ? coloursUsed : full;
        if (!ReadTable(file, tableStart, entries, entrySize, layout))
            return false;
    }

    // The pixels may not start inside the headers (a colour table may overlap them: some
    // writers store fewer entries than they declare), and all of them must be in the file.
    if (layout.pixelOffset < tableStart)
        return false;
    if (layout.compression == kRle8 || layout.compression == kRle4) {
        if (layout.pixelOffset >= file.size())
            return false;
        // Coded rows have no length that can be worked out in advance, so the end of the file is
        // the limit and DecodeRle checks against it as it goes.
        layout.pixelEnd = file.size();
    } else {
        const std::uint64_t rows = RowBytes(layout.bits, static_cast<std::uint64_t>(layout.width)) *
                                   static_cast<std::uint64_t>(layout.height);
        // This check is what allows DecodeRows to read every row without testing each byte.
        if (!file.Has(layout.pixelOffset, rows))
            return false;
        layout.pixelEnd = layout.pixelOffset + rows;
    }
    return true;
}

QRgb TableColour(const Layout& layout, std::uint32_t index) {
    // A pixel may name an entry beyond a shortened table: with 10 entries, index 12 comes out
    // black.
    return index < layout.table.size() ? layout.table[index] : kBlack;
}

// Writes every pixel of the picture, so the image needs no filling beforehand. It must have the
// size given in the layout and 32-bit pixels.
void DecodeRows(const ByteView& file, const Layout& layout, QImage& out) {
    const std::uint64_t stride = RowBytes(layout.bits, static_cast<std::uint64_t>(layout.width));
    const int width = static_cast<int>(layout.width);
    const int height = static_cast<int>(layout.height);
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* src =
            file.At(layout.pixelOffset + static_cast<std::uint64_t>(r) * stride);
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(layout.topDown ? r : height - 1 - r));
        switch (layout.bits) {
        case 1:
            // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
            for (int x = 0; x < width; ++x)
                dst[x] = TableColour(layout, (src[x >> 3] >> (7 - (x & 7))) & 1u);
            break;
        case 4:
            // Even columns use the high half of the byte and odd ones the low half.
            for (int x = 0; x < width; ++x)
                dst[x] = TableColour(layout, (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu);
            break;
        case 8:
            for (int x = 0; x < width; ++x)
                dst[x] = TableColour(layout, src[x]);
            break;
        case 16:
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = src[2 * x] | (src[2 * x + 1] << 8);
                dst[x] =
                    qRgb(static_cast<int>(layout.red.Get(p)), static_cast<int>(layout.green.Get(p)),
                         static_cast<int>(layout.blue.Get(p)));
            }
            break;
        case 24:
            for (int x = 0; x < width; ++x, src += 3)
                dst[x] =
                    kBlack | (std::uint32_t{src[2]} << 16) | (std::uint32_t{src[1]} << 8) | src[0];
            break;
        case 32:
            if (layout.compression == kRgb) {
                for (int x = 0; x < width; ++x, src += 4)
                    dst[x] = kBlack | (std::uint32_t{src[2]} << 16) | (std::uint32_t{src[1]} << 8) |
                             src[0];
            } else {
                for (int x = 0; x < width; ++x, src += 4) {
                    const std::uint32_t p =
                        src[0] | (src[1] << 8) | (src[2] << 16) | (std::uint32_t{src[3]} << 24);
                    dst[x] = qRgb(static_cast<int>(layout.red.Get(p)),
                                  static_cast<int>(layout.green.Get(p)),
                                  static_cast<int>(layout.blue.Get(p)));
                }
            }
            break;
        default:
            break;
        }
    }
}

// Run-length coded rows, bottom row first. Pixels that fall outside the picture are dropped
// and a stream that ends early leaves the rest black, as a fresh bitmap would be.
void DecodeRle(const ByteView& file, const Layout& layout, QImage& out) {
    const bool four = layout.compression == kRle4;
    const std::int64_t width = layout.width;
    std::int64_t x = 0;
    std::int64_t y = layout.height - 1;
    std::uint64_t at = layout.pixelOffset;
    const std::uint64_t end = layout.pixelEnd;
    // Moves x on even when the pixel is dropped, so later codes still count from the right column.
    // Nothing wraps to the next row; only an end-of-row or move code changes y.
    auto put = [&](std::uint32_t index) {
        if (x < width && y >= 0)
            reinterpret_cast<QRgb*>(out.scanLine(static_cast<int>(y)))[x] =
                TableColour(layout, index);
        ++x;
    };
    while (at + 2 <= end && y >= 0) {
        const std::uint32_t count = file.U8(at);
        const std::uint32_t value = file.U8(at + 1);
        at += 2;
        if (count > 0) {
            // In 4-bit coding a run alternates between the two halves of the value: count 5 with
            // 0x3A gives 3, A, 3, A, 3. Stopping at the right edge loses nothing, as the rest of
            // the run would be dropped anyway.
            for (std::uint32_t i = 0; i < count && x < width; ++i)
                put(four ? ((i & 1) ? value & 0xF : value >> 4) : value);
            continue;
        }
        if (value == 0) { // end of row
            x = 0;
            --y;
        } else if (value == 1) { // end of picture
            break;
        } else if (value == 2) { // move right and up
            if (at + 2 > end)
                break;
            x += file.U8(at);
            // The picture's rows are counted from the top, so moving up lowers y. Skipped pixels
            // keep the black they were filled with.
            y -= file.U8(at + 1);
            at += 2;
        } else { // `value` pixels given one by one, padded to a 16-bit boundary
            // Five 4-bit pixels take (5 + 1) / 2 = 3 bytes, and the step below then moves on by 4
            // to keep the next code on an even boundary. A group cut off by the end of the data is
            // dropped whole.
            const std::uint64_t bytes = four ? (value + 1) / 2 : value;
            if (at + bytes > end)
                break;
            for (std::uint32_t i = 0; i < value; ++i) {
                const std::uint32_t b = file.U8(at + (four ? i / 2 : i));
                put(four ? ((i & 1) ? b & 0xF : b >> 4) : b);
            }
            at += (bytes + 1) & ~std::uint64_t{1};
        }
    }
}

} // namespace

// Rounds up to the next depth the writer supports: 2 becomes 4 and 5 becomes 8, while 16 and 32
// both become 24.
int BitmapFileDepth(int sourceDepth) {
    if (sourceDepth <= 1)
        return 1;
    if (sourceDepth <= 4)
        return 4;
    if (sourceDepth <= 8)
        return 8;
    return 24;
}

namespace {

// Sizes of the file for one picture, before anything is allocated.
struct Plan {
    int bits = 0;
    std::size_t stride = 0;
    std::size_t infoSize = 0;
    std::size_t imageSize = 0;
    std::size_t fileSize = 0;
};

// The sums are made in 64 bits and narrowed only after the limit check, so a very large picture is
// refused rather than planned with wrapped sizes. For 10 by 2 pixels at 4 bits the stride is 8 and
// the pixels take 16 bytes.
std::optional<Plan> PlanBitmap(const QImage& picture, int sourceDepth) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return std::nullopt;
    Plan plan;
    plan.bits = BitmapFileDepth(sourceDepth);
    const std::uint64_t stride = RowBytes(static_cast<std::uint64_t>(plan.bits),
                                          static_cast<std::uint64_t>(picture.width()));
    const std::uint64_t imageSize = stride * static_cast<std::uint64_t>(picture.height());
    // Room for a full table of 4-byte entries: 8, 64 or 1024 bytes, and none at 24 bits. It is
    // full even when the picture uses fewer colours, because a colours-used field of 0 promises a
    // full one.
    const std::uint64_t infoSize = kBmpInfoHeaderSize + (plan.bits == 24 ? 0 : 4u << plan.bits);
    const std::uint64_t fileSize = kBmpFileHeaderSize + infoSize + imageSize;
    if (fileSize > kBmpMaxFileSize)
        return std::nullopt;
    plan.stride = static_cast<std::size_t>(stride);
    plan.infoSize = static_cast<std::size_t>(infoSize);
    plan.imageSize = static_cast<std::size_t>(imageSize);
    plan.fileSize = static_cast<std::size_t>(fileSize);
    return plan;
}

// Fills the three blocks, which the caller has allocated at the planned sizes.
bool FillBitmap(const QImage& picture, const Plan& plan, char* fileHeader, char* info,
                char* pixels) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull())
        return false;
    std::memset(fileHeader, 0, kBmpFileHeaderSize);
    fileHeader[0] = 'B';
    fileHeader[1] = 'M';
    PutU32(fileHeader + 2, static_cast<std::uint32_t>(plan.fileSize));
    // The pixels start right after the info block, so the three blocks must be stored one after
    // another in this order.
    PutU32(fileHeader + 10, static_cast<std::uint32_t>(kBmpFileHeaderSize + plan.infoSize));

    // Resolutions, colours used and important colours stay 0.
    std::memset(info, 0, plan.infoSize);
    PutU32(info, kBmpInfoHeaderSize);
    PutU32(info + 4, static_cast<std::uint32_t>(rgb.width()));
    // Positive, which declares the bottom-up row order that both pixel fillers produce.
    PutU32(info + 8, static_cast<std::uint32_t>(rgb.height()));
    PutU16(info + 12, 1);
    PutU16(info + 14, static_cast<std::uint32_t>(plan.bits));
    PutU32(info + 16, kRgb);
    PutU32(info + 20, static_cast<std::uint32_t>(plan.imageSize));

    if (plan.bits == 24) {
        FillPixels24(rgb, pixels, plan.stride);
        return true;
    }
    const std::optional<IndexedPicture> indexed = ToIndexed(rgb, plan.bits);
    // A larger table would run past the end of the info block and give indices too wide for the
    // depth.
    if (!indexed || indexed->table.size() > (qsizetype{1} << plan.bits))
        return false;
    // Blue, green, red and a zero byte; entries the picture does not use stay zero.
    for (qsizetype i = 0; i < indexed->table.size(); ++i) {
        const QRgb c = indexed->table[i];
        char* e = info + kBmpInfoHeaderSize + 4 * i;
        e[0] = static_cast<char>(qBlue(c));
        e[1] = static_cast<char>(qGreen(c));
        e[2] = static_cast<char>(qRed(c));
    }
    FillPixelsIndexed(*indexed, rgb.width(), rgb.height(), plan.bits, pixels, plan.stride);
    return true;
}

} // namespace

std::optional<BitmapBlocks> EncodeBitmapBlocks(const QImage& picture, int sourceDepth) {
    const std::optional<Plan> plan = PlanBitmap(picture, sourceDepth);
    if (!plan)
        return std::nullopt;
    try {
        BitmapBlocks out;
        // None of the blocks is cleared here; FillBitmap writes each byte of them, padding and
        // unused table entries included.
        out.fileHeader = QByteArray(kBmpFileHeaderSize, Qt::Uninitialized);
        out.info = QByteArray(static_cast<qsizetype>(plan->infoSize), Qt::Uninitialized);
        out.pixels = QByteArray(static_cast<qsizetype>(plan->imageSize), Qt::Uninitialized);
        if (!FillBitmap(picture, *plan, out.fileHeader.data(), out.info.data(), out.pixels.data()))
            return std::nullopt;
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<QImage> DecodeBitmap(const char* bytes, std::size_t size) {
    if (bytes == nullptr || size > kBmpMaxFileSize)
        return std::nullopt;
    const ByteView file(reinterpret_cast<const std::uint8_t*>(bytes), size);
    try {
        Layout layout;
        if (!ParseHeaders(file, layout))
            return std::nullopt;
        QImage out(static_cast<int>(layout.width), static_cast<int>(layout.height),
                   QImage::Format_RGB32);
        if (out.isNull())
            return std::nullopt;
        if (layout.compression == kRle8 || layout.compression == kRle4) {
            // Run-length data may skip pixels or end early, and a new QImage starts with undefined
            // contents, so the black has to be laid down first.
            out.fill(kBlack);
            DecodeRle(file, layout, out);
        } else {
            DecodeRows(file, layout, out);
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<QImage> DecodeBitmap(const QByteArray& bytes) {
    return DecodeBitmap(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<QImage> ReadBitmapFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // Asks the open descriptor rather than the path, so the size belongs to the very file that is
    // read. Directories, devices and files over the limit are refused before a buffer is
    // allocated.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kBmpMaxFileSize) {
        ::close(fd);
        return std::nullopt;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    std::vector<char> buffer;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return std::nullopt;
    }
    std::size_t got = 0;
    // A read may return less than was asked for, so it is repeated until the buffer is full. An
    // interrupted call is retried; an error or an early end of file leaves got short, and the test
    // after the loop refuses the partial data.
    while (got < size) {
        const ssize_t n = ::read(fd, buffer.data() + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != size)
        return std::nullopt;
    return DecodeBitmap(buffer.data(), size);
}
