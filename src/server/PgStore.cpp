/*
 * Keeps messages, inbox rows, attachments and accounts in PostgreSQL through libpq. Values travel
 * in binary both ways: Params encodes them, Bound lays them out as the arrays libpq wants, and
 * Result owns and decodes the answer. The store works on one session, m_conn, which Conn replaces
 * when it is known to be lost; the schema must exist before the statements are prepared on it. Add
 * sends a whole message as one pipelined transaction, Read turns stored chunks into cache files
 * named by attachment id, and Remove drops those files again with the message. Open sets the
 * directories that Read and Remove build their paths from, while OpenDatabase alone is enough for
 * work that stays in the database.
 */
#include "server/PgStore.h"

#include "server/Log.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace pg {

namespace {
// PostgreSQL's fixed type numbers for the column types that Result::Int can decode.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23;
} // namespace

// Encodes the value as the 8 big-endian bytes of a binary int8: 258 becomes 00 00 00 00 00 00 01
// 02. The SQL therefore has to cast such a parameter with ::int8, even for an INT column; the
// server would reject 8 bytes where it expects a 4-byte int4.
Params& Params::Int(std::int64_t v) {
    const std::uint64_t be = htobe64(static_cast<std::uint64_t>(v));
    values.emplace_back(reinterpret_cast<const char*>(&be), sizeof be);
    return *this;
}

Result::~Result() {
    if (m_r)
        PQclear(m_r);
}

// Takes over the other's PGresult and leaves it null, so that one PQclear frees it. Without the
// self-assignment check the result would be freed and lost.
Result& Result::operator=(Result&& o) noexcept {
    if (this != &o) {
        if (m_r)
            PQclear(m_r);
        m_r = o.m_r;
        o.m_r = nullptr;
    }
    return *this;
}

// A null result counts as a failure: Exec gives one without a connection, and libpq when it cannot
// make one. A query that finds no rows is still Ok.
bool Result::Ok() const {
    if (!m_r)
        return false;
    const auto s = PQresultStatus(m_r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// PQcmdTuples gives the count as text, empty for a statement that has none, which atoi turns into
// 0. A failed statement gives 0 as well.
int Result::Affected() const {
    return Ok() ? std::atoi(PQcmdTuples(m_r)) : 0;
}

// A failure looks the same as an empty answer here; a caller that must tell them apart asks Ok
// first.
int Result::Rows() const {
    return Ok() ? PQntuples(m_r) : 0;
}

bool Result::Null(int row, int col) const {
    return PQgetisnull(m_r, row, col) != 0;
}

// The length comes from libpq, not from a terminating zero, so bytes with zeros inside survive. A
// NULL column becomes an empty string.
std::string Result::Bytes(int row, int col) const {
    return std::string(PQgetvalue(m_r, row, col), std::size_t(PQgetlength(m_r, row, col)));
}

// Answers are binary, so the column's type decides how many bytes are read and how the sign is
// extended: an int4 of FF FF FF FE comes back as -2. NULL gives 0, and so does a type not listed,
// such as the numeric that SUM over BIGINT returns; queries cast those to int8.
std::int64_t Result::Int(int row, int col) const {
    if (Null(row, col))
        return 0;
    const char* p = PQgetvalue(m_r, row, col);
    switch (PQftype(m_r, col)) {
    case kInt8: {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return std::int64_t(be64toh(v));
    }
    case kInt4: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return std::int32_t(be32toh(v));
    }
    case kInt2: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return std::int16_t(be16toh(v));
    }
    case kBool:
        return p[0] != 0;
    default:
        return 0;
    }
}

