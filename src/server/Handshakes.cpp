// The handshake threads: each waits on its own epoll set for the sockets of
// the handshakes it drives, and on an eventfd for new ones, cancellations
// and the stop.
#include "server/Handshakes.h"

#include <mutex>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

struct HandshakePool::Worker {
    explicit Worker(HandBack<Done>& done) : done(done) {
        poll = epoll_create1(EPOLL_CLOEXEC);
        kick = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kKickTag;
        epoll_ctl(poll, EPOLL_CTL_ADD, kick, &ev);
        thread = std::thread([this] { Run(); });
    }
    ~Worker() {
        {
            std::lock_guard lock(mu);
            stop = true;
        }
        Kick();
        thread.join();
        close(poll);
        close(kick);
    }
    void Kick() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto r = write(kick, &one, sizeof one);
    }
    void Give(std::uint64_t id, Channel channel) {
        {
            std::lock_guard lock(mu);
            arriving.push_back({id, std::move(channel)});
        }
        Kick();
    }
    void Cancel(std::uint64_t id) {
        {
            std::lock_guard lock(mu);
            cancelled.push_back(id);
        }
        Kick();
    }

    // The worker's own thread from here on.
    struct Job {
        std::uint64_t id = 0;
        Channel channel;
        bool watched = false; // in this worker's epoll set
    };
    void Run() {
        pthread_setname_np(pthread_self(), "handshake"); // as top -H and perf show it
        epoll_event events[64];
        for (;;) {
            const int n = epoll_wait(poll, events, 64, -1);
            for (int i = 0; i < n; ++i) {
                const std::uint64_t tag = events[i].data.u64;
                if (tag == kKickTag) {
                    if (!TakeRequests())
                        return;
                    continue;
                }
                Step(tag);
            }
        }
    }
    // New handshakes, then cancellations (of those too); false: stop.
    bool TakeRequests() {
        std::uint64_t count = 0;
        [[maybe_unused]] auto r = read(kick, &count, sizeof count);
        std::vector<Job> jobs;
        std::vector<std::uint64_t> ends;
        {
            std::lock_guard lock(mu);
            if (stop)
                return false;
            jobs.swap(arriving);
            ends.swap(cancelled);
        }
        for (auto& j : jobs) {
            const std::uint64_t id = j.id;
            active.emplace(id, std::move(j));
            Step(id); // the client's hello has usually come already
        }
        for (auto id : ends)
            if (auto it = active.find(id); it != active.end())
                Finish(it, Outcome::Cancelled);
        return true;
    }
    void Step(std::uint64_t id) {
        auto it = active.find(id);
        if (it == active.end())
            return;
        Job& j = it->second;
        const tls::Io io = j.channel.StepHandshake();
        if (io == tls::Io::Done) {
            Finish(it, Outcome::Established);
            return;
        }
        if (io != tls::Io::WantRead && io != tls::Io::WantWrite) {
            Finish(it, Outcome::Failed);
            return;
        }
        epoll_event ev{};
        ev.events = io == tls::Io::WantRead ? EPOLLIN : EPOLLOUT;
        ev.data.u64 = id;
        epoll_ctl(poll, j.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, j.channel.Fd(), &ev);
        j.watched = true;
    }
    void Finish(std::unordered_map<std::uint64_t, Job>::iterator it, Outcome outcome) {
        Job& j = it->second;
        if (j.watched) // before the loop may watch or close the socket again
            epoll_ctl(poll, EPOLL_CTL_DEL, j.channel.Fd(), nullptr);
        done.Post({j.id, std::move(j.channel), outcome});
        active.erase(it);
    }

    static constexpr std::uint64_t kKickTag = 0; // connection ids are never 0
    HandBack<Done>& done;
    int poll = -1;
    int kick = -1;
    std::mutex mu;
    std::vector<Job> arriving;
    std::vector<std::uint64_t> cancelled;
    bool stop = false;
    std::unordered_map<std::uint64_t, Job> active; // the worker thread's only
    std::thread thread;
};

HandshakePool::HandshakePool(int threads) {
    for (int i = 0; i < threads; ++i)
        m_workers.push_back(std::make_unique<Worker>(m_done));
}

HandshakePool::~HandshakePool() {
    m_workers.clear(); // each thread stops before its handshakes are dropped
}

void HandshakePool::Start(std::uint64_t id, Channel channel) {
    const std::size_t w = m_next++ % m_workers.size();
    m_where[id] = w;
    m_workers[w]->Give(id, std::move(channel));
}

void HandshakePool::Cancel(std::uint64_t id) {
    if (auto it = m_where.find(id); it != m_where.end())
        m_workers[it->second]->Cancel(id);
}

std::vector<HandshakePool::Done> HandshakePool::Take() {
    auto done = m_done.Take();
    for (const auto& d : done)
        m_where.erase(d.id);
    return done;
}
