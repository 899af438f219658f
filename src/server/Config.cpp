#include "server/Config.h"

#include "server/Auth.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ini.h>
#include <sstream>

namespace {

std::string Trim(std::string s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        if (auto t = Trim(item); !t.empty())
            out.push_back(t);
    return out;
}

// Writes `text` to a new file beside `path` with the mode and owner of the
// file it replaces (0600 for a new one: it holds password hashes), syncs it,
// renames it into place and syncs the folder, so a crash leaves the old file
// or the new one, never a part, and the hashes never become readable.
bool ReplaceFileDurably(const std::string& path, const std::string& text, std::string& error) {
    struct stat old {};
    const bool existed = stat(path.c_str(), &old) == 0;
    const std::string dir = path.find('/') == std::string::npos
                                ? std::string(".")
                                : path.substr(0, path.rfind('/') + (path.rfind('/') == 0));
    std::string tmp = path + ".new-XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC); // created 0600
    if (fd < 0) {
        error = "cannot write beside " + path + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string& what) {
        error = what + ": " + std::strerror(errno);
        close(fd);
        unlink(tmp.c_str());
        return false;
    };
    if (existed) {
        struct stat now {};
        fstat(fd, &now);
        if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
            fchown(fd, old.st_uid, old.st_gid) != 0)
            return fail("cannot give the new " + path + " the owner of the old one");
        if (fchmod(fd, old.st_mode & 07777) != 0)
            return fail("cannot give the new " + path + " the mode of the old one");
    }
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w <= 0)
            return fail("cannot write " + tmp);
        done += std::size_t(w);
    }
    if (fsync(fd) != 0)
        return fail("cannot sync " + tmp);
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
    if (const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        fsync(d);
        close(d);
    }
    return true;
}

struct ParseState {
    ServerConfig* cfg;
    std::string error;
};

bool ReadNumber(const char* value, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

int Handler(void* user, const char* section, const char* name, const char* value) {
    auto& st = *static_cast<ParseState*>(user);
    auto& cfg = *st.cfg;
    const std::string sec = section, key = name, val = value;
    auto fail = [&](const std::string& why) {
        if (st.error.empty())
            st.error = "[" + sec + "] " + key + ": " + why;
        return 0;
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
        const IntKey ints[] = {
            {"class_list_port", 0, 65535, [&](auto v) { cfg.classListPort = int(v); }},
            {"hash_workers", 0, 64, [&](auto v) { cfg.hashWorkers = int(v); }},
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
            {"max_pending_logins", 1, 1000000, [&](auto v) { L.maxPendingLogins = int(v); }},
            {"max_pending_logins_per_address", 1, 1000000,
             [&](auto v) { L.maxPendingLoginsPerAddress = int(v); }},
            {"max_frame_bytes", 4096, 1 << 20, [&](auto v) { L.maxFrameBytes = std::size_t(v); }},
            {"frame_rate", 1, 10000000, [&](auto v) { L.frameRate = int(v); }},
            {"frame_burst", 10, 100000000, [&](auto v) { L.frameBurst = int(v); }},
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
        else if (key == "plain" && (val == "yes" || val == "no"))
            cfg.plain = val == "yes";
        else if (key == "plain")
            return fail("expected yes or no");
        else
            return fail("unknown setting");
        return 1;
    }
    if (sec.rfind("class ", 0) == 0) {
        const std::string cname = Trim(sec.substr(6));
        if (!ValidName(cname))
            return fail("invalid class name");
        ClassConfig* c = nullptr;
        for (auto& x : cfg.classes)
            if (x.name == cname)
                c = &x;
        if (!c) {
            cfg.classes.push_back({});
            c = &cfg.classes.back();
            c->name = cname;
        }
        if (key == "description")
            c->description = val.substr(0, 29);
        else if (key == "host")
            c->host = val;
        else if (key == "serve") {
            if (val != "yes" && val != "no")
                return fail("expected yes or no");
            c->served = val == "yes";
        } else if (key == "port") {
            if (!number(0, 65535))
                return fail("expected a port");
            c->port = int(n);
        } else if (key == "page") {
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
    return fail("unknown section");
}

std::string DirName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

bool Finish(ServerConfig& out, const std::string& baseDir, std::string& error) {
    for (std::string* path : {&out.dataDir, &out.tlsCert, &out.tlsKey})
        if (!path->empty() && (*path)[0] != '/')
            *path = baseDir + "/" + *path;
    if (out.tlsCert.empty() != out.tlsKey.empty()) {
        error = "[server] tls_cert and tls_key go together";
        return false;
    }
    for (auto& a : out.accounts)
        if (a.passwordHash.empty()) {
            error = "[user " + a.name + "] has no password_hash";
            return false;
        }
    return true;
}

} // namespace

bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 79)
        return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == 127 || std::strchr(",[]~/\\", c))
            return false;
    return name != "." && name != "..";
}

bool ParseConfigText(const std::string& text, const std::string& baseDir, ServerConfig& out,
                     std::string& error) {
    ParseState st{&out, {}};
    const int r = ini_parse_string(text.c_str(), Handler, &st);
    if (r != 0 || !st.error.empty()) {
        error = !st.error.empty() ? st.error : "syntax error on line " + std::to_string(r);
        return false;
    }
    return Finish(out, baseDir, error);
}

bool LoadConfig(const std::string& path, ServerConfig& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (!ParseConfigText(ss.str(), DirName(path), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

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
    if (inSection && !replaced) {
        out.push_back("password_hash = " + hash);
        replaced = true;
    }
    if (!replaced) {
        out.push_back("");
        out.push_back(header);
        if (!classes.empty())
            out.push_back("classes = " + classes);
        out.push_back("password_hash = " + hash);
    }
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
    if (!have)
        cfg.classes.insert(cfg.classes.begin(), demo);
    std::vector<DemoAccount> out;
    for (const char* n : {"alice", "bob", "carol", "dave"}) {
        DemoAccount d{n, cfg.demoPassword.empty() ? RandomPassword(10) : cfg.demoPassword};
        Account a;
        a.name = n;
        a.passwordHash = HashPassword(d.password);
        a.classes = {"Demo"};
        cfg.accounts.push_back(a);
        out.push_back(std::move(d));
    }
    return out;
}