// Trims the line end libpq puts on its messages, so the text can be put in the middle of another
// one.
std::string Result::Error() const {
    if (!m_r)
        return "no connection to the database";
    const char* e = PQresultErrorMessage(m_r);
    std::string s = e ? e : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Holds pointers into p's strings, not copies, so p must outlive it and stay unchanged. Format 1
// marks each parameter as binary, with its length given explicitly.
Bound::Bound(const Params& p) {
    for (const auto& s : p.values) {
        values.push_back(s.data());
        lengths.push_back(int(s.size()));
        formats.push_back(1);
    }
}

// Runs one statement and waits for its answer. Parameter types are left to the server, which takes
// them from the casts in the SQL; the last 1 asks for binary columns, which Result::Int depends
// on. A null connection gives an empty Result, whose Ok is false.
Result Exec(pg_conn* c, const char* sql, const Params& p) {
    if (!c)
        return Result();
    const Bound b(p);
    return Result(PQexecParams(c, sql, b.Count(), nullptr, b.values.data(), b.lengths.data(),
                               b.formats.data(), 1));
}

// Can run at each start, since its steps leave existing tables and indexes alone. The advisory
// lock makes hosts that start together take turns, and it ends with the transaction. The ON DELETE
// CASCADE references matter to Remove: deleting a message row also takes its inbox rows,
// attachments and chunks. vestrel_check_epoch lets an epoch of 0 or less through unchecked.
bool MakeSchema(pg_conn* c, std::string& error) {
    // Every text is bytes as a client sent them: names and subjects need not
    // be valid in the database's encoding.
    static const char* const kSteps[] = {
        "BEGIN",
        "SELECT pg_advisory_xact_lock(1448301650, 0)",
        "CREATE TABLE IF NOT EXISTS messages(id BIGSERIAL PRIMARY KEY, class BYTEA NOT NULL,"
        " sender BYTEA NOT NULL, recipients BYTEA NOT NULL, subject BYTEA NOT NULL,"
        " date BYTEA NOT NULL, body BYTEA NOT NULL)",
        "CREATE TABLE IF NOT EXISTS inbox(message BIGINT NOT NULL REFERENCES messages(id)"
        " ON DELETE CASCADE, recipient BYTEA NOT NULL, PRIMARY KEY(message, recipient))",
        "CREATE INDEX IF NOT EXISTS inbox_by_recipient ON inbox(recipient)",
        // A list is read a batch at a time from a message number on.
        "CREATE INDEX IF NOT EXISTS inbox_by_recipient_message ON inbox(recipient, message)",
        "CREATE INDEX IF NOT EXISTS messages_by_sender ON messages(sender)",
        "CREATE TABLE IF NOT EXISTS attachments(id BIGSERIAL PRIMARY KEY, message BIGINT NOT NULL"
        " REFERENCES messages(id) ON DELETE CASCADE, seq INT NOT NULL, kind INT NOT NULL,"
        " name BYTEA NOT NULL, size BIGINT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS attachments_by_message ON attachments(message)",
        "CREATE TABLE IF NOT EXISTS attachment_chunks(attachment BIGINT NOT NULL REFERENCES"
        " attachments(id) ON DELETE CASCADE, seq INT NOT NULL, data BYTEA NOT NULL,"
        " PRIMARY KEY(attachment, seq))",
        "CREATE TABLE IF NOT EXISTS accounts(name BYTEA PRIMARY KEY, password_hash BYTEA NOT NULL,"
        " classes BYTEA NOT NULL)",
        "CREATE TABLE IF NOT EXISTS placement(class BYTEA PRIMARY KEY, id SERIAL UNIQUE,"
        " epoch BIGINT NOT NULL DEFAULT 0, host TEXT NOT NULL DEFAULT '', address TEXT NOT NULL"
        " DEFAULT '', port INT NOT NULL DEFAULT 0, online INT NOT NULL DEFAULT 0,"
        " since TIMESTAMPTZ)",
        // Every write checks the placement's epoch first, in its own
        // transaction: the row lock it takes waits for a takeover in progress.
        "CREATE OR REPLACE FUNCTION vestrel_check_epoch(cls bytea, e bigint) RETURNS void AS $$"
        " BEGIN IF e > 0 AND NOT EXISTS (SELECT 1 FROM placement WHERE class = cls AND epoch = e"
        " FOR SHARE) THEN RAISE EXCEPTION 'stale placement epoch'; END IF; END $$"
        " LANGUAGE plpgsql",
        "COMMIT",
    };
    // The steps go one by one because PQexecParams accepts a single statement per call. A failure
    // anywhere rolls back to the schema as it was.
    for (const char* s : kSteps) {
        Result r = Exec(c, s);
        if (!r.Ok()) {
            error = "cannot set up the database: " + r.Error();
            Exec(c, "ROLLBACK");
            return false;
        }
    }
    return true;
}

// Returns a session the caller must end with PQfinish, or null with the reason in `error`.
pg_conn* Connect(const std::string& conninfo, std::string& error) {
    // Defaults first: whatever the configured connection string says wins.
    // A database that vanished mid-statement is given up within about 10 s
    // (the store's session; the lock session sets its own, shorter times).
    const char* keys[] = {"connect_timeout", "keepalives", "keepalives_idle",
                          "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                          "application_name", "dbname", nullptr};
    // A quiet connection is probed after 5 s, then every 2 s, and three unanswered probes end it,
    // about 5 + 3 * 2 = 11 s in all. Sent data left unacknowledged ends it after 10000 ms.
    const char* vals[] = {"5", "1", "5", "2", "3", "10000", "vestrel-server", conninfo.c_str(),
                          nullptr};
    // The 1 lets libpq expand dbname as a full connection string. Its settings replace those of
    // earlier keys, so dbname has to stay last: with "connect_timeout=20" in it, 20 is used and
    // not 5.
    pg_conn* c = PQconnectdbParams(keys, vals, 1);
    // A failed attempt still returns an object to be freed, and its message lives inside it, so
    // the text is copied before PQfinish.
    if (!c || PQstatus(c) != CONNECTION_OK) {
        error = c ? PQerrorMessage(c) : "out of memory";
        while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
            error.pop_back();
        error = "cannot connect to the database: " + error;
        if (c)
            PQfinish(c);
        return nullptr;
    }
    // Without this libpq prints notices to stderr, such as the "already exists, skipping" of each
    // CREATE ... IF NOT EXISTS.
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return c;
}

} // namespace pg

namespace {

// Creates one level only, so the parent must exist; a name that is already there counts as
// success.
bool MakeDir(const std::string& d) {
    return mkdir(d.c_str(), 0700) == 0 || errno == EEXIST;
}

// Removes the files directly inside dir. A subdirectory stays, as unlink does not remove it, and a
// dir that cannot be opened is passed over.
void EmptyDir(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                unlink((dir + "/" + n).c_str());
        }
        closedir(d);
    }
}

} // namespace

