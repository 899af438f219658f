#include "server/Store.h"

#include "server/Log.h"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            s = nullptr;
    }
    ~Stmt() { sqlite3_finalize(s); }
    explicit operator bool() const { return s != nullptr; }
    void Text(int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    }
    void Blob(int i, const std::string& v) {
        sqlite3_bind_blob(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    }
    void Int(int i, std::int64_t v) { sqlite3_bind_int64(s, i, v); }
    int Step() { return sqlite3_step(s); }
    std::string Col(int i) {
        const void* p = sqlite3_column_blob(s, i);
        return p ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(s, i))
                 : std::string();
    }
    std::int64_t ColInt(int i) { return sqlite3_column_int64(s, i); }
};

void SyncDir(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool MakeDir(const std::string& d) {
    return mkdir(d.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

MessageStore::~MessageStore() {
    if (m_db)
        sqlite3_close(m_db);
}

bool MessageStore::Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        Log("store: %s", err ? err : "error");
        sqlite3_free(err);
        return false;
    }
    return true;
}

void MessageStore::Rollback() {
    if (!sqlite3_get_autocommit(m_db))
        Exec("ROLLBACK");
}

bool MessageStore::Open(const std::string& dataDir, std::string& error) {
    m_dir = dataDir;
    m_incoming = dataDir + "/incoming";
    m_attachments = dataDir + "/attachments";
    if (!MakeDir(dataDir) || !MakeDir(m_incoming) || !MakeDir(m_attachments)) {
        error = "cannot create the data directory " + dataDir;
        return false;
    }
    if (sqlite3_open_v2((dataDir + "/messages.db").c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error = "cannot open " + dataDir + "/messages.db";
        return false;
    }
    sqlite3_busy_timeout(m_db, 5000);
    if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"
              "CREATE TABLE IF NOT EXISTS messages(id INTEGER PRIMARY KEY AUTOINCREMENT,"
              " class TEXT NOT NULL, sender TEXT NOT NULL, recipients TEXT NOT NULL,"
              " subject TEXT NOT NULL, date TEXT NOT NULL, body BLOB NOT NULL);"
              "CREATE TABLE IF NOT EXISTS inbox(message INTEGER NOT NULL REFERENCES"
              " messages(id) ON DELETE CASCADE, recipient TEXT NOT NULL,"
              " PRIMARY KEY(message, recipient));"
              "CREATE INDEX IF NOT EXISTS inbox_by_recipient ON inbox(recipient);"
              "CREATE INDEX IF NOT EXISTS inbox_by_recipient_message ON inbox(recipient, message);"
              "CREATE INDEX IF NOT EXISTS messages_by_sender ON messages(sender);"
              "CREATE TABLE IF NOT EXISTS attachments(id INTEGER PRIMARY KEY AUTOINCREMENT,"
              " message INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,"
              " seq INTEGER NOT NULL, kind INTEGER NOT NULL, name TEXT NOT NULL,"
              " size INTEGER NOT NULL);")) {
        error = "cannot set up " + dataDir + "/messages.db";
        return false;
    }
    // Part files of an interrupted message, and files that lost their row
    // (a crash between the rename and the commit), go away.
    std::set<std::string> keep;
    {
        Stmt q(m_db, "SELECT id FROM attachments");
        while (q && q.Step() == SQLITE_ROW)
            keep.insert(std::to_string(q.ColInt(0)));
    }
    for (const auto& [dir, all] : {std::pair{m_incoming, true}, std::pair{m_attachments, false}}) {
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n == "." || n == "..")
                    continue;
                if (all || !keep.count(n))
                    unlink((dir + "/" + n).c_str());
            }
            closedir(d);
        }
    }
    return true;
}

