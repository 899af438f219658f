#pragma once
// What worker threads hand back to the loop thread: items posted from any
// thread, taken on the loop's thread once the wake-up descriptor (one end
// of a pipe, in the loop's epoll set) became readable. The password
// checks, the store's completions, the placement's events and finished
// TLS handshakes all come back this way.
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

template <class T> class HandBack {
public:
    HandBack() {
        if (pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
            m_wake[0] = m_wake[1] = -1;
    }
    ~HandBack() {
        for (int fd : m_wake)
            if (fd >= 0)
                close(fd);
    }
    HandBack(const HandBack&) = delete;
    HandBack& operator=(const HandBack&) = delete;

    // Readable while items wait (the loop watches it).
    int WakeFd() const { return m_wake[0]; }
    // Any thread. Only the first item of a batch writes a wake-up: while
    // items wait, the loop is woken already.
    void Post(T item) {
        bool wake = false;
        {
            std::lock_guard lock(m_mu);
            wake = m_items.empty();
            m_items.push_back(std::move(item));
        }
        if (wake && m_wake[1] >= 0) {
            const char one = 1;
            [[maybe_unused]] auto r = write(m_wake[1], &one, 1);
        }
    }
    // The loop's thread: everything posted so far, in the order posted. The
    // wake-up is drained first, so an item posted meanwhile wakes the loop
    // again rather than being left behind.
    std::vector<T> Take() {
        char drain[256];
        while (m_wake[0] >= 0 && read(m_wake[0], drain, sizeof drain) > 0) {
        }
        std::vector<T> out;
        std::lock_guard lock(m_mu);
        out.swap(m_items);
        return out;
    }

private:
    std::mutex m_mu;
    std::vector<T> m_items;
    int m_wake[2] = {-1, -1};
};
