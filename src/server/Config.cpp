/*
 * Turns INI text into a ServerConfig and rewrites one account in such a file. LoadConfig reads the
 * file and goes through ParseConfigText to Parse, where the INI library calls Handler for each
 * key; Handler collects problems in ParseState instead of stopping, and Finish then makes the
 * checks that need the whole file. LoadConfig reports the first problem, CheckConfigFile all of
 * them plus those that depend on the machine. WriteAccount edits lines of text, not the parsed
 * form, so comments and other sections survive, and hands the result to ReplaceFileDurably.
 * MakeDemo adds its class and accounts in memory.
 */
#include "server/Config.h"

#include "server/Auth.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <map>
#include <set>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ini.h>
#include <sstream>

namespace {

// Strips blanks and tabs, no other characters; a text of nothing else gives an empty string. For "
// ab " b is 2 and e is 3, so two characters are kept.
std::string Trim(std::string s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Splits at commas and drops empty pieces, so "a, ,b," gives a and b. Blanks inside a piece stay.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        if (auto t = Trim(item); !t.empty())
            out.push_back(t);
    return out;
}

// Temporary files of an earlier run that was killed (SIGKILL, a power cut)
// between making its file and renaming it: "<name>.new-XXXXXX" beside the
// file, ours, never the file itself.
void RemoveStaleTemporaries(const std::string& dir, const std::string& path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken as the
    // file name.
    const std::string base = path.substr(path.rfind('/') + 1) + ".new-";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        struct stat st {};
        const std::string full = dir + "/" + n;
        // For server.ini the prefix has 15 characters, so a name must have exactly 21 to match.
        // lstat does not follow a symbolic link, so a link with a matching name is not a regular
        // file and stays.
        if (n.size() == base.size() + 6 && n.compare(0, base.size(), base) == 0 &&
            lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
            unlink(full.c_str());
    }
    closedir(d);
}

// Writes `text` to a new file beside `path` with the mode and owner of the
// file it replaces (0600 for a new one: it holds password hashes), syncs it,
// renames it into place and syncs the folder, so a crash leaves the old file
// or the new one, never a part, and the hashes never become readable. The
// new file has no name until it is complete (O_TMPFILE, where the file
// system has it), and SIGINT, SIGTERM, SIGHUP and SIGQUIT wait while it has
// one, so an interrupted run leaves no temporary file behind; one that a
// SIGKILL left is removed by the next run.
bool ReplaceFileDurably(const std::string& path, const std::string& text, std::string& error) {
    struct stat old {};
    const bool existed = stat(path.c_str(), &old) == 0;
    // The new file goes into the same folder because rename cannot cross file systems.
    // "conf/a.ini" gives "conf"; for "/a.ini" the added 1 keeps the slash, giving "/" instead of
    // an empty string.
    const std::string dir = path.find('/') == std::string::npos
                                ? std::string(".")
                                : path.substr(0, path.rfind('/') + (path.rfind('/') == 0));
    sigset_t stop, before;
    sigemptyset(&stop);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&stop, sig);
    // The former mask goes to `before`, and Unblock puts it back on every return. A signal that
    // arrives meanwhile stays pending until then, when the temporary name has been renamed or
    // unlinked.
    sigprocmask(SIG_BLOCK, &stop, &before);
    struct Unblock {
        sigset_t* set;
        ~Unblock() { sigprocmask(SIG_SETMASK, set, nullptr); }
    } unblock{&before};
    // Must come before this run makes its own temporary file, whose name would match the same
    // pattern.
    RemoveStaleTemporaries(dir, path);
    std::string tmp; // its name, once it has one
    // O_EXCL must not be added: with O_TMPFILE it forbids giving the file a name later with
    // linkat.
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) { // a file system without O_TMPFILE: named from the start
        tmp = path + ".new-XXXXXX";
        fd = mkostemp(tmp.data(), O_CLOEXEC); // created 0600
    }
    if (fd < 0) {
        error = "cannot write beside " + path + ": " + std::strerror(errno);
        return false;
    }
    // Reads errno before close and unlink, which may overwrite it. It closes fd, so it may be used
    // only while fd is open. A file without a name vanishes with that close; a named one needs the
    // unlink.
    auto fail = [&](const std::string& what) {
        error = what + ": " + std::strerror(errno);
        close(fd);
        if (!tmp.empty())
            unlink(tmp.c_str());
        return false;
    };
    if (existed) {
        struct stat now {};
        fstat(fd, &now);
        // Skipped when the owner already matches, so a user replacing their own file needs no
        // right to change owners. It comes before fchmod because a change of owner can clear the
        // set-user-ID and set-group-ID bits.
        if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
            fchown(fd, old.st_uid, old.st_gid) != 0)
            return fail("cannot give the new " + path + " the owner of the old one");
        // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640.
        if (fchmod(fd, old.st_mode & 07777) != 0)
            return fail("cannot give the new " + path + " the mode of the old one");
    }
    // write may take less than asked. If 4096 of 10000 bytes go out, the next turn starts at 4096
    // with 5904 left.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w <= 0)
            return fail("cannot write beside " + path);
        done += std::size_t(w);
    }
    // The contents must reach the disk before the rename does, or a crash could leave the final
    // name on an incomplete file.
    if (fsync(fd) != 0)
        return fail("cannot sync the new " + path);
    if (tmp.empty()) { // give the complete file a name beside the old one
        // linkat refuses a target that exists, so the file cannot take over `path` directly. It
        // gets a temporary name first, and rename does the replacing.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0; attempt < 20 && tmp.empty(); ++attempt) {
            // Six characters are asked for because RemoveStaleTemporaries looks for six after the
            // prefix, as mkostemp fills in. A name already taken gives EEXIST and another try, up
            // to 20.
            std::string name = path + ".new-" + RandomPassword(6);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                tmp = name;
            else if (errno != EEXIST)
                return fail("cannot write beside " + path);
        }
        if (tmp.empty())
            return fail("cannot write beside " + path);
    }
    // close can still report a write error. From here on `fail` must not be used, as it would
    // close the descriptor a second time.
    if (close(fd) != 0) {
        error = "cannot write " + tmp + ": " + std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    // The rename itself survives a crash only once the folder is synced. The new file is already
    // in place, so a failure here does not change the result.
    if (const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        fsync(d);
        close(d);
    }
    return true;
}