namespace {
// A message's statements, prepared on every session (parsed and planned
// once). The rows after the message refer to it, and chunks to their
// attachment, by their sequences' current values: the whole transaction is
// sent at once.
struct Statement {
    const char* name;
    const char* sql;
};
constexpr Statement kEpoch{"vestrel_epoch", "SELECT vestrel_check_epoch($1::bytea, $2::int8)"};
constexpr Statement kMessage{
    "vestrel_message",
    "INSERT INTO messages(class,sender,recipients,subject,date,body)"
    " VALUES($1::bytea,$2::bytea,$3::bytea,$4::bytea,$5::bytea,$6::bytea) RETURNING id"};
// A recipient named twice gets one inbox row; without ON CONFLICT the second one would break the
// primary key and fail the whole message.
constexpr Statement kInbox{"vestrel_inbox",
                           "INSERT INTO inbox(message,recipient)"
                           " VALUES(currval('messages_id_seq'), $1::bytea) ON CONFLICT DO NOTHING"};
constexpr Statement kAttachment{"vestrel_attachment",
                                "INSERT INTO attachments(message,seq,kind,name,size)"
                                " VALUES(currval('messages_id_seq'),$1::int8,$2::int8,$3::bytea,"
                                "$4::int8)"};
constexpr Statement kChunkRow{"vestrel_chunk",
                              "INSERT INTO attachment_chunks(attachment,seq,data)"
                              " VALUES(currval('attachments_id_seq'),$1::int8,$2::bytea)"};
// Prepare walks this list, so a statement that Commit sends by name has to be in it.
constexpr Statement kStatements[] = {kEpoch, kMessage, kInbox, kAttachment, kChunkRow};
} // namespace

