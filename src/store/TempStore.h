#pragma once
// The temporary store: one flat, private directory that lives while the
// client runs and holds every file in transit. Store names come from the
// network, so every operation goes through StorePath, which refuses names that
// could leave the directory. Pure code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Full path of the store, set once by CreateTempStore.
extern std::string g_tempStoreDir;

// Creates a fresh private directory ("temp" + random suffix, mode 0700) under
// the system's temporary path. False when it cannot be made; then `error`
// (when given) holds the system's error and `parent` the folder it was tried in.
bool CreateTempStore(int* error = nullptr, std::string* parent = nullptr);
// Removes the store directory; fails quietly when files remain in it.
bool RemoveTempStore();

// The path of a store name inside the store, or nothing for a name that is
// empty, ".", "..", or contains a path separator or a NUL.
std::optional<std::string> StorePath(std::string_view name);

bool CreateStoreFile(std::string_view name);
bool AppendStoreFile(std::string_view name, const char* bytes, std::size_t count);
bool DeleteStoreFile(std::string_view name);
// Size in bytes; -1 when the file cannot be opened or is 2 GiB or larger.
std::int32_t StoreFileSize(std::string_view name);
// Not a store operation: writes the file at a full path, replacing what is
// there. The bytes go to a fresh name beside the target, which takes the
// target's name only once they are all on disk, so a failed write (a full
// disk) leaves the earlier file, or none, and no partial one. On failure
// `error`, when given, receives the errno of the call that failed.
bool WriteWholeFile(const std::string& path, const char* bytes, std::size_t count,
                    int* error = nullptr);
// Copies a file from anywhere into the store under the given store name.
bool CopyIntoStore(const std::string& sourcePath, std::string_view name);
// Copies a store file to a full path, replacing what is there, the way
// WriteWholeFile writes.
bool CopyFromStore(std::string_view name, const std::string& targetPath, int* error = nullptr);

// The error of a store operation when there is no store at all (it could
// not be made at start).
inline constexpr int kNoTempStore = -1;
// Why a store file could not be made or written, as the user is told:
// "the disk is full" for a full disk, otherwise the system's own reason.
std::string StoreErrorText(int error);

// Reads one store file through the descriptor it opened: its size is taken
// from that descriptor and its bytes are read from it, so what a transfer
// checked is what it sends, whatever later becomes of the name (removed, or
// taken by another file).
class StoreFileReader {
public:
    StoreFileReader() = default;
    explicit StoreFileReader(std::string_view name);
    ~StoreFileReader();
    StoreFileReader(StoreFileReader&& other) noexcept;
    StoreFileReader& operator=(StoreFileReader&& other) noexcept;

    bool ok() const { return m_fd >= 0; }
    // Size in bytes when it was opened; -1 when it could not be opened, is
    // not a plain file, or is 2 GiB or larger.
    std::int32_t Size() const { return m_size; }
    // Reads the next bytes, up to n; fewer only at its end or on a failure.
    std::size_t Read(char* bytes, std::size_t n);

private:
    int m_fd = -1;
    std::int32_t m_size = -1;
};

// Writes one store file chunk by chunk while a body arrives. The file stays
// open for the transfer; every chunk goes straight to the file with write(2),
// so the file is complete up to the last chunk received at every moment.
class StoreFileWriter {
public:
    // Creates the file empty, replacing an existing one. ok() tells whether it
    // could be created and every write so far went whole; a writer that is
    // not ok swallows what it is given. A write that fails (a full disk)
    // removes the file at once, so its part gives the space back, and
    // error() keeps why.
    explicit StoreFileWriter(std::string_view name);
    ~StoreFileWriter();
    StoreFileWriter(const StoreFileWriter&) = delete;
    StoreFileWriter& operator=(const StoreFileWriter&) = delete;

    bool ok() const { return m_fd >= 0 && m_error == 0; }
    // The system's error that stopped the file (kNoTempStore without a
    // store, EINVAL for a refused name); 0 while it is fine.
    int error() const { return m_error; }
    // Reserves disk space for the coming bytes without changing the file's
    // size, so appending does not allocate block by block. A disk without
    // room for them fails the file now (ENOSPC) rather than part-way.
    void Reserve(std::int64_t bytes);
    bool Append(const char* bytes, std::size_t count);
    // Once the last byte is in: checks through the file's own descriptor that
    // it still has its name in the store and holds every byte appended, so
    // that what is offered by that name afterwards is this file whole. False
    // (error() ENOENT or EIO, the file gone) otherwise.
    bool Finish();

private:
    void Fail(int error);
    std::string m_path;
    int m_fd = -1;
    int m_error = 0;
    std::int64_t m_written = 0;
    bool m_reserved = false;
};