std::int64_t MessageStore::Add(const StoredMessage& msg, const std::vector<std::string>& recipients,
                               std::vector<IncomingAttachment>& parts) {
    auto discard = [&] {
        for (auto& p : parts)
            unlink(p.partPath.c_str());
        parts.clear();
    };
    if (!Exec("BEGIN IMMEDIATE")) {
        discard();
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> renamed;
    auto rollback = [&] {
        Rollback();
        for (auto& [from, to] : renamed)
            unlink(to.c_str());
        discard();
        return std::int64_t(0);
    };
    Stmt ins(m_db, "INSERT INTO messages(class,sender,recipients,subject,date,body)"
                   " VALUES(?,?,?,?,?,?)");
    if (!ins)
        return rollback();
    ins.Text(1, msg.className);
    ins.Text(2, msg.sender);
    ins.Text(3, msg.recipients);
    ins.Text(4, msg.subject);
    ins.Text(5, msg.date);
    ins.Blob(6, msg.body);
    if (ins.Step() != SQLITE_DONE)
        return rollback();
    const std::int64_t id = sqlite3_last_insert_rowid(m_db);
    for (const auto& r : recipients) {
        Stmt q(m_db, "INSERT OR IGNORE INTO inbox(message,recipient) VALUES(?,?)");
        q.Int(1, id);
        q.Text(2, r);
        if (!q || q.Step() != SQLITE_DONE)
            return rollback();
    }
    int seq = 0;
    for (const auto& p : parts) {
        Stmt q(m_db, "INSERT INTO attachments(message,seq,kind,name,size) VALUES(?,?,?,?,?)");
        q.Int(1, id);
        q.Int(2, seq++);
        q.Int(3, p.kind);
        q.Text(4, p.name);
        q.Int(5, p.size);
        if (!q || q.Step() != SQLITE_DONE)
            return rollback();
        const std::string to =
            m_attachments + "/" + std::to_string(sqlite3_last_insert_rowid(m_db));
        if (rename(p.partPath.c_str(), to.c_str()) != 0)
            return rollback();
        renamed.emplace_back(p.partPath, to);
    }
    if (!parts.empty())
        SyncDir(m_attachments);
    if (!Exec("COMMIT"))
        return rollback();
    parts.clear();
    return id;
}

void MessageStore::SenderUsage(const std::string& sender, std::int64_t& messages,
                               std::int64_t& bytes) {
    messages = bytes = 0;
    Stmt m(m_db, "SELECT COUNT(*), COALESCE(SUM(length(body)), 0) FROM messages WHERE sender = ?");
    if (m) {
        m.Text(1, sender);
        if (m.Step() == SQLITE_ROW) {
            messages = m.ColInt(0);
            bytes = m.ColInt(1);
        }
    }
    Stmt a(m_db, "SELECT COALESCE(SUM(a.size), 0) FROM attachments a JOIN messages m"
                 " ON a.message = m.id WHERE m.sender = ?");
    if (a) {
        a.Text(1, sender);
        if (a.Step() == SQLITE_ROW)
            bytes += a.ColInt(0);
    }
}

std::int64_t MessageStore::Count(const std::string& cls, const std::string& user) {
    Stmt q(m_db, "SELECT COUNT(*) FROM messages m JOIN inbox i ON i.message = m.id"
                 " WHERE i.recipient = ? AND m.class = ?");
    if (!q)
        return 0;
    q.Text(1, user);
    q.Text(2, cls);
    return q.Step() == SQLITE_ROW ? q.ColInt(0) : 0;
}

std::vector<StoredMessage> MessageStore::List(const std::string& cls, const std::string& user,
                                              std::int64_t after, int limit) {
    std::vector<StoredMessage> out;
    Stmt q(m_db, "SELECT m.id, m.sender, m.recipients, m.subject, m.date FROM inbox i"
                 " JOIN messages m ON i.message = m.id WHERE i.recipient = ? AND m.class = ?"
                 " AND i.message > ? ORDER BY i.message LIMIT ?");
    if (!q)
        return out;
    q.Text(1, user);
    q.Text(2, cls);
    q.Int(3, after);
    q.Int(4, limit);
    while (q.Step() == SQLITE_ROW) {
        StoredMessage m;
        m.id = q.ColInt(0);
        m.className = cls;
        m.sender = q.Col(1);
        m.recipients = q.Col(2);
        m.subject = q.Col(3);
        m.date = q.Col(4);
        out.push_back(std::move(m));
    }
    for (auto& m : out) {
        Stmt a(m_db, "SELECT kind FROM attachments WHERE message = ?");
        a.Int(1, m.id);
        while (a && a.Step() == SQLITE_ROW) {
            StoredAttachment att;
            att.kind = int(a.ColInt(0));
            m.attachments.push_back(att);
        }
    }
    return out;
}

bool MessageStore::Read(const std::string& cls, const std::string& user, std::int64_t id,
                        StoredMessage& out) {
    Stmt q(m_db, "SELECT m.sender, m.recipients, m.subject, m.date, m.body FROM messages m"
                 " JOIN inbox i ON i.message = m.id WHERE m.id = ? AND i.recipient = ?"
                 " AND m.class = ?");
    if (!q)
        return false;
    q.Int(1, id);
    q.Text(2, user);
    q.Text(3, cls);
    if (q.Step() != SQLITE_ROW)
        return false;
    out.id = id;
    out.className = cls;
    out.sender = q.Col(0);
    out.recipients = q.Col(1);
    out.subject = q.Col(2);
    out.date = q.Col(3);
    out.body = q.Col(4);
    Stmt a(m_db, "SELECT id, kind, name, size FROM attachments WHERE message = ?"
                 " ORDER BY kind, seq");
    a.Int(1, id);
    while (a && a.Step() == SQLITE_ROW) {
        StoredAttachment att;
        att.id = a.ColInt(0);
        att.kind = int(a.ColInt(1));
        att.name = a.Col(2);
        att.size = a.ColInt(3);
        att.path = m_attachments + "/" + std::to_string(att.id);
        out.attachments.push_back(att);
    }
    return true;
}

bool MessageStore::Remove(const std::string& cls, const std::string& user, std::int64_t id) {
    StoredMessage m;
    if (!Read(cls, user, id, m))
        return false;
    if (!Exec("BEGIN IMMEDIATE"))
        return false;
    Stmt d(m_db, "DELETE FROM inbox WHERE message = ? AND recipient = ?");
    d.Int(1, id);
    d.Text(2, user);
    bool last = false;
    if (!d || d.Step() != SQLITE_DONE) {
        Rollback();
        return false;
    }
    {
        Stmt c(m_db, "SELECT COUNT(*) FROM inbox WHERE message = ?");
        c.Int(1, id);
        last = c && c.Step() == SQLITE_ROW && c.ColInt(0) == 0;
    }
    if (last) {
        Stmt del(m_db, "DELETE FROM messages WHERE id = ?");
        del.Int(1, id);
        if (!del || del.Step() != SQLITE_DONE) {
            Rollback();
            return false;
        }
    }
    if (!Exec("COMMIT")) {
        Rollback();
        return false;
    }
    if (last)
        for (const auto& a : m.attachments)
            unlink(a.path.c_str());
    return true;
}
