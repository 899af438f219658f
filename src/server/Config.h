#pragma once
// The server's configuration: the listening addresses, the limits, the
// classes with their course pages, and the accounts (password hashes only).
#include "tls/Tls.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CoursePage {
    std::string title;
    std::string address;
};

struct ClassConfig {
    std::string name;
    std::string description;
    std::string host = "127.0.0.1"; // what the class list tells clients to connect to
    int port = 0;                   // 0: any free port (tests)
    bool served = true;             // false: only listed; another host serves it
    // With the PostgreSQL store: the host (its host_name) that takes the
    // class first when several start together; empty: whichever comes first.
    std::string prefer;
    std::vector<CoursePage> pages;
};

struct Account {
    std::string name;
    std::string passwordHash;         // Argon2id string as libsodium writes it
    std::vector<std::string> classes; // empty: every class
};

struct Limits {
    std::int64_t maxMessageBytes = 64 * 1024;             // body text of a stored message
    std::int64_t maxAttachmentBytes = 64ll * 1024 * 1024; // one attachment
    std::int64_t maxRelayBytes = 256ll * 1024 * 1024;     // one body relayed in a session
    int maxAttachments = 32;                              // per message
    std::size_t maxQueueBytes = 4 * 1024 * 1024;          // frames waiting for one client
    int maxQueuedBodies = 64;                             // relayed bodies waiting for one client
    // Relayed bytes held on disk because receivers lag: for one receiver,
    // and for the whole server (a receiver that takes bodies as they come
    // needs none).
    std::int64_t maxSpoolBytesPerReceiver = 1ll << 30;
    std::int64_t maxSpoolBytes = 4ll << 30;
    // Stored messages a member has sent that are still kept, and their bytes.
    std::int64_t maxStoredMessagesPerMember = 5000;
    std::int64_t maxStoredBytesPerMember = 1ll << 30;
    std::size_t maxFrameBytes = 16384;                    // longest inbound frame accepted
    int pingIntervalSec = 30;
    int pingTimeoutSec =
        120; // silence (nothing read from it, nothing taken by it) before a disconnect
    int bodyTimeoutSec = 30;  // a body that makes no progress for this long ends the connection
    int loginTimeoutSec = 60; // a connection that has not logged in by then is closed
    int maxConnections = 8000;
    // Connections from one address that have not logged in (a school behind
    // one NAT address logs in a few at a time; logged-in members are not
    // counted: each account has one connection).
    int maxConnectionsPerAddress = 256;
    // Near max_connections (three quarters of it) a connection that has not
    // logged in after this many seconds is closed to make room.
    int busyLoginTimeoutSec = 10;
    // TLS handshakes one address (an IPv6 /64) may start: a second, and at
    // once (a school's NAT address logging in at the start of a lesson).
    int handshakeRate = 50;
    int handshakeBurst = 256;
    int maxPendingLogins = 256;
    // Of those, from one address (a school behind one NAT address logging in
    // at once gets "the server is busy, please try again" beyond this).
    int maxPendingLoginsPerAddress = 32;
    // What one connection may send: frames of any kind, frames that make the
    // server tell the whole class something or touch the message store
    // (group and chat requests and answers, leaving, leadership, login,
    // stored messages), and frame bytes; bodies are not counted, so files
    // travel at full speed. A real client sends a few frames a second, a
    // freehand stroke up to a thousand, a paste into a long TextPad text one
    // frame per character: the frame allowance covers those. Over an
    // allowance the connection is not read until it is back under it; over
    // the class-wide one for `floodTimeoutSec` it is closed.
    int frameRate = 5000;
    int frameBurst = 50000;
    int classFrameRate = 20;
    int classFrameBurst = 200;
    std::int64_t frameByteRate = 4 << 20;
    std::int64_t frameByteBurst = 16 << 20;
    int floodTimeoutSec = 10;
};

struct ServerConfig {
    // Every listening socket is opened on each of these (IPv4 and IPv6); an
    // IPv6 address on a host without IPv6 is left out with a log line.
    std::vector<std::string> listenAddresses = {"127.0.0.1", "::1"};
    int classListPort = 2240;
    std::string dataDir = "data";
    // Threads that check passwords; -1: from the cores (all but the loop's,
    // at most 8: each check holds 64 MiB); 0: passwords checked, and the
    // store called, on the loop thread (fuzzer).
    int hashWorkers = -1;
    // Threads that drive TLS handshakes, so that none holds up the loop;
    // -1: from the cores (half of them, 1 to 4); 0: the loop does them.
    int handshakeThreads = -1;
    Limits limits;
    std::vector<ClassConfig> classes;
    std::vector<Account> accounts;
    std::string demoPassword; // --demo: every demo account's password when set
    // TLS: a configured certificate chain and key (PEM), or, when both are
    // empty, a self-signed pair made in the data directory at the first start.
    std::string tlsCert;
    std::string tlsKey;
    bool plain = true; // false: every connection must begin with a TLS handshake
    // Where messages (and, with PostgreSQL, accounts and the placement of
    // classes) are kept: SQLite in the data directory, or a PostgreSQL
    // database shared by several hosts (`database`: a libpq connection string).
    enum class StoreKind { Sqlite, Postgresql } store = StoreKind::Sqlite;
    std::string database;
    std::string hostName;  // this host in the placement table; empty: the machine's name
    std::string advertise; // the address the class list gives for classes served here;
                           // empty: each class's host
};

// Loads the configured certificate, or makes (first start) and loads the
// self-signed one in the data directory. Returns its fingerprint in
// `fingerprint`; false with a message on failure.
bool SetUpTls(const ServerConfig& cfg, std::unique_ptr<tls::Context>& out,
              std::string& fingerprint, std::string& error);

// Reads an INI file. On failure returns false with a message in `error`.
// Relative data directories are taken relative to the file's folder.
bool LoadConfig(const std::string& path, ServerConfig& out, std::string& error);
bool ParseConfigText(const std::string& text, const std::string& baseDir, ServerConfig& out,
                     std::string& error);
// Every problem of a configuration file, without starting anything: what
// LoadConfig refuses, and what would stop or hamper the server once running
// (ports used twice, unknown classes of an account, an unwritable data
// directory, a descriptor limit below max_connections). Empty: none.
// `dataDir`, when given, replaces the file's data_dir (as --data-dir does).
std::vector<std::string> CheckConfigFile(const std::string& path, const std::string& dataDir = {});

// A user or class name that is safe on the wire, in the directory and in the
// store: 1 to 79 printable characters, no blank, none of , [ ] ~ / \ and not
// "No" followed by anything that reads like the TextPad's "No One".
bool ValidName(const std::string& name);

// Writes or replaces the [user NAME] section of the file with the hash.
bool WriteAccount(const std::string& path, const std::string& name, const std::string& hash,
                  const std::string& classes, std::string& error);

// Built-in class "Demo" and its accounts; passwords are returned in clear for
// printing once, hashed into the config.
struct DemoAccount {
    std::string name;
    std::string password;
};
std::vector<DemoAccount> MakeDemo(ServerConfig& cfg);