// Prepared statements belong to a session, so this runs once on each new one; preparing the same
// name again there is an error. The tables and the epoch function must exist already, because the
// server resolves them now.
bool PgStore::Prepare() {
    for (const auto& st : kStatements) {
        pg::Result r(PQprepare(m_conn, st.name, st.sql, 0, nullptr));
        if (!r.Ok()) {
            Log("store: cannot prepare %s: %s", st.name, r.Error().c_str());
            return false;
        }
    }
    return true;
}

PgStore::~PgStore() {
    if (m_conn)
        PQfinish(m_conn);
}

// Returns the current session, or a new prepared one if it is known to be lost, or null. PQstatus
// reports what libpq has already noticed and does not probe the server, so a dead session can
// still pass here; First, Begin and Add deal with that through a second try.
pg_conn* PgStore::Conn() {
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
        return m_conn;
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
    std::string error;
    m_conn = pg::Connect(m_conninfo, error);
    if (!m_conn)
        Log("store: %s", error.c_str());
    else if (!Prepare()) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
    return m_conn;
}

bool PgStore::Open(const std::string& dataDir, std::string& error) {
    m_dir = dataDir;
    m_incoming = dataDir + "/incoming";
    // Attachments read back are written here from the database once, and
    // sent from the file like the SQLite store's.
    m_cache = dataDir + "/attachment-cache";
    if (!MakeDir(dataDir) || !MakeDir(m_incoming) || !MakeDir(m_cache)) {
        error = "cannot create the data directory " + dataDir;
        return false;
    }
    // Part files and cached attachments of an earlier run go, half-written .new files included.
    // Read fills the cache again from the database.
    EmptyDir(m_incoming);
    EmptyDir(m_cache);
    return OpenDatabase(error);
}

// Leaves the directories alone, which lets the migration use it without Open. The schema comes
// before Prepare, whose statements name its tables.
bool PgStore::OpenDatabase(std::string& error) {
    if (!m_conn)
        m_conn = pg::Connect(m_conninfo, error);
    if (!m_conn || !pg::MakeSchema(m_conn, error))
        return false;
    if (!Prepare()) {
        error = "cannot prepare the store's statements";
        return false;
    }
    return true;
}

// Runs a single statement outside a transaction and repeats it once if the session turns out to be
// lost. It is meant for SELECTs: a write could have taken effect before the connection broke and
// would then run twice. An SQL error on a live session is not repeated.
pg::Result PgStore::First(const char* sql, const pg::Params& p) {
    if (!Conn())
        return pg::Result();
    pg::Result r = pg::Exec(m_conn, sql, p);
    if (!r.Ok() && PQstatus(m_conn) != CONNECTION_OK && Conn()) // the session had ended
        r = pg::Exec(m_conn, sql, p);
    return r;
}

// Nothing of the transaction has run when BEGIN fails, so starting over on a new session loses no
// work. Later statements of the transaction must use m_conn directly, since a new session would
// not be inside it.
bool PgStore::Begin() {
    if (!Conn())
        return false;
    if (pg::Exec(m_conn, "BEGIN").Ok())
        return true;
    // A session that died since its last statement: one new try.
    PQfinish(m_conn);
    m_conn = nullptr;
    return Conn() && pg::Exec(m_conn, "BEGIN").Ok();
}

void PgStore::Rollback() {
    pg::Exec(m_conn, "ROLLBACK");
}

// Must run inside a transaction: FOR SHARE keeps the placement row locked until it ends, so the
// epoch cannot change under the write that follows. If the caller holds epoch 4 and the row says
// 5, or there is no row, the answer is false; an epoch of 0 or less skips the check.
bool PgStore::HoldsPlacement(const std::string& cls, std::int64_t epoch) {
    if (epoch <= 0)
        return true;
    auto r = pg::Exec(m_conn, "SELECT epoch FROM placement WHERE class = $1::bytea FOR SHARE",
                      pg::Params().Bytes(cls));
    return r.Rows() == 1 && r.Int(0, 0) == epoch;
}

