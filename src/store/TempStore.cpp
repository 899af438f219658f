// Temporary store operations on POSIX files.
#include "store/TempStore.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Keeps files in one temporary directory and writes user files outside it by way of a temporary
// name. CreateTempStore has to succeed first: it sets the directory string that StorePath puts in
// front of a name, and while that string is empty StorePath refuses every name. Whole-file
// operations open, work and close within one call, whereas the reader and writer classes hold a
// descriptor for as long as they live. Errors travel as errno values, with kNoTempStore for a
// store that does not exist.
std::string g_tempStoreDir;

namespace {
// write(2) may take only part of the buffer, so the loop advances by what was taken: of 65536
// bytes with 4096 accepted, 61440 are left for the next pass. On failure errno is still that of
// the failed write, which callers read.
bool WriteAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies `from` to `to` (created or truncated), each write checked.
bool CopyFile(const std::string& from, const std::string& to, mode_t mode) {
    // The source is opened before the target, since O_TRUNC would already have emptied the target
    // if the source then proved unreadable.
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(out, buf, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // The target is closed whatever ok holds, and a failed close counts as a failed copy because
    // some file systems report a write error only then.
    return ::close(out) == 0 && ok;
}

// Writes a user's file through a fresh name in the target's folder, renamed
// over the target once every byte is on disk. `fill` writes the bytes to the
// descriptor it is given. On failure nothing is left under either name but
// what was there before, and the errno of the failing call is returned.
template <typename Fill> int ReplaceFile(const std::string& target, Fill fill) {
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return EISDIR;
    // Created with the ordinary mode (the umask applies), or the mode an
    // existing file has.
    std::string temp;
    int fd = -1;
    // Only a name already taken leads to another attempt; any other failure returns at once. For
    // target "a.wav" and process 4321 the names run from "a.wav.part4321-0" to
    // "a.wav.part4321-99".
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = target + ".part" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        // O_EXCL makes the open fail on an existing name, so the bytes never land in a file that
        // something else put there.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    int error = 0;
    // fchmod is not subject to the umask, so the old file's mode carries over exactly. The mask
    // drops the file type bits: 0100664 becomes 0664.
    if (exists && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 07777) != 0)
        error = errno;
    if (!error)
        error = fill(fd);
    // The sync has to come before the rename; otherwise a crash could leave the target's name on a
    // file whose bytes never reached the disk.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    // The descriptor is closed even after an error, but the first error is the one kept.
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temp.c_str(), target.c_str()) != 0)
        error = errno;
    if (error)
        ::unlink(temp.c_str());
    return error;
}

// Falls back to EIO so that a failed write can never come back as 0, which ReplaceFile takes for
// success.
int WriteAllOrError(int fd, const char* bytes, std::size_t count) {
    return WriteAll(fd, bytes, count) ? 0 : (errno ? errno : EIO);
}

bool Report(int rc, int* error) {
    if (error)
        *error = rc;
    return rc == 0;
}
} // namespace

bool CreateTempStore(int* error, std::string* parent) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    std::string templ = (base / "tempXXXXXX").string();
    // mkdtemp replaces the six X's in place, so afterwards templ holds the real directory name.
    if (::mkdtemp(templ.data()) == nullptr) {
        if (error)
            *error = errno;
        if (parent)
            *parent = base.string();
        g_tempStoreDir.clear();
        return false;
    }
    g_tempStoreDir = templ;
    return true;
}

bool RemoveTempStore() {
    return !g_tempStoreDir.empty() && ::rmdir(g_tempStoreDir.c_str()) == 0;
}

// A NUL is refused because the path is later passed as a C string, which would end there: "a",
// NUL, "b" would open "a".
std::optional<std::string> StorePath(std::string_view name) {
    if (g_tempStoreDir.empty() || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string path = g_tempStoreDir;
    path += '/';
    path += name;
    return path;
}

// The temporary writer creates or empties the file, and its destructor closes it once ok() has
// been read.
bool CreateStoreFile(std::string_view name) {
    return StoreFileWriter(name).ok();
}

bool AppendStoreFile(std::string_view name, const char* bytes, std::size_t count) {
    auto path = StorePath(name);
    if (!path)
        return false;
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, bytes, count);
    return ::close(fd) == 0 && ok;
}

bool DeleteStoreFile(std::string_view name) {
    auto path = StorePath(name);
    return path && ::unlink(path->c_str()) == 0;
}

std::int32_t StoreFileSize(std::string_view name) {
    return StoreFileReader(name).Size();
}

