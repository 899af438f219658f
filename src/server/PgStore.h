#pragma once
// The PostgreSQL store: messages, inboxes, attachments (their bytes in the
// database, in chunks, committed with their message) and accounts, shared
// by every host of a school. Used on the store worker's thread only.
#include "server/StoreEngine.h"

#include <cstdint>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace pg {

// One statement's parameters, all sent as binary (bytes exactly as given).
struct Params {
    std::vector<std::string> values;
    Params& Bytes(const std::string& v) {
        values.push_back(v);
        return *this;
    }
    Params& Int(std::int64_t v); // as int8
};

// Params as libpq takes them (pointers into `p`, which must outlive it).
struct Bound {
    explicit Bound(const Params& p);
    int Count() const { return int(values.size()); }
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
};

class Result {
public:
    explicit Result(pg_result* r = nullptr) : m_r(r) {}
    ~Result();
    Result(Result&& o) noexcept : m_r(o.m_r) { o.m_r = nullptr; }
    Result& operator=(Result&& o) noexcept;
    Result(const Result&) = delete;
    bool Ok() const; // the command or query succeeded
    int Rows() const;
    int Affected() const; // rows an INSERT, UPDATE or DELETE touched
    std::string Bytes(int row, int col) const;   // bytea, text (binary format)
    std::int64_t Int(int row, int col) const;    // int2, int4, int8, bool (binary format)
    bool Null(int row, int col) const;
    std::string Error() const;

private:
    pg_result* m_r;
};

// Runs one statement with binary parameters and results.
Result Exec(pg_conn* c, const char* sql, const Params& p = {});
// The statements that create the shared tables, under a lock so that hosts
// starting together do not trip over each other.
bool MakeSchema(pg_conn* c, std::string& error);
// Connects with `conninfo` and the settings every session of the server
// uses; nullptr with a message on failure.
pg_conn* Connect(const std::string& conninfo, std::string& error);

} // namespace pg

class PgStore : public StoreEngine {
public:
    explicit PgStore(std::string conninfo) : m_conninfo(std::move(conninfo)) {}
    ~PgStore() override;
    bool Open(const std::string& dataDir, std::string& error) override;
    // The database alone, without the data directory (--add-user beside a
    // running server).
    bool OpenDatabase(std::string& error);
    pg_conn* Session() { return m_conn; }
    const std::string& IncomingDir() const override { return m_incoming; }
    std::int64_t Add(const StoredMessage& msg, const std::vector<std::string>& recipients,
                     std::vector<IncomingAttachment>& parts, std::int64_t epoch,
                     std::string& why) override;
    std::vector<StoredMessage> List(const std::string& cls, const std::string& user,
                                    std::int64_t after = 0, int limit = -1) override;
    std::int64_t Count(const std::string& cls, const std::string& user) override;
    bool Read(const std::string& cls, const std::string& user, std::int64_t id,
              StoredMessage& out) override;
    bool Remove(const std::string& cls, const std::string& user, std::int64_t id,
                std::int64_t epoch) override;
    void SenderUsage(const std::string& sender, std::int64_t& messages,
                     std::int64_t& bytes) override;
    bool HoldsAccounts() const override { return true; }
    bool LoadAccounts(std::vector<Account>& out, std::string& error) override;
    bool PutAccount(const Account& a, std::string& error) override;

    // Bytes of one attachment chunk row.
    static constexpr std::size_t kChunk = 1 << 20;

private:
    // The session, reconnected when it was lost (a database failover).
    pg_conn* Conn();
    bool Prepare(); // the statements of a commit, on a new session
    // The first statement of a call: once more on a new session when the
    // old one had ended.
    pg::Result First(const char* sql, const pg::Params& p = {});
    bool Begin();
    std::int64_t Commit(const StoredMessage& msg, const std::vector<std::string>& recipients,
                        const std::vector<IncomingAttachment>& parts, std::int64_t epoch,
                        std::string& why, bool& nothingRan);
    void Rollback();
    // Within a transaction: false when the class's placement is not `epoch`.
    bool HoldsPlacement(const std::string& cls, std::int64_t epoch);
    pg_conn* m_conn = nullptr;
    std::string m_conninfo;
    std::string m_dir, m_incoming, m_cache;
};
