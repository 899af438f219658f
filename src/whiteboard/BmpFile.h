#pragma once
// Bitmap (.bmp) files of whiteboard pictures: the writer with its fixed header layout and the
// reader that refuses anything it cannot read inside the file's own bytes. Pure code on QImage.
#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <optional>
#include <string>

// The file header is 14 bytes and the info header the writer puts after it is 40.
inline constexpr int kBmpFileHeaderSize = 14;
inline constexpr int kBmpInfoHeaderSize = 40;
// Files of 4 GiB or more are refused unread: the size field cannot describe them.
inline constexpr std::uint64_t kBmpMaxFileSize = 0xFFFFFFFFull;
// Largest picture the reader builds, in pixels (256 MiB as RGB32). A run-length coded file
// can declare a picture far larger than itself; this keeps such a file from taking the memory.
inline constexpr std::uint64_t kBmpMaxPixels = std::uint64_t{1} << 26;
// The largest file such a picture makes: the file header, the largest info header with its
// colour masks and a full colour table, and 32-bit pixels. A received picture announced as
// larger than this is not taken off the connection into a file.
inline constexpr std::uint64_t kBmpMaxPictureFileSize =
    kBmpFileHeaderSize + 124 + 16 + 256 * 4 + 4 * kBmpMaxPixels;

// Bits per pixel of the file written for a picture taken from a display of `sourceDepth` bits
// (planes x bits per pixel): 1 or less gives 1, 2 to 4 gives 4, 5 to 8 gives 8, more gives 24.
int BitmapFileDepth(int sourceDepth);

// A bitmap file as the three blocks it is written in: the 14-byte file header, the info block
// (header and colour table) and the pixel rows, bottom row first, each padded to 4 bytes.
struct BitmapBlocks {
    QByteArray fileHeader;
    QByteArray info;
    QByteArray pixels;
};

// Builds the file for `picture` at the depth BitmapFileDepth(sourceDepth) gives. At 1, 4 and 8
// bits a picture with no more colours than the table holds keeps them exactly; otherwise the
// colours are mapped to a fixed table (black and white; the 16 VGA colours; Qt's 8-bit palette).
// Nothing for an empty picture or one too large for the 32-bit size fields.
std::optional<BitmapBlocks> EncodeBitmapBlocks(const QImage& picture, int sourceDepth);

// Reads a bitmap file held in memory into an RGB32 picture. Accepts 1, 4, 8, 16, 24 and 32 bits
// per pixel, uncompressed, bit fields, and run-length coded 4 and 8 bits; rows bottom-up or
// top-down; the 12-byte OS/2 header and the 40- to 124-byte Windows headers. Nothing when the
// first two bytes are not "BM", the size field is not the size of `bytes`, or any part the
// headers describe lies outside the bytes.
std::optional<QImage> DecodeBitmap(const QByteArray& bytes);
std::optional<QImage> DecodeBitmap(const char* bytes, std::size_t size);
// Reads the whole file at `path` and decodes it. Nothing when the file is missing,
// unreadable, 4 GiB or larger, shorter than its size said, or refused by DecodeBitmap.
std::optional<QImage> ReadBitmapFile(const std::string& path);
