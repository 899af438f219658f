#pragma once
// The message store as the server sees it: one interface with two engines
// (SQLite in the data directory, the embedded default; PostgreSQL shared by
// several hosts), and the worker thread every store call runs on, so that a
// slow commit never holds up the event loop.
#include "server/Config.h"
#include "server/HandBack.h"
#include "server/Store.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StoreEngine {
public:
    virtual ~StoreEngine() = default;
    virtual bool Open(const std::string& dataDir, std::string& error) = 0;
    // Where part files of attachments being received are written.
    virtual const std::string& IncomingDir() const = 0;
    // Commits one message with its recipients and attachments, as one
    // transaction. `epoch` above 0 is the placement the writing host holds
    // for the class: a write under any other is refused (`why` says so).
    // Returns the message number, or 0 (nothing kept, the part files gone).
    virtual std::int64_t Add(const StoredMessage& msg, const std::vector<std::string>& recipients,
                             std::vector<IncomingAttachment>& parts, std::int64_t epoch,
                             std::string& why) = 0;
    // The user's list in the class, without bodies: at most `limit` entries
    // (all with -1) after message number `after`, in number order.
    virtual std::vector<StoredMessage> List(const std::string& cls, const std::string& user,
                                            std::int64_t after = 0, int limit = -1) = 0;
    // How many messages the user's list holds.
    virtual std::int64_t Count(const std::string& cls, const std::string& user) = 0;
    // With every attachment's bytes in a file at its `path`.
    virtual bool Read(const std::string& cls, const std::string& user, std::int64_t id,
                      StoredMessage& out) = 0;
    virtual bool Remove(const std::string& cls, const std::string& user, std::int64_t id,
                        std::int64_t epoch) = 0;
    virtual void SenderUsage(const std::string& sender, std::int64_t& messages,
                             std::int64_t& bytes) = 0;
    // Accounts kept in the store (PostgreSQL): every host sees the same ones.
    virtual bool HoldsAccounts() const { return false; }
    virtual bool LoadAccounts(std::vector<Account>& out, std::string& error) {
        out.clear();
        error.clear();
        return true;
    }
    virtual bool PutAccount(const Account& a, std::string& error) {
        (void)a;
        error = "this store keeps no accounts";
        return false;
    }
};

// The SQLite store (Store.h) behind the interface: one host, no placement.
class SqliteEngine : public StoreEngine {
public:
    bool Open(const std::string& dataDir, std::string& error) override {
        return m_store.Open(dataDir, error);
    }
    const std::string& IncomingDir() const override { return m_store.IncomingDir(); }
    std::int64_t Add(const StoredMessage& msg, const std::vector<std::string>& recipients,
                     std::vector<IncomingAttachment>& parts, std::int64_t,
                     std::string& why) override {
        const auto id = m_store.Add(msg, recipients, parts);
        why = id ? "" : "the commit failed";
        return id;
    }
    std::vector<StoredMessage> List(const std::string& cls, const std::string& user,
                                    std::int64_t after = 0, int limit = -1) override {
        return m_store.List(cls, user, after, limit);
    }
    std::int64_t Count(const std::string& cls, const std::string& user) override {
        return m_store.Count(cls, user);
    }
    bool Read(const std::string& cls, const std::string& user, std::int64_t id,
              StoredMessage& out) override {
        return m_store.Read(cls, user, id, out);
    }
    bool Remove(const std::string& cls, const std::string& user, std::int64_t id,
                std::int64_t) override {
        return m_store.Remove(cls, user, id);
    }
    void SenderUsage(const std::string& sender, std::int64_t& messages,
                     std::int64_t& bytes) override {
        m_store.SenderUsage(sender, messages, bytes);
    }

private:
    MessageStore m_store;
};

// The engine configured: SQLite in the data directory, or PostgreSQL at
// `cfg.database`.
std::unique_ptr<StoreEngine> MakeStoreEngine(const ServerConfig& cfg);

// Runs store calls one after the other on its own thread (one connection,
// calls in the order given); each call's completion runs on the loop's
// thread in Take(), after the wake-up descriptor became readable. Without a
// thread (the fuzzer) every call and its completion run at once.
class StoreWorker {
public:
    StoreWorker(std::unique_ptr<StoreEngine> engine, bool threaded);
    ~StoreWorker();
    StoreEngine& Engine() { return *m_engine; }
    int WakeFd() const { return m_threaded ? m_done.WakeFd() : -1; }
    void Submit(std::function<void(StoreEngine&)> work, std::function<void()> done);
    // Runs the completions of the calls that have finished.
    void Take();
    // Calls not yet completed on the loop's thread.
    std::size_t Pending() const { return m_pending; }

private:
    struct Job {
        std::function<void(StoreEngine&)> work;
        std::function<void()> done;
    };
    void Run();
    std::unique_ptr<StoreEngine> m_engine;
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::deque<Job> m_in;
    HandBack<Job> m_done;
    std::thread m_thread;
    bool m_threaded = true;
    bool m_stop = false;
    std::size_t m_pending = 0;
};
