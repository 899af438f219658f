#pragma once
// Bitmap files for the tests and benchmarks: the program's encoder (EncodeBitmapBlocks) joined
// into one run of bytes, and written to a path in one go.
#include "whiteboard/BmpFile.h"

#include <QByteArray>
#include <QImage>
#include <string>

// The whole file for `picture`; empty when it cannot be encoded.
QByteArray EncodeBitmap(const QImage& picture, int sourceDepth);
// Creates or replaces the file at `path` with it. False when it cannot be encoded or written
// whole.
bool WriteBitmapToPath(const std::string& path, const QImage& picture, int sourceDepth);
