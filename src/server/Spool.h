#pragma once
// A body on its way through the server, and the items of a connection's
// output queue (frame bytes, or a body read from a spool).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

// A relayed body: written to an unlinked file under the data directory as it
// arrives, read by every receiver at its own pace. Or a stored attachment:
// opened when its turn comes (a queue of attachments holds no descriptors),
// completed with zeros when the file is short.
struct Spool {
    int fd = -1;
    std::int64_t size = 0;
    std::int64_t written = 0;
    bool done = false;
    bool aborted = false; // the sender went away: receivers get zeros for the rest
    std::string path;     // a stored attachment's file
    // Bytes written to the spool file, counted in the server's total.
    std::int64_t diskBytes = 0;
    std::int64_t* diskTotal = nullptr;
    std::set<std::uint64_t> waiters;    // connections waiting for more of it
    std::vector<std::uint64_t> readers; // every connection the body goes to
    ~Spool();
    // A stored attachment's file is opened for its first reader; false when
    // no descriptor is free (zeros would pass for the attachment).
    bool OpenToRead();
    // The file holds fewer bytes than it should: the rest goes out as zeros.
    void CutShort(std::int64_t have);
};

// Frame bytes (consecutive frames share one item) or a relayed body.
struct OutItem {
    std::string bytes;
    std::shared_ptr<const std::string> shared; // relayed frames, one copy for every receiver
    std::size_t off = 0;
    std::shared_ptr<Spool> spool;
    std::int64_t spoolOff = 0;
};
