/*
 * Keeps messages as rows in an SQLite database and their attachments as files named after the
 * attachment row's id. A message is tied to its readers by inbox rows: listing, reading and
 * removing go through them, so a user reaches only messages with a row in that user's name. Add
 * moves finished part files into place inside the transaction that writes the rows, and Remove
 * deletes files only after its commit. A crash between the two can therefore leave a file without
 * a row, which the sweep in Open clears. Open has to succeed before the other methods are used,
 * since they all work on its connection and paths.
 */
#include "server/Store.h"

#include "server/Log.h"
#include "server/SqliteStmt.h"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A rename is durable only once the directory holding the new name is synced. This is best effort:
// a directory that cannot be opened is passed over silently.
void SyncDir(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Makes one level only, so a parent has to be created before its children. A name that already
// exists counts as success, which lets every later start pass.
bool MakeDir(const std::string& d) {
    return mkdir(d.c_str(), 0700) == 0 || errno == EEXIST;
}

// A message's sender, recipients, subject and date, from four columns in
// that order starting at `first`.
void TakeHeader(SqliteStmt& q, int first, StoredMessage& m) {
    // List passes 1 because its column 0 is the id; Read passes 0.
    m.sender = q.Col(first);
    m.recipients = q.Col(first + 1);
    m.subject = q.Col(first + 2);
    m.date = q.Col(first + 3);
}

} // namespace

MessageStore::~MessageStore() {
    if (m_db)
        sqlite3_close(m_db);
}

// Runs one or several statements separated by semicolons and stops at the first that fails. The
// error text is allocated by SQLite and has to be released with its own free.
bool MessageStore::Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        Log("store: %s", err ? err : "error");
        sqlite3_free(err);
        return false;
    }
    return true;
}

// Autocommit is off only while a transaction is open. SQLite ends the transaction itself on some
// errors, such as a full disk, and a second ROLLBACK would then fail.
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
    // NOMUTEX leaves out SQLite's own locking, so two threads must not use this connection at the
    // same time. A failed open can still leave a handle, which the destructor closes.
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
        SqliteStmt q(m_db, "SELECT id FROM attachments");
        while (q.Row())
            keep.insert(std::to_string(q.ColInt(0)));
    }
    // The flag means "delete everything": incoming is emptied, while attachments loses only names
    // not in keep. With rows 3 and 5, a file named 4 is removed.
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