struct ParseState {
    ServerConfig* cfg;
    std::vector<std::string> errors; // every problem, in the file's order
};

// Accepts a whole decimal number from lo to hi, both included, and leaves `out` alone on failure.
// `end` catches an empty value and trailing text such as "12x"; errno catches a number too large
// for long long, and is cleared first because strtoll never resets it.
bool ReadNumber(const char* value, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Handles one key of the file. It returns 1 on every path, since the library would record a 0 as
// an error on that line and Parse would then report a syntax error.
int Handler(void* user, const char* section, const char* name, const char* value) {
    auto& st = *static_cast<ParseState*>(user);
    auto& cfg = *st.cfg;
    const std::string sec = section, key = name, val = value;
    auto fail = [&](const std::string& why) {
        st.errors.push_back("[" + sec + "] " + key + ": " + why);
        return 1; // go on: every problem of the file is reported
    };
    std::int64_t n = 0;
    auto number = [&](std::int64_t lo, std::int64_t hi) { return ReadNumber(value, lo, hi, n); };
    if (sec == "server") {
        auto& L = cfg.limits;
        struct IntKey {
            const char* key;
            std::int64_t lo, hi;
            std::function<void(std::int64_t)> set;
        };
        // Each row has a key, its inclusive range and a setter that writes through the captured
        // references. Where a setter casts to int, the upper bound fits in an int, so nothing is
        // lost; a new row must keep to that.
        const IntKey ints[] = {
            {"class_list_port", 0, 65535, [&](auto v) { cfg.classListPort = int(v); }},
            {"hash_workers", 0, 64, [&](auto v) { cfg.hashWorkers = int(v); }},
            {"handshake_threads", 0, 64, [&](auto v) { cfg.handshakeThreads = int(v); }},
            {"max_message_bytes", 1, 1 << 30, [&](auto v) { L.maxMessageBytes = v; }},
            {"max_attachment_bytes", 0, INT32_MAX, [&](auto v) { L.maxAttachmentBytes = v; }},
            {"max_relay_bytes", 0, INT32_MAX, [&](auto v) { L.maxRelayBytes = v; }},
            {"max_attachments", 0, 1000, [&](auto v) { L.maxAttachments = int(v); }},
            {"max_queue_bytes", 4096, 1ll << 32, [&](auto v) { L.maxQueueBytes = std::size_t(v); }},
            {"max_queued_bodies", 1, 10000, [&](auto v) { L.maxQueuedBodies = int(v); }},
            {"max_spool_bytes_per_receiver", 1 << 20, 1ll << 50,
             [&](auto v) { L.maxSpoolBytesPerReceiver = v; }},
            {"max_spool_bytes", 1 << 20, 1ll << 50, [&](auto v) { L.maxSpoolBytes = v; }},
            {"max_stored_messages_per_member", 0, 1ll << 40,
             [&](auto v) { L.maxStoredMessagesPerMember = v; }},
            {"max_stored_bytes_per_member", 0, 1ll << 50,
             [&](auto v) { L.maxStoredBytesPerMember = v; }},
            {"ping_interval", 1, 86400, [&](auto v) { L.pingIntervalSec = int(v); }},
            {"ping_timeout", 1, 86400, [&](auto v) { L.pingTimeoutSec = int(v); }},
            {"body_timeout", 1, 86400, [&](auto v) { L.bodyTimeoutSec = int(v); }},
            {"login_timeout", 1, 86400, [&](auto v) { L.loginTimeoutSec = int(v); }},
            {"max_connections", 1, 1000000, [&](auto v) { L.maxConnections = int(v); }},
            {"max_connections_per_address", 1, 1000000,
             [&](auto v) { L.maxConnectionsPerAddress = int(v); }},
            {"busy_login_timeout", 1, 86400, [&](auto v) { L.busyLoginTimeoutSec = int(v); }},
            {"handshake_rate", 1, 10000000, [&](auto v) { L.handshakeRate = int(v); }},
            {"handshake_burst", 1, 10000000, [&](auto v) { L.handshakeBurst = int(v); }},
            {"max_pending_logins", 1, 1000000, [&](auto v) { L.maxPendingLogins = int(v); }},
            {"max_pending_logins_per_address", 1, 1000000,
             [&](auto v) { L.maxPendingLoginsPerAddress = int(v); }},
            {"max_frame_bytes", 4096, 1 << 20, [&](auto v) { L.maxFrameBytes = std::size_t(v); }},
            {"frame_rate", 1, 10000000, [&](auto v) { L.frameRate = int(v); }},
            {"frame_burst", 1, 100000000, [&](auto v) { L.frameBurst = int(v); }},
            {"class_frame_rate", 1, 10000000, [&](auto v) { L.classFrameRate = int(v); }},
            {"class_frame_burst", 1, 100000000, [&](auto v) { L.classFrameBurst = int(v); }},
            {"frame_byte_rate", 4096, 1ll << 40, [&](auto v) { L.frameByteRate = v; }},
            {"frame_byte_burst", 1 << 20, 1ll << 40, [&](auto v) { L.frameByteBurst = v; }},
            {"flood_timeout", 1, 86400, [&](auto v) { L.floodTimeoutSec = int(v); }},
        };
        for (const auto& k : ints)
            if (key == k.key) {
                if (!number(k.lo, k.hi))
                    return fail("expected a number from " + std::to_string(k.lo) + " to " +
                                std::to_string(k.hi));
                k.set(n);
                return 1;
            }
        // Replaces the default addresses rather than adding to them. A value of just commas and
        // blanks gives an empty list and is refused.
        if (key == "listen") {
            cfg.listenAddresses = SplitList(val);
            if (cfg.listenAddresses.empty())
                return fail("expected one or more addresses, separated by commas");
        }
        else if (key == "data_dir")
            cfg.dataDir = val;
        else if (key == "demo_password")
            cfg.demoPassword = val;
        else if (key == "tls_cert")
            cfg.tlsCert = val;
        else if (key == "tls_key")
            cfg.tlsKey = val;
        else if (key == "store" && (val == "sqlite" || val == "postgresql"))
            cfg.store = val == "sqlite" ? ServerConfig::StoreKind::Sqlite
                                        : ServerConfig::StoreKind::Postgresql;
        else if (key == "store")
            return fail("expected sqlite or postgresql");
        else if (key == "database")
            cfg.database = val;
        else if (key == "host_name") {
            if (!ValidName(val))
                return fail("expected a name of 1 to 79 characters without blanks");
            cfg.hostName = val;
        } else if (key == "advertise")
            cfg.advertise = val;
        else if (key == "plain" && (val == "yes" || val == "no"))
            cfg.plain = val == "yes";
        else if (key == "plain")
            return fail("expected yes or no");
        else
            return fail("unknown setting");
        return 1;
    }
    // rfind with position 0 tests just the start of the section name. "class  Math" gives "Math"
    // once six characters are cut and the rest is trimmed.
    if (sec.rfind("class ", 0) == 0) {
        const std::string cname = Trim(sec.substr(6));
        if (!ValidName(cname))
            return fail("invalid class name");
        // The lookup is by name, so a section that appears twice adds to the same class. The
        // pointer is good only until the next push_back, which may move the elements.
        ClassConfig* c = nullptr;
        for (auto& x : cfg.classes)
            if (x.name == cname)
                c = &x;
        if (!c) {
            cfg.classes.push_back({});
            c = &cfg.classes.back();
            c->name = cname;
        }
        // A longer description is cut to 29 bytes without an error, whereas page fields that are
        // too long are refused.
        if (key == "description")
            c->description = val.substr(0, 29);
        else if (key == "host")
            c->host = val;
        else if (key == "prefer")
            c->prefer = val;
        else if (key == "serve") {
            if (val != "yes" && val != "no")
                return fail("expected yes or no");
            c->served = val == "yes";
        } else if (key == "port") {
            if (!number(0, 65535))
                return fail("expected a port");
            c->port = int(n);
        } else if (key == "page") {
            // Splits at the first bar: "Notes | a|b" has the title "Notes" and the address "a|b".
            // Each page key adds one page, in the file's order.
            const auto bar = val.find('|');
            if (bar == std::string::npos)
                return fail("expected \"title | address\"");
            CoursePage p{Trim(val.substr(0, bar)), Trim(val.substr(bar + 1))};
            if (p.title.empty() || p.address.empty() || p.title.size() > 79 ||
                p.address.size() > 79)
                return fail("title and address must have 1 to 79 characters");
            c->pages.push_back(p);
        } else
            return fail("unknown setting");
        return 1;
    }
    if (sec.rfind("user ", 0) == 0) {
        const std::string uname = Trim(sec.substr(5));
        if (!ValidName(uname))
            return fail("invalid user name");
        Account* a = nullptr;
        for (auto& x : cfg.accounts)
            if (x.name == uname)
                a = &x;
        if (!a) {
            cfg.accounts.push_back({});
            a = &cfg.accounts.back();
            a->name = uname;
        }
        // Looks at the start of the hash and no further. A section without this key is caught by
        // Finish, after all keys are read. An empty value for classes gives an empty list, which
        // stands for every class.
        if (key == "password_hash") {
            if (val.rfind("$argon2id$", 0) != 0)
                return fail("only Argon2id hashes are accepted (use --add-user)");
            a->passwordHash = val;
        } else if (key == "classes")
            a->classes = SplitList(val);
        else
            return fail("unknown setting");
        return 1;
    }
    // Keys above the first section header end here too, with an empty section name.
    return fail("unknown section");
}

// "conf/a.ini" gives "conf", "/a.ini" gives "/" and "a.ini" gives ".". Both "/" and "." give
// themselves, which is how CheckConfigFile knows its climb is over.
std::string DirName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Makes the checks that no single key can decide, so it must run after the last one. It must also
// run just once per parse, or a relative baseDir would be put in front twice.
void Finish(ServerConfig& out, const std::string& baseDir, std::vector<std::string>& errors) {
    // An empty certificate or key path stays empty, because that selects the self-signed pair. The
    // default data directory is moved as well: with baseDir "/etc/v", "data" becomes
    // "/etc/v/data".
    for (std::string* path : {&out.dataDir, &out.tlsCert, &out.tlsKey})
        if (!path->empty() && (*path)[0] != '/')
            *path = baseDir + "/" + *path;
    if (out.store == ServerConfig::StoreKind::Postgresql && out.database.empty())
        errors.push_back("[server] store = postgresql needs database (a connection string)");
    // True when exactly one of the two is set.
    if (out.tlsCert.empty() != out.tlsKey.empty())
        errors.push_back("[server] tls_cert and tls_key go together");
    for (auto& a : out.accounts)
        if (a.passwordHash.empty())
            errors.push_back("[user " + a.name + "] has no password_hash");
}

// Returns the problems in a fixed order: Handler's, then a syntax error, then those of Finish. The
// first of them is the one ParseConfigText reports.
std::vector<std::string> Parse(const std::string& text, const std::string& baseDir,
                               ServerConfig& out) {
    ParseState st{&out, {}};
    const int r = ini_parse_string(text.c_str(), Handler, &st);
    // Handler never returns 0, so a positive result is the line of the first syntax error and not
    // a refused setting.
    if (r > 0 && st.errors.empty())
        st.errors.push_back("syntax error on line " + std::to_string(r));
    else if (r > 0)
        st.errors.push_back("syntax error (first on line " + std::to_string(r) + ")");
    Finish(out, baseDir, st.errors);
    return st.errors;
}

// An empty file succeeds with an empty text: the << then sets the fail state of `ss`, which is not
// consulted.
bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

} // namespace

