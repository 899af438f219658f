#pragma once
// Small helpers of the GUI tests: finding controls by ID and waiting on the
// event loop for a condition.
#include "app/Controls.h"
#include "support/Scratch.h"

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <sys/resource.h>

// The control with the ID under root (a window or page), or nullptr.
QObject* findControl(const QObject* root, int id);
template <typename T> T* findControlAs(const QObject* root, int id) {
    return qobject_cast<T*>(findControl(root, id));
}

// Runs the event loop until cond() holds or the time-out passes; returns cond().
bool waitFor(const std::function<bool()>& cond, int timeoutMs = 5000);
// Runs the event loop for a while (to show that something does NOT happen).
void settle(int ms = 100);

// The keepalive answers of `user`'s client among the bytes `server` received
// on its latest connection, from byte `from` on.
class FakeServer;
std::size_t PingAnswers(const FakeServer& server, const std::string& user, std::size_t from = 0);
// Sends `user`'s client a keepalive and waits until `want` answers are among
// the bytes received from `from` on: a round trip that tells everything sent
// before has arrived even while raw bodies are in the byte stream.
bool PingUntilAnswered(FakeServer& server, const std::string& user, std::size_t from,
                       std::size_t want, int timeoutMs = 5000);

// A local TCP port that nothing listens on (it was free a moment ago).
unsigned short freeLocalPort();

// A path of at least `length` characters ending in `fileName`, its folders
// made under `base` (a home folder several levels deep, as far as the file
// dialogs are concerned).
std::string DeepPath(const std::string& base, std::size_t length, const std::string& fileName);

// Clicks, as the mouse does, a link in the chat transcript whose text is
// `text` (a Save, Discard or Play again of an event line, or an address): the
// last one, or with `first` the first one; false when there is none.
class CTranscript;
bool clickTranscriptLink(CTranscript* transcript, const QString& text, bool first = false);

// A disk that takes only the first `bytes` of any file this process writes
// (the file-size limit), as a full disk does; lifted again when the guard
// goes. Writes past the limit fail with EFBIG instead of raising SIGXFSZ.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit m_old{};
};