// Returns the new id, or 0 with the reason in `why`. Takes over the part files: whether or not the
// message was stored, they are deleted and `parts` is emptied, but not before the second try,
// which reads them again. Only a failed BEGIN on a lost session leads to that try; after a later
// failure the COMMIT may have gone through, and repeating could store the message twice.
std::int64_t PgStore::Add(const StoredMessage& msg, const std::vector<std::string>& recipients,
                          std::vector<IncomingAttachment>& parts, std::int64_t epoch,
                          std::string& why) {
    bool nothingRan = false;
    std::int64_t id = Commit(msg, recipients, parts, epoch, why, nothingRan);
    // A session that had ended before the transaction began (a failover, an
    // administrator) ran none of it: the message goes once more, on a new one.
    if (!id && nothingRan && m_conn && PQstatus(m_conn) != CONNECTION_OK) {
        why.clear();
        id = Commit(msg, recipients, parts, epoch, why, nothingRan);
    }
    for (auto& p : parts)
        unlink(p.partPath.c_str());
    parts.clear();
    return id;
}

// Queues the statements without waiting, marks the end with a sync, then collects the results in
// the order they were sent. Part files are read but left in place for Add. nothingRan is set when
// even the BEGIN failed.
std::int64_t PgStore::Commit(const StoredMessage& msg, const std::vector<std::string>& recipients,
                             const std::vector<IncomingAttachment>& parts, std::int64_t epoch,
                             std::string& why, bool& nothingRan) {
    nothingRan = false;
    // The whole transaction goes in one pipeline, answered in one round trip.
    if (!Conn() || !PQenterPipelineMode(m_conn)) {
        why = "no connection to the database";
        return 0;
    }
    // Counts the statements really queued, which is the number of results to collect below.
    int sent = 0;
    bool sendFailed = false;
    auto send = [&](const Statement& st, const pg::Params& p) {
        const pg::Bound b(p);
        if (!PQsendQueryPrepared(m_conn, st.name, b.Count(), b.values.data(), b.lengths.data(),
                                 b.formats.data(), 1))
            sendFailed = true;
        else
            ++sent;
    };
    auto plain = [&](const char* sql) {
        if (!PQsendQueryParams(m_conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 1))
            sendFailed = true;
        else
            ++sent;
    };
    plain("BEGIN");
    // Goes ahead of the inserts: if the epoch is stale the function raises an error, and the
    // server skips what follows up to the sync.
    send(kEpoch, pg::Params().Bytes(msg.className).Int(epoch));
    // The position of the INSERT whose RETURNING gives the id: BEGIN is 0, the epoch check 1, so
    // normally 2.
    const int idAt = sent;
    send(kMessage, pg::Params()
                       .Bytes(msg.className)
                       .Bytes(msg.sender)
                       .Bytes(msg.recipients)
                       .Bytes(msg.subject)
                       .Bytes(msg.date)
                       .Bytes(msg.body));
    for (const auto& r : recipients)
        send(kInbox, pg::Params().Bytes(r));
    std::string buf(kChunk, '\0');
    int seq = 0;
    for (const auto& p : parts) {
        if (sendFailed)
            break;
        // The attachment's chunks must follow directly, before the next attachment, because
        // currval points at the latest one.
        send(kAttachment, pg::Params().Int(seq++).Int(p.kind).Bytes(p.name).Int(p.size));
        const int fd = open(p.partPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            why = "cannot open " + p.partPath + ": " + std::strerror(errno);
            sendFailed = true;
            break;
        }
        std::int64_t left = p.size;
        for (int chunk = 0; left > 0 && !sendFailed; ++chunk) {
            std::size_t got = 0;
            const std::size_t want = std::size_t(std::min<std::int64_t>(left, kChunk));
            while (got < want) {
                const ssize_t n = read(fd, buf.data() + got, want - got);
                if (n <= 0)
                    break;
                got += std::size_t(n);
            }
            // A part file shorter than its announced size fails the message, instead of storing
            // fewer bytes than the size column says.
            if (got < want) {
                why = "the part file " + p.partPath + " is short";
                sendFailed = true;
                break;
            }
            send(kChunkRow, pg::Params().Int(chunk).Bytes(buf.substr(0, got)));
            left -= std::int64_t(got);
        }
        close(fd);
    }
    // After a local failure the transaction is left open without COMMIT, and the Rollback below
    // undoes what was sent.
    if (!sendFailed)
        plain("COMMIT");
    PQpipelineSync(m_conn);
    std::int64_t id = 0;
    bool committed = !sendFailed;
    std::string error;
    // One recipient and no attachments make BEGIN, epoch, message, inbox and COMMIT: sent = 5,
    // with the id in result 2. The first error is the one kept, as the later statements fail
    // merely because they were skipped.
    for (int i = 0; i < sent; ++i) {
        pg::Result r(PQgetResult(m_conn));
        if (!r.Ok()) {
            committed = false;
            if (error.empty())
                error = r.Error();
            if (i == 0) // not even the BEGIN: the session was gone
                nothingRan = true;
        } else if (i == idAt && r.Rows() == 1) {
            id = r.Int(0, 0);
        }
        while (PGresult* extra = PQgetResult(m_conn)) // the NULL after each result
            PQclear(extra);
    }
    // Up to the sync point (a lost connection ends it early).
    while (PGresult* r = PQgetResult(m_conn)) {
        const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (sync)
            break;
    }
    // libpq refuses to leave pipeline mode while results are unread, so the loops above have to
    // finish first.
    PQexitPipelineMode(m_conn);
    if (!committed || id == 0) {
        Rollback(); // an aborted transaction is still open
        // A local reason such as an unreadable part file comes first, then the stale epoch in
        // plain words, then the database's own text.
        why = why.empty() ? (error.find("stale placement") != std::string::npos
                                 ? std::string("this host no longer serves the class")
                                 : error.empty() ? std::string("the commit failed") : error)
                          : why;
        return 0;
    }
    why.clear();
    return id;
}