// The length is in bytes, and bytes above 127 pass, so names in UTF-8 are accepted but reach the
// limit with fewer characters.
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 79)
        return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == 127 || std::strchr(",[]~/\\", c))
            return false;
    return name != "." && name != "..";
}

// Keys that the text does not set keep the value `out` came with. When the result is false, `out`
// may already be partly filled.
bool ParseConfigText(const std::string& text, const std::string& baseDir, ServerConfig& out,
                     std::string& error) {
    const auto errors = Parse(text, baseDir, out);
    if (!errors.empty())
        error = errors.front();
    return errors.empty();
}

bool LoadConfig(const std::string& path, ServerConfig& out, std::string& error) {
    std::string text;
    if (!ReadFile(path, text)) {
        error = "cannot read " + path;
        return false;
    }
    if (!ParseConfigText(text, DirName(path), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::vector<std::string> CheckConfigFile(const std::string& path, const std::string& dataDir) {
    std::string text;
    if (!ReadFile(path, text))
        return {"cannot read " + path};
    ServerConfig cfg;
    auto problems = Parse(text, DirName(path), cfg);
    // Set after Parse, so Finish does not touch it: a relative directory given here counts from
    // the working directory, not from the file's folder.
    if (!dataDir.empty())
        cfg.dataDir = dataDir;
    const auto& L = cfg.limits;
    // Maps each port to its first user. emplace does not overwrite, so on a clash it->second still
    // names that first user: a class on 2240 beside the default class list is reported as using
    // the port of "the class list".
    std::map<int, std::string> ports;
    if (cfg.classListPort != 0)
        ports[cfg.classListPort] = "the class list";
    std::set<std::string> classes;
    for (const auto& c : cfg.classes) {
        classes.insert(c.name);
        // A class served by another host opens no port here, so it stays out of the clash test.
        // Its port must still be given, since none can be picked here. Its name is already in
        // `classes`, so accounts may refer to it.
        if (!c.served) {
            if (c.port <= 0)
                problems.push_back("[class " + c.name + "] is served elsewhere but has no port");
            continue;
        }
        // With 0 any free port is taken, so there is nothing to clash with.
        if (c.port == 0)
            continue;
        auto [it, fresh] = ports.emplace(c.port, "class " + c.name);
        if (!fresh)
            problems.push_back("[class " + c.name + "] port " + std::to_string(c.port) +
                               " is also the port of " + it->second);
    }
    if (cfg.classes.empty())
        problems.push_back("no [class NAME] section: the server would have nothing to serve");
    for (const auto& a : cfg.accounts)
        for (const auto& c : a.classes)
            if (!classes.count(c))
                problems.push_back("[user " + a.name + "] classes: no class " + c);
    for (const auto& a : cfg.listenAddresses) {
        // "[::1]" becomes "::1", because inet_pton takes no brackets. The in6_addr has room for an
        // address of either family.
        std::string bare = a.size() > 2 && a.front() == '[' && a.back() == ']'
                               ? a.substr(1, a.size() - 2)
                               : a;
        in6_addr buf{};
        if (inet_pton(AF_INET, bare.c_str(), &buf) != 1 &&
            inet_pton(AF_INET6, bare.c_str(), &buf) != 1)
            problems.push_back("[server] listen: " + a + " is not an IPv4 or IPv6 address");
    }
    if (L.pingTimeoutSec <= L.pingIntervalSec)
        problems.push_back("[server] ping_timeout (" + std::to_string(L.pingTimeoutSec) +
                           ") must be longer than ping_interval (" +
                           std::to_string(L.pingIntervalSec) +
                           "): members who answer every keepalive would be dropped");
    if (std::int64_t(L.maxFrameBytes) > L.frameByteBurst)
        problems.push_back("[server] frame_byte_burst is below max_frame_bytes: the longest frame "
                           "could never be taken");
    // The data directory: there, or makeable, and writable.
    std::string dir = cfg.dataDir;
    // Climbs to the nearest folder that exists: if only "/var/lib" is there, "/var/lib/a/data"
    // goes to "/var/lib/a" and then to "/var/lib". A folder that is its own parent ends the loop
    // with an empty string.
    while (!dir.empty() && access(dir.c_str(), F_OK) != 0)
        dir = DirName(dir) == dir ? std::string() : DirName(dir);
    if (dir.empty() || access(dir.c_str(), W_OK | X_OK) != 0)
        problems.push_back("[server] data_dir: " + cfg.dataDir + " cannot be made or written" +
                           (dir.empty() ? std::string() : " (" + dir + " is not writable)"));
    rlimit r{};
    // A quarter more than the connections, plus 64: the default 8000 gives 8000 + 2000 + 64 =
    // 10064. It is compared with the hard limit, the highest a process can raise its own soft
    // limit to without privilege.
    const rlim_t need = rlim_t(L.maxConnections) + rlim_t(L.maxConnections) / 4 + 64;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_max != RLIM_INFINITY && r.rlim_max < need)
        problems.push_back("[server] max_connections: " + std::to_string(L.maxConnections) +
                           " needs a descriptor limit of " + std::to_string(need) +
                           ", this process may have at most " + std::to_string(r.rlim_max) +
                           " (LimitNOFILE= in the systemd unit, ulimit -n)");
    return problems;
}

// Copies the file line by line and changes just the section of this user. Empty `classes` leaves
// the section's own classes line as it is; otherwise the new line goes right under the header and
// the old one is dropped.
bool WriteAccount(const std::string& path, const std::string& name, const std::string& hash,
                  const std::string& classes, std::string& error) {
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        std::string l;
        while (std::getline(in, l))
            lines.push_back(l);
    }
    const std::string header = "[user " + name + "]";
    std::vector<std::string> out;
    bool inSection = false, replaced = false;
    for (const auto& l : lines) {
        const std::string t = Trim(l);
        if (!t.empty() && t[0] == '[') {
            // The next header ends the user's section. If no password_hash line was met in it, the
            // hash is added now, before that header, or it would land in the wrong section.
            if (inSection && !replaced) {
                out.push_back("password_hash = " + hash);
                replaced = true;
            }
            inSection = t == header;
            out.push_back(l);
            if (inSection && !classes.empty())
                out.push_back("classes = " + classes);
            continue;
        }
        // The first hash line is replaced where it stands. Further ones are dropped, also in a
        // second section of the same name, because Handler would let the last one win.
        if (inSection && (t.rfind("password_hash", 0) == 0 ||
                          (!classes.empty() && t.rfind("classes", 0) == 0))) {
            if (t.rfind("password_hash", 0) == 0 && !replaced) {
                out.push_back("password_hash = " + hash);
                replaced = true;
            }
            continue;
        }
        out.push_back(l);
    }
    // The section was the last in the file, so no later header triggered the addition above.
    if (inSection && !replaced) {
        out.push_back("password_hash = " + hash);
        replaced = true;
    }
    // No section of this name was found, so one is added at the end, after an empty line.
    if (!replaced) {
        out.push_back("");
        out.push_back(header);
        if (!classes.empty())
            out.push_back("classes = " + classes);
        out.push_back("password_hash = " + hash);
    }
    // Every line gets a newline, including a last one that had none.
    std::string text;
    for (const auto& l : out)
        text += l + "\n";
    return ReplaceFileDurably(path, text, error);
}

std::vector<DemoAccount> MakeDemo(ServerConfig& cfg) {
    ClassConfig demo;
    demo.name = "Demo";
    demo.description = "Try Vestrel here";
    demo.port = 2241;
    demo.pages = {{"Vestrel project", "https://example.org/"},
                  {"Class notes", "https://example.org/notes"}};
    bool have = false;
    for (const auto& c : cfg.classes)
        have = have || c.name == "Demo";
    // A Demo class from the file is kept with its own settings; otherwise the built-in one goes to
    // the front of the list.
    if (!have)
        cfg.classes.insert(cfg.classes.begin(), demo);
    std::vector<DemoAccount> out;
    for (const char* n : {"alice", "bob", "carol", "dave"}) {
        DemoAccount d{n, cfg.demoPassword.empty() ? RandomPassword(10) : cfg.demoPassword};
        Account a;
        a.name = n;
        // The hash is taken before `d` is moved into the result, which would leave its password
        // unspecified.
        a.passwordHash = HashPassword(d.password);
        a.classes = {"Demo"};
        cfg.accounts.push_back(a);
        out.push_back(std::move(d));
    }
    return out;
}
