/*
 * Builds the configured engine and carries store calls between two threads. Submit queues a job
 * under m_mu, Run takes jobs in order, does their work on the worker thread and posts them to
 * m_done, and Take then runs their completions on its caller's thread.
 */
#include "server/StoreEngine.h"

#include "server/PgStore.h"

std::unique_ptr<StoreEngine> MakeStoreEngine(const ServerConfig& cfg) {
    if (cfg.store == ServerConfig::StoreKind::Postgresql)
        return std::make_unique<PgStore>(cfg.database);
    return std::make_unique<SqliteEngine>();
}

StoreWorker::StoreWorker(std::unique_ptr<StoreEngine> engine, bool threaded)
    : m_engine(std::move(engine)), m_threaded(threaded) {
    if (!m_threaded)
        return;
    m_thread = std::thread([this] { Run(); });
}

// Run returns only once m_in is empty, so calls still queued are carried out before the join ends;
// their completions are not run here.
StoreWorker::~StoreWorker() {
    {
        std::lock_guard lock(m_mu);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void StoreWorker::Submit(std::function<void(StoreEngine&)> work, std::function<void()> done) {
    if (!m_threaded) {
        work(*m_engine);
        if (done)
            done();
        return;
    }
    // Changed in Submit and Take but not by the worker, so it stays outside the lock.
    ++m_pending;
    {
        std::lock_guard lock(m_mu);
        m_in.push_back({std::move(work), std::move(done)});
    }
    m_cv.notify_one();
}

void StoreWorker::Take() {
    for (auto& j : m_done.Take()) {
        --m_pending;
        if (j.done)
            j.done();
    }
}

void StoreWorker::Run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mu);
            m_cv.wait(lock, [&] { return m_stop || !m_in.empty(); });
            if (m_in.empty()) // stopping with nothing left: every call taken was done
                return;
            job = std::move(m_in.front());
            m_in.pop_front();
        }
        job.work(*m_engine);
        // Frees what the call captured on this thread, before the job is handed over.
        job.work = nullptr;
        m_done.Post(std::move(job));
    }
}