// The inbox key allows one row per message and recipient, so rows are messages here.
std::int64_t PgStore::Count(const std::string& cls, const std::string& user) {
    auto q = First("SELECT COUNT(*) FROM inbox i JOIN messages m ON i.message = m.id"
                   " WHERE i.recipient = $1::bytea AND m.class = $2::bytea",
                   pg::Params().Bytes(user).Bytes(cls));
    return q.Rows() == 1 ? q.Int(0, 0) : 0;
}

// `after` is exclusive, so a caller pages by passing the last id it got: with messages 3, 7 and 9
// and a limit of 2, after 0 gives 3 and 7, after 7 gives 9. A negative limit means no limit.
// Bodies are not fetched.
std::vector<StoredMessage> PgStore::List(const std::string& cls, const std::string& user,
                                         std::int64_t after, int limit) {
    std::vector<StoredMessage> out;
    // LIMIT NULL is no limit.
    auto q = First("SELECT m.id, m.sender, m.recipients, m.subject, m.date,"
                   " (SELECT COALESCE(string_agg(a.kind::text, ',' ORDER BY a.seq), '')"
                   "  FROM attachments a WHERE a.message = m.id)::bytea"
                   " FROM inbox i JOIN messages m ON i.message = m.id"
                   " WHERE i.recipient = $1::bytea AND m.class = $2::bytea"
                   " AND i.message > $3::int8 ORDER BY i.message"
                   " LIMIT CASE WHEN $4::int8 < 0 THEN NULL ELSE $4::int8 END",
                   pg::Params().Bytes(user).Bytes(cls).Int(after).Int(limit));
    for (int i = 0; i < q.Rows(); ++i) {
        StoredMessage m;
        m.id = q.Int(i, 0);
        m.className = cls;
        m.sender = q.Bytes(i, 1);
        m.recipients = q.Bytes(i, 2);
        m.subject = q.Bytes(i, 3);
        m.date = q.Bytes(i, 4);
        // "2,1" becomes two attachments with only their kind filled in; an empty text gives none.
        std::stringstream kinds(q.Bytes(i, 5));
        for (std::string k; std::getline(kinds, k, ',');) {
            StoredAttachment a;
            a.kind = std::atoi(k.c_str());
            m.attachments.push_back(a);
        }
        out.push_back(std::move(m));
    }
    return out;
}

