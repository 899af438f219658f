// A spool's file: closed with the spool, opened for a stored attachment's
// first reader, cut short when it holds less than it should.
#include "server/Spool.h"

#include "server/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Spool::~Spool() {
    if (fd >= 0)
        close(fd);
    if (diskTotal)
        *diskTotal -= diskBytes;
}

// The file holds fewer bytes than it should (a stored attachment restored
// from an old backup, a damaged disk): the rest goes out as zeros, so the
// reader's stream stays in step and the loop never waits on bytes that will
// not come.
void Spool::CutShort(std::int64_t have) {
    Log("attachment file %s is shorter than its %lld bytes (%lld there); the rest is sent as zeros",
        path.empty() ? "(spool)" : path.c_str(), static_cast<long long>(size),
        static_cast<long long>(have));
    written = have;
    aborted = true;
}

bool Spool::OpenToRead() {
    if (fd >= 0 || path.empty() || aborted)
        return true;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        // Zeros would pass for the attachment: the reader reads it again later.
        Log("attachment file %s: no descriptor free; the reader is disconnected", path.c_str());
        return false;
    }
    if (fd < 0) {
        Log("attachment file %s cannot be opened (%s); it is sent as zeros", path.c_str(),
            std::strerror(errno));
        written = 0;
        aborted = true;
    } else if (fstat(fd, &st) == 0 && st.st_size < size)
        CutShort(st.st_size);
    return true;
}
