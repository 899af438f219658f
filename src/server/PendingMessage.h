#pragma once
// A stored message being received: its fields, its recipients, the
// attachment being written to its part file, and the parts received so far
// (removed with it unless the store took them).
#include "server/Store.h"

#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

struct PendingMessage {
    bool refused = false;
    // Refused because the server could not keep it, or would not (quota, no
    // recipient): the sender's connection ends once the message is read, the
    // one way its client learns that the message was not sent.
    const char* endWhy = nullptr;
    StoredMessage msg;
    std::vector<std::string> recipients;
    int total = 0;
    int index = 0;
    std::int64_t quotaLeft = 0; // bytes the sender may still store
    std::string line; // length line or header being read
    IncomingAttachment cur;
    int curFd = -1;
    std::vector<IncomingAttachment> parts;
    ~PendingMessage() {
        if (curFd >= 0)
            close(curFd);
        if (!cur.partPath.empty())
            unlink(cur.partPath.c_str());
        for (auto& p : parts)
            unlink(p.partPath.c_str());
    }
};