// False when the message does not exist, is of another class or is not in this user's inbox, and
// when the query fails; out is untouched then. Attachments are described by their cache paths, and
// files not there yet are fetched below.
bool PgStore::Read(const std::string& cls, const std::string& user, std::int64_t id,
                   StoredMessage& out) {
    auto q = First("SELECT m.sender, m.recipients, m.subject, m.date, m.body FROM messages m"
                      " JOIN inbox i ON i.message = m.id WHERE m.id = $1::int8"
                      " AND i.recipient = $2::bytea AND m.class = $3::bytea",
                      pg::Params().Int(id).Bytes(user).Bytes(cls));
    if (q.Rows() != 1)
        return false;
    out.id = id;
    out.className = cls;
    out.sender = q.Bytes(0, 0);
    out.recipients = q.Bytes(0, 1);
    out.subject = q.Bytes(0, 2);
    out.date = q.Bytes(0, 3);
    out.body = q.Bytes(0, 4);
    out.attachments.clear();
    auto a = pg::Exec(m_conn,
                      "SELECT id, kind, name, size FROM attachments WHERE message = $1::int8"
                      " ORDER BY kind, seq",
                      pg::Params().Int(id));
    for (int i = 0; i < a.Rows(); ++i) {
        StoredAttachment att;
        att.id = a.Int(i, 0);
        att.kind = int(a.Int(i, 1));
        att.name = a.Bytes(i, 2);
        att.size = a.Int(i, 3);
        att.path = m_cache + "/" + std::to_string(att.id);
        out.attachments.push_back(att);
    }
    // Each attachment's bytes into its cache file, one chunk at a time (a
    // 64 MiB attachment never sits in memory whole). Rows never change, so
    // a file once complete serves every later read.
    for (const auto& att : out.attachments) {
        struct stat st {};
        // Existing is enough: a file gets this name by the rename below, once it is complete.
        if (stat(att.path.c_str(), &st) == 0)
            continue;
        const std::string tmp = att.path + ".new";
        const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            Log("store: cannot write %s: %s", tmp.c_str(), std::strerror(errno));
            continue; // sent as zeros, like a missing attachment file
        }
        bool ok = true;
        // Asks for chunks 0, 1, 2 and so on until one is missing: after three chunks, the query
        // for seq 3 finds no row and ends the loop with ok still true.
        for (int seq = 0; ok; ++seq) {
            auto c = pg::Exec(m_conn,
                              "SELECT data FROM attachment_chunks WHERE attachment = $1::int8"
                              " AND seq = $2::int8",
                              pg::Params().Int(att.id).Int(seq));
            if (!c.Ok()) {
                ok = false;
                break;
            }
            if (c.Rows() == 0)
                break;
            const std::string d = c.Bytes(0, 0);
            // write may take fewer bytes than offered, so it goes on from where it stopped.
            for (std::size_t done = 0; done < d.size();) {
                const ssize_t w = write(fd, d.data() + done, d.size() - done);
                if (w <= 0) {
                    ok = false;
                    break;
                }
                done += std::size_t(w);
            }
        }
        close(fd);
        // On failure no file takes the final name, so the next Read tries again.
        if (!ok || rename(tmp.c_str(), att.path.c_str()) != 0) {
            Log("store: cannot read attachment %lld back", static_cast<long long>(att.id));
            unlink(tmp.c_str());
        }
    }
    return true;
}

// Takes the message out of one user's inbox, and deletes the message itself when no inbox row is
// left. The epoch check, the deletes and the count share one transaction.
bool PgStore::Remove(const std::string& cls, const std::string& user, std::int64_t id,
                     std::int64_t epoch) {
    if (!Begin())
        return false;
    if (!HoldsPlacement(cls, epoch)) {
        Rollback();
        return false;
    }
    auto d = pg::Exec(m_conn,
                      "DELETE FROM inbox i USING messages m WHERE i.message = m.id"
                      " AND m.id = $1::int8 AND i.recipient = $2::bytea AND m.class = $3::bytea",
                      pg::Params().Int(id).Bytes(user).Bytes(cls));
    if (!d.Ok() || d.Affected() != 1) { // not one of theirs
        Rollback();
        return false;
    }
    std::vector<std::int64_t> gone;
    auto left = pg::Exec(m_conn, "SELECT COUNT(*)::int8 FROM inbox WHERE message = $1::int8",
                         pg::Params().Int(id));
    if (!left.Ok()) {
        Rollback();
        return false;
    }
    if (left.Int(0, 0) == 0) {
        // The ids are read before the DELETE, whose cascade removes the attachment rows they come
        // from.
        auto ids = pg::Exec(m_conn, "SELECT id FROM attachments WHERE message = $1::int8",
                            pg::Params().Int(id));
        auto del = pg::Exec(m_conn, "DELETE FROM messages WHERE id = $1::int8", pg::Params().Int(id));
        if (!ids.Ok() || !del.Ok()) {
            Rollback();
            return false;
        }
        for (int i = 0; i < ids.Rows(); ++i)
            gone.push_back(ids.Int(i, 0));
    }
    if (!pg::Exec(m_conn, "COMMIT").Ok())
        return false;
    // Cache files go after the COMMIT, so a rollback leaves them in place. A file that was never
    // cached makes unlink fail, which does not matter.
    for (auto aid : gone)
        unlink((m_cache + "/" + std::to_string(aid)).c_str());
    return true;
}