bool WriteWholeFile(const std::string& path, const char* bytes, std::size_t count, int* error) {
    return Report(ReplaceFile(path, [&](int fd) { return WriteAllOrError(fd, bytes, count); }),
                  error);
}

bool CopyIntoStore(const std::string& sourcePath, std::string_view name) {
    auto path = StorePath(name);
    return path && CopyFile(sourcePath, *path, 0600);
}

bool CopyFromStore(std::string_view name, const std::string& targetPath, int* error) {
    auto path = StorePath(name);
    if (!path)
        return Report(ENOENT, error);
    // Opened before ReplaceFile runs, so a missing store file leaves the target's folder
    // untouched.
    int in = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return Report(errno, error);
    const int rc = ReplaceFile(targetPath, [&](int out) {
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            if (n == 0)
                return 0;
            if (int e = WriteAllOrError(out, buf, static_cast<std::size_t>(n)))
                return e;
        }
    });
    ::close(in);
    return Report(rc, error);
}

std::string StoreErrorText(int error) {
    if (error == ENOSPC)
        return "the disk is full";
    if (error == kNoTempStore)
        return "there is no temporary folder (it could not be made at start)";
    // The system's reason, as a clause: "File too large" -> "file too large".
    std::string text = std::strerror(error);
    // Requiring a lowercase second letter leaves a leading acronym as it is. The casts matter
    // because these functions are undefined for negative char values.
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1])))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

StoreFileReader::StoreFileReader(std::string_view name) {
    auto path = StorePath(name);
    if (!path)
        return;
    m_fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // A directory can be opened for reading too, so ok() may be true while the size stays -1.
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size <= std::numeric_limits<std::int32_t>::max())
        m_size = static_cast<std::int32_t>(st.st_size);
}

StoreFileReader::~StoreFileReader() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
StoreFileReader::StoreFileReader(StoreFileReader&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(std::exchange(other.m_size, -1)) {}

StoreFileReader& StoreFileReader::operator=(StoreFileReader&& other) noexcept {
    // Without this test a self-move would close the very descriptor it is meant to keep.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = std::exchange(other.m_size, -1);
    }
    return *this;
}

std::size_t StoreFileReader::Read(char* bytes, std::size_t n) {
    std::size_t got = 0;
    while (m_fd >= 0 && got < n) {
        ssize_t r = ::read(m_fd, bytes + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

StoreFileWriter::StoreFileWriter(std::string_view name) {
    auto path = StorePath(name);
    if (!path) {
        m_error = g_tempStoreDir.empty() ? kNoTempStore : EINVAL;
        return;
    }
    m_path = *path;
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_fd < 0)
        m_error = errno;
}

// Callers pass errno by value, so the close and unlink here cannot alter the recorded reason. With
// the descriptor at -1, later appends are refused and the destructor does nothing.
void StoreFileWriter::Fail(int error) {
    m_error = error;
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_path.c_str());
}

// A file that did not fail stays in the store under its name, even if Finish was never called.
StoreFileWriter::~StoreFileWriter() {
    if (m_fd < 0)
        return;
    if (m_reserved) // give back what a short body did not use
        [[maybe_unused]]
        int rc = ::ftruncate(m_fd, m_written);
    ::close(m_fd);
}

void StoreFileWriter::Reserve(std::int64_t bytes) {
    if (!ok() || bytes <= 0)
        return;
    // As the size is kept, it grows only with real writes: after reserving 1000000 bytes and
    // appending 300000 it reads 300000, which lets Finish compare it with m_written.
    m_reserved = ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, bytes) == 0;
    // Other failures (a file system without it) leave the writes to tell.
    if (!m_reserved && errno == ENOSPC)
        Fail(ENOSPC);
}

bool StoreFileWriter::Finish() {
    if (!ok())
        return false;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        Fail(errno);
    else if (st.st_nlink == 0) { // the name was removed (and may be another file's now)
        // Sets the error by hand instead of calling Fail, which would unlink whatever file holds
        // the name now.
        m_error = ENOENT;
        ::close(m_fd);
        m_fd = -1;
    } else if (st.st_size < m_written)
        Fail(EIO);
    return ok();
}

bool StoreFileWriter::Append(const char* bytes, std::size_t count) {
    if (!ok())
        return false;
    if (!WriteAll(m_fd, bytes, count)) {
        Fail(errno);
        return false;
    }
    // Counts only chunks written whole; after a partial one the file is already gone.
    m_written += static_cast<std::int64_t>(count);
    return true;
}