// Returns the new id, or 0 on failure, which is no valid id as they start at 1. The part files are
// taken over either way: moved into the store or deleted, with parts left empty.
std::int64_t MessageStore::Add(const StoredMessage& msg, const std::vector<std::string>& recipients,
                               std::vector<IncomingAttachment>& parts) {
    auto discard = [&] {
        for (auto& p : parts)
            unlink(p.partPath.c_str());
        parts.clear();
    };
    // Takes the write lock at once, so waiting for another writer happens before any row or file
    // is touched.
    if (!Exec("BEGIN IMMEDIATE")) {
        discard();
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> renamed;
    // Files already renamed are no longer at their part path, so they are deleted under the new
    // name; discard then handles those not yet moved.
    auto rollback = [&] {
        Rollback();
        for (auto& [from, to] : renamed)
            unlink(to.c_str());
        discard();
        return std::int64_t(0);
    };
    SqliteStmt ins(m_db, "INSERT INTO messages(class,sender,recipients,subject,date,body)"
                   " VALUES(?,?,?,?,?,?)");
    if (!ins)
        return rollback();
    ins.Bind(msg.className, msg.sender, msg.recipients, msg.subject, msg.date);
    // Bound apart from the other five, because Bind would store the body as text.
    ins.Blob(6, msg.body);
    if (ins.Step() != SQLITE_DONE)
        return rollback();
    // Has to be read here: the inserts into inbox and attachments below change the last row id.
    const std::int64_t id = sqlite3_last_insert_rowid(m_db);
    for (const auto& r : recipients) {
        // A recipient listed twice hits the primary key and is skipped instead of failing the
        // message.
        SqliteStmt q(m_db, "INSERT OR IGNORE INTO inbox(message,recipient) VALUES(?,?)");
        q.Bind(id, r);
        if (!q || q.Step() != SQLITE_DONE)
            return rollback();
    }
    int seq = 0;
    for (const auto& p : parts) {
        SqliteStmt q(m_db, "INSERT INTO attachments(message,seq,kind,name,size) VALUES(?,?,?,?,?)");
        q.Bind(id, seq++, p.kind, p.name, p.size);
        if (!q || q.Step() != SQLITE_DONE)
            return rollback();
        // The row comes first because its id is the file name: row 12 becomes attachments/12.
        const std::string to =
            m_attachments + "/" + std::to_string(sqlite3_last_insert_rowid(m_db));
        if (rename(p.partPath.c_str(), to.c_str()) != 0)
            return rollback();
        renamed.emplace_back(p.partPath, to);
    }
    // Before the commit, so that a committed row does not point to a name lost in a crash.
    if (!parts.empty())
        SyncDir(m_attachments);
    if (!Exec("COMMIT"))
        return rollback();
    parts.clear();
    return id;
}

// Two queries, since joining attachments to messages would add a body once per attachment. Bodies
// of 100 and 50 bytes and one attachment of 1000 give 2 messages and 1150 bytes.
void MessageStore::SenderUsage(const std::string& sender, std::int64_t& messages,
                               std::int64_t& bytes) {
    messages = bytes = 0;
    SqliteStmt m(m_db, "SELECT COUNT(*), COALESCE(SUM(length(body)), 0) FROM messages WHERE sender = ?");
    if (m) {
        m.Bind(sender);
        if (m.Row()) {
            messages = m.ColInt(0);
            bytes = m.ColInt(1);
        }
    }
    SqliteStmt a(m_db, "SELECT COALESCE(SUM(a.size), 0) FROM attachments a JOIN messages m"
                 " ON a.message = m.id WHERE m.sender = ?");
    if (a) {
        a.Bind(sender);
        if (a.Row())
            bytes += a.ColInt(0);
    }
}

std::int64_t MessageStore::Count(const std::string& cls, const std::string& user) {
    SqliteStmt q(m_db, "SELECT COUNT(*) FROM messages m JOIN inbox i ON i.message = m.id"
                 " WHERE i.recipient = ? AND m.class = ?");
    if (!q)
        return 0;
    q.Bind(user, cls);
    return q.Row() ? q.ColInt(0) : 0;
}

// Pages by id, with after excluded: for messages 4, 7 and 9, after 4 and limit 1 give 7. Bodies
// stay empty and attachments carry only their kind.
std::vector<StoredMessage> MessageStore::List(const std::string& cls, const std::string& user,
                                              std::int64_t after, int limit) {
    std::vector<StoredMessage> out;
    SqliteStmt q(m_db, "SELECT m.id, m.sender, m.recipients, m.subject, m.date FROM inbox i"
                 " JOIN messages m ON i.message = m.id WHERE i.recipient = ? AND m.class = ?"
                 " AND i.message > ? ORDER BY i.message LIMIT ?");
    if (!q)
        return out;
    q.Bind(user, cls, after, limit);
    while (q.Row()) {
        StoredMessage m;
        m.id = q.ColInt(0);
        m.className = cls;
        TakeHeader(q, 1, m);
        out.push_back(std::move(m));
    }
    for (auto& m : out) {
        SqliteStmt a(m_db, "SELECT kind FROM attachments WHERE message = ?");
        a.Bind(m.id);
        while (a.Row()) {
            StoredAttachment att;
            att.kind = int(a.ColInt(0));
            m.attachments.push_back(att);
        }
    }
    return out;
}

// False alike for an unknown id, another class and a user without an inbox row.
bool MessageStore::Read(const std::string& cls, const std::string& user, std::int64_t id,
                        StoredMessage& out) {
    SqliteStmt q(m_db, "SELECT m.sender, m.recipients, m.subject, m.date, m.body FROM messages m"
                 " JOIN inbox i ON i.message = m.id WHERE m.id = ? AND i.recipient = ?"
                 " AND m.class = ?");
    if (!q)
        return false;
    q.Bind(id, user, cls);
    if (!q.Row())
        return false;
    out.id = id;
    out.className = cls;
    TakeHeader(q, 0, out);
    out.body = q.Col(4);
    SqliteStmt a(m_db, "SELECT id, kind, name, size FROM attachments WHERE message = ?"
                 " ORDER BY kind, seq");
    a.Bind(id);
    while (a.Row()) {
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
    // Read checks access and collects the file paths, which are gone once the cascade deletes the
    // attachment rows.
    StoredMessage m;
    if (!Read(cls, user, id, m))
        return false;
    if (!Exec("BEGIN IMMEDIATE"))
        return false;
    SqliteStmt d(m_db, "DELETE FROM inbox WHERE message = ? AND recipient = ?");
    d.Bind(id, user);
    bool last = false;
    if (!d || d.Step() != SQLITE_DONE) {
        Rollback();
        return false;
    }
    {
        // Counted inside the transaction, so no other connection can change the inbox between this
        // and the delete.
        SqliteStmt c(m_db, "SELECT COUNT(*) FROM inbox WHERE message = ?");
        c.Bind(id);
        last = c.Row() && c.ColInt(0) == 0;
    }
    if (last) {
        SqliteStmt del(m_db, "DELETE FROM messages WHERE id = ?");
        del.Bind(id);
        if (!del || del.Step() != SQLITE_DONE) {
            Rollback();
            return false;
        }
    }
    if (!Exec("COMMIT")) {
        Rollback();
        return false;
    }
    // Only after the commit: a rollback would bring back rows that still need their files.
    if (last)
        for (const auto& a : m.attachments)
            unlink(a.path.c_str());
    return true;
}
