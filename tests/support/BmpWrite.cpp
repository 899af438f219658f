// Bitmap files for the tests and benchmarks, from the program's own encoder.
#include "support/BmpWrite.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Joins the encoder's three blocks, file header, info and pixels, into one byte array or writes
// them in that order to a file. WriteAll carries on after short or interrupted writes until a
// block is out. Both public functions encode first, so a picture that cannot be encoded leaves an
// existing file untouched.
bool WriteAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

QByteArray EncodeBitmap(const QImage& picture, int sourceDepth) {
    const std::optional<BitmapBlocks> blocks = EncodeBitmapBlocks(picture, sourceDepth);
    return blocks ? blocks->fileHeader + blocks->info + blocks->pixels : QByteArray();
}

bool WriteBitmapToPath(const std::string& path, const QImage& picture, int sourceDepth) {
    const std::optional<BitmapBlocks> blocks = EncodeBitmapBlocks(picture, sourceDepth);
    if (!blocks)
        return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (const QByteArray* block : {&blocks->fileHeader, &blocks->info, &blocks->pixels})
        ok = WriteAll(fd, *block) && ok;
    // close comes first in the condition so that the descriptor is released even after a failed
    // write; its own error counts too.
    return ::close(fd) == 0 && ok;
}
