// From one SQLite host to the shared PostgreSQL store: every stored message
// with its inbox rows and attachment bytes (their numbers kept, so nothing a
// client holds changes meaning), and the configuration file's accounts.
#include "server/Migrate.h"

#include "server/PgStore.h"
#include "server/SqliteStmt.h"

#include <cstdio>
#include <fcntl.h>
#include <libpq-fe.h>
#include <unistd.h>

// The checks come first (store kind, readable source, empty target), then one transaction copies
// messages, inbox rows, attachments and their chunks, and the accounts follow its COMMIT. Messages
// go in before the rows that refer to them, because the foreign keys are checked on INSERT.
// Returns 0 with the totals in `report`, or 1 with the reason there. The SQLite file is opened
// read-only.
int MigrateToPostgresql(const ServerConfig& cfg, std::string& report) {
    auto fail = [&](const std::string& why) {
        report = why;
        return 1;
    };
    if (cfg.store != ServerConfig::StoreKind::Postgresql)
        return fail("the configuration must say store = postgresql and give database");
    const std::string dbPath = cfg.dataDir + "/messages.db";
    sqlite3* lite = nullptr;
    // A failed open can still hand back a handle that has to be closed. When access() fails first,
    // lite is still null, which sqlite3_close takes as a no-op.
    if (access(dbPath.c_str(), R_OK) != 0 ||
        sqlite3_open_v2(dbPath.c_str(), &lite, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(lite);
        return fail("cannot read " + dbPath);
    }
    PgStore store(cfg.database);
    std::string error;
    if (!store.OpenDatabase(error)) {
        sqlite3_close(lite);
        return fail(error);
    }
    pg_conn* pg = store.Session();
    auto done = [&](int rc) {
        sqlite3_close(lite);
        return rc;
    };
    // Once only: a second run would mix two histories.
    if (pg::Exec(pg, "SELECT 1 FROM messages LIMIT 1").Rows() != 0)
        return done(fail("the database already holds messages; nothing was copied"));
    // One transaction holds all the copied rows, so an error at the last chunk still leaves the
    // tables empty for another try.
    if (!pg::Exec(pg, "BEGIN").Ok())
        return done(fail("cannot begin a transaction"));
    auto abort = [&](const std::string& why) {
        pg::Exec(pg, "ROLLBACK");
        return done(fail(why + "; nothing was copied"));
    };
    long messages = 0, attachments = 0;
    std::int64_t bytes = 0;
    {
        SqliteStmt m(lite, "SELECT id, class, sender, recipients, subject, date, body FROM messages"
                      " ORDER BY id");
        while (m.Row()) {
            // The id is given explicitly, so the BIGSERIAL sequence does not advance; the setval
            // further down makes up for that.
            auto r = pg::Exec(pg,
                              "INSERT INTO messages(id,class,sender,recipients,subject,date,body)"
                              " VALUES($1::int8,$2::bytea,$3::bytea,$4::bytea,$5::bytea,"
                              "$6::bytea,$7::bytea)",
                              pg::Params()
                                  .Int(m.ColInt(0))
                                  .Bytes(m.Col(1))
                                  .Bytes(m.Col(2))
                                  .Bytes(m.Col(3))
                                  .Bytes(m.Col(4))
                                  .Bytes(m.Col(5))
                                  .Bytes(m.Col(6)));
            if (!r.Ok())
                return abort("message " + std::to_string(m.ColInt(0)) + ": " + r.Error());
            ++messages;
        }
    }
    {
        SqliteStmt i(lite, "SELECT message, recipient FROM inbox");
        while (i.Row()) {
            auto r = pg::Exec(pg, "INSERT INTO inbox(message,recipient) VALUES($1::int8,$2::bytea)",
                              pg::Params().Int(i.ColInt(0)).Bytes(i.Col(1)));
            if (!r.Ok())
                return abort("inbox: " + r.Error());
        }
    }
    {
        SqliteStmt a(lite, "SELECT id, message, seq, kind, name, size FROM attachments ORDER BY id");
        std::string buf(PgStore::kChunk, '\0');
        while (a.Row()) {
            // The size in the SQLite row, not the file's length, decides how many bytes are
            // written, so the new row and its chunks agree.
            const std::int64_t id = a.ColInt(0), size = a.ColInt(5);
            auto r = pg::Exec(pg,
                              "INSERT INTO attachments(id,message,seq,kind,name,size)"
                              " VALUES($1::int8,$2::int8,$3::int8,$4::int8,$5::bytea,$6::int8)",
                              pg::Params().Int(id).Int(a.ColInt(1)).Int(a.ColInt(2)).Int(a.ColInt(3))
                                  .Bytes(a.Col(4)).Int(size));
            if (!r.Ok())
                return abort("attachment " + std::to_string(id) + ": " + r.Error());
            // The file as the SQLite host would have sent it: missing bytes
            // are zeros.
            const std::string path = cfg.dataDir + "/attachments/" + std::to_string(id);
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                std::fprintf(stderr, "vestrel-server: %s is missing: copied as zeros\n",
                             path.c_str());
            std::int64_t left = size;
            // Chunks are numbered from 0 without gaps, which is how PgStore::Read finds the end.
            // With kChunk = K and a size of 2K + 5, rows 0 and 1 hold K bytes and row 2 holds 5; a
            // size of 0 writes no row.
            for (int seq = 0; left > 0; ++seq) {
                const std::size_t want = std::size_t(std::min<std::int64_t>(left, PgStore::kChunk));
                std::size_t got = 0;
                // read may return less than asked, so it repeats until the chunk is full. End of
                // file, an error or a missing file leaves got below want.
                while (fd >= 0 && got < want) {
                    const ssize_t n = read(fd, buf.data() + got, want - got);
                    if (n <= 0)
                        break;
                    got += std::size_t(n);
                }
                // buf still holds the chunk before, so the unread tail has to be cleared: with
                // want = 10 and got = 4, bytes 4 to 9 become zeros. Otherwise earlier data would
                // end up in this attachment.
                std::fill(buf.begin() + std::ptrdiff_t(got), buf.begin() + std::ptrdiff_t(want),
                          '\0');
                auto c = pg::Exec(pg,
                                  "INSERT INTO attachment_chunks(attachment,seq,data)"
                                  " VALUES($1::int8,$2::int8,$3::bytea)",
                                  pg::Params().Int(id).Int(seq).Bytes(buf.substr(0, want)));
                if (!c.Ok()) {
                    if (fd >= 0)
                        close(fd);
                    return abort("attachment " + std::to_string(id) + ": " + c.Error());
                }
                left -= std::int64_t(want);
                bytes += std::int64_t(want);
            }
            if (fd >= 0)
                close(fd);
            ++attachments;
        }
    }
    // New rows go on after the copied numbers.
    for (const char* t : {"messages", "attachments"}) {
        // setval makes the next id the given value plus one: after a highest id of 57 the next row
        // gets 58. On an empty table MAX is NULL, which GREATEST passes over, and the 1 is used
        // because the sequence does not accept 0.
        const std::string sql = std::string("SELECT setval(pg_get_serial_sequence('") + t +
                                "', 'id'), GREATEST((SELECT MAX(id) FROM " + t + "), 1))";
        if (!pg::Exec(pg, sql.c_str()).Ok())
            return abort(std::string("cannot move the numbering of ") + t + " on");
    }
    if (!pg::Exec(pg, "COMMIT").Ok())
        return done(fail("the commit failed; nothing was copied"));
    long accounts = 0;
    // PutAccount begins and commits a transaction of its own, so it has to wait until the copy is
    // committed.
    for (const auto& a : cfg.accounts) {
        if (!store.PutAccount(a, error))
            return done(fail("account " + a.name + ": " + error));
        ++accounts;
    }
    report = std::to_string(messages) + " messages, " + std::to_string(attachments) +
             " attachments (" + std::to_string(bytes) + " bytes) and " + std::to_string(accounts) +
             " accounts copied";
    return done(0);
}