// Attachment sizes are summed in a separate subquery, since a join would count a body once per
// attachment: a body of 100 bytes with two attachments of 50 is 200, not 300.
void PgStore::SenderUsage(const std::string& sender, std::int64_t& messages,
                          std::int64_t& bytes) {
    messages = bytes = 0;
    auto q = First(
                      "SELECT COUNT(*)::int8, COALESCE(SUM(length(body)), 0)::int8,"
                      " (SELECT COALESCE(SUM(a.size), 0)::int8 FROM attachments a JOIN messages m"
                      "  ON a.message = m.id WHERE m.sender = $1::bytea)"
                      " FROM messages WHERE sender = $1::bytea",
                      pg::Params().Bytes(sender));
    if (q.Rows() == 1) {
        messages = q.Int(0, 0);
        bytes = q.Int(0, 1) + q.Int(0, 2);
    }
}

// Splits the stored classes at commas and drops empty pieces, so "a,,b" gives a and b. `out` is
// cleared first and stays empty on failure.
bool PgStore::LoadAccounts(std::vector<Account>& out, std::string& error) {
    out.clear();
    auto q = First("SELECT name, password_hash, classes FROM accounts"
                              " ORDER BY name");
    if (!q.Ok()) {
        error = q.Error();
        return false;
    }
    for (int i = 0; i < q.Rows(); ++i) {
        Account a;
        a.name = q.Bytes(i, 0);
        a.passwordHash = q.Bytes(i, 1);
        std::stringstream ss(q.Bytes(i, 2));
        for (std::string c; std::getline(ss, c, ',');)
            if (!c.empty())
                a.classes.push_back(c);
        out.push_back(std::move(a));
    }
    return true;
}

// Inserts the account or updates the one of that name. The classes are joined with commas, so {a,
// b} is stored as "a,b", which LoadAccounts splits again; a class name must not contain a comma.
bool PgStore::PutAccount(const Account& a, std::string& error) {
    std::string classes;
    for (const auto& c : a.classes)
        classes += (classes.empty() ? "" : ",") + c;
    if (!Begin()) {
        error = "no connection to the database";
        return false;
    }
    // No classes given keeps the ones the account has (as in the INI file);
    // every host reloads its accounts on the notification.
    auto q = pg::Exec(m_conn,
                      "INSERT INTO accounts(name,password_hash,classes)"
                      " VALUES($1::bytea, $2::bytea, $3::bytea)"
                      " ON CONFLICT(name) DO UPDATE SET password_hash = EXCLUDED.password_hash,"
                      " classes = CASE WHEN length(EXCLUDED.classes) = 0 THEN accounts.classes"
                      " ELSE EXCLUDED.classes END",
                      pg::Params().Bytes(a.name).Bytes(a.passwordHash).Bytes(classes));
    if (!q.Ok() || !pg::Exec(m_conn, "NOTIFY vestrel_accounts").Ok()) {
        error = q.Error();
        Rollback();
        return false;
    }
    // PostgreSQL delivers the notification at COMMIT, so a host that reloads on it finds the new
    // row.
    auto c = pg::Exec(m_conn, "COMMIT");
    if (!c.Ok()) {
        error = c.Error();
        return false;
    }
    return true;
}
