#pragma once
// A class served here: its configuration, who is logged in (each member's
// directory entry), and the chats and groups under way with their TextPad
// token. Owned by the server (one per served class); an entry points at its
// member's connection, a session at its members' entries.
#include "server/Config.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Connection;
struct ChatSession;

// A logged-in member's directory entry; it stays put (a map node) while its
// connection is logged in.
struct Online {
    Connection* conn = nullptr;
    std::string name;
    ChatSession* session = nullptr;
    std::string pendingChatTo;
    int pendingGroup = 0;
};

struct ChatSession {
    struct ClassState* cls = nullptr;
    int id = 0;
    bool group = false;
    int number = 0;
    std::string subject;
    std::vector<std::string> members; // in the order they joined
    std::vector<Online*> entries;     // the same members' directory entries
    std::string leader;
    bool tpOpen = false;
    std::string tpHolder;
    std::deque<std::string> tpQueue;
    int congested = 0; // members whose connection is over the mark
};

struct ClassState {
    ClassConfig cfg;
    int port = 0;
    // With a shared store: whether this host serves the class now, and the
    // placement's epoch it serves it under (every write carries it).
    bool serving = true;
    std::int64_t epoch = 0;
    std::size_t onlineSaid = 0; // members logged in, as last told the placement
    std::set<std::string> accounts; // enrolled names
    std::map<std::string, Online> online;
    // Ready-made login snapshot: the course pages, the member list and
    // OP_DIRECTORY_RESET (fixed after start), and each online member's
    // OP_DIRECTORY_ADD frame as last announced, in name order.
    std::string snapshotHead;
    std::map<std::string, std::string> memberFrames;
    std::map<int, std::unique_ptr<ChatSession>> sessions;
    int nextSession = 1;

    // The member's directory entry, nullptr when not logged in.
    Online* Find(const std::string& name) {
        auto it = online.find(name);
        return it == online.end() ? nullptr : &it->second;
    }
};
