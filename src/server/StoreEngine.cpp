#include "server/StoreEngine.h"

#include "server/PgStore.h"

#include <fcntl.h>
#include <unistd.h>

std::unique_ptr<StoreEngine> MakeStoreEngine(const ServerConfig& cfg) {
    if (cfg.store == ServerConfig::StoreKind::Postgresql)
        return std::make_unique<PgStore>(cfg.database);
    return std::make_unique<SqliteEngine>();
}

StoreWorker::StoreWorker(std::unique_ptr<StoreEngine> engine, bool threaded)
    : m_engine(std::move(engine)), m_threaded(threaded) {
    if (!m_threaded)
        return;
    if (pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
    m_thread = std::thread([this] { Run(); });
}

StoreWorker::~StoreWorker() {
    {
        std::lock_guard lock(m_mu);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : m_wake)
        if (fd >= 0)
            close(fd);
}

void StoreWorker::Submit(std::function<void(StoreEngine&)> work, std::function<void()> done) {
    if (!m_threaded) {
        work(*m_engine);
        if (done)
            done();
        return;
    }
    ++m_pending;
    {
        std::lock_guard lock(m_mu);
        m_in.push_back({std::move(work), std::move(done)});
    }
    m_cv.notify_one();
}

void StoreWorker::Take() {
    char drain[256];
    while (m_wake[0] >= 0 && read(m_wake[0], drain, sizeof drain) > 0) {
    }
    std::deque<Job> out;
    {
        std::lock_guard lock(m_mu);
        out.swap(m_out);
    }
    for (auto& j : out) {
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
        job.work = nullptr;
        {
            std::lock_guard lock(m_mu);
            m_out.push_back(std::move(job));
        }
        const char one = 1;
        [[maybe_unused]] auto r = write(m_wake[1], &one, 1);
    }
}
