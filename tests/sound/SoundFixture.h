#pragma once
// The sound tests' fixture: the real client in a chat as "tutor", the Record
// Sound window, the push-to-talk button driven by mouse and keyboard events,
// and the OP_SOUND uploads read back out of the bytes the server received.
#include "collab/ChatFixture.h"
#include "sound/Sound.h"
#include "sound/SoundConvert.h"
#include "sound/SoundDlg.h"
#include "store/TempStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <cmath>
#include <filesystem>
#include <optional>

class SoundTest : public ChatTest {
protected:
    void StartTutorChat() {
        StartInChat("kim");
        Session().m_userName = "tutor";
        m_startBytes = m_server.Received().size();
        m_syncs = 0;
    }
    CSoundDlg& Dlg() { return m_app->SoundDialog(); }
    CSoundRecorder& Recorder() { return Dlg().Recorder(); }
    QListWidget* SoundList() { return findControlAs<QListWidget>(Dlg().Window(), 1058); }
    CTalkButton* Talk() {
        return static_cast<CTalkButton*>(findControl(Dlg().Window(), kPushToTalkId));
    }
    QStringList ListedSounds() {
        QStringList out;
        if (auto* list = SoundList())
            for (int i = 0; i < list->count(); ++i)
                out << list->item(i)->text();
        return out;
    }

    static void Mouse(QWidget* w, QEvent::Type type, QPoint at) {
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    static void Key(QWidget* w, QEvent::Type type, bool autoRepeat = false) {
        QKeyEvent e(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), autoRepeat);
        QApplication::sendEvent(w, &e);
    }
    // A held space bar's auto-repeat as X may deliver it when the repeats
    // come unmarked: a release and a press together every 40 ms, to whatever
    // has the focus, for `ms` of the hold.
    static void RepeatUnmarked(int ms) {
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < ms) {
            if (QWidget* focus = QApplication::focusWidget()) {
                Key(focus, QEvent::KeyRelease);
                Key(focus, QEvent::KeyPress);
            }
            settle(40); // the key's repeat rate, not a wait for the program
        }
    }
    // The window must be the active one: losing the focus ends a recording.
    void ActivateSoundWindow() {
        QDialog* w = Dlg().Window();
        w->activateWindow();
        ASSERT_TRUE(waitFor([&] { return w->isActiveWindow(); }));
        Talk()->setFocus();
        settle(20);
    }
    void PressTalk() {
        ActivateSoundWindow();
        Mouse(Talk(), QEvent::MouseButtonPress, {24, 24});
    }
    // The press grabbed the mouse: a release far outside still comes to the button.
    void ReleaseTalk() { Mouse(Talk(), QEvent::MouseButtonRelease, {-300, 500}); }

    // Everything the client sent since the chat began, bodies included.
    std::string Bytes() { return m_server.Received().substr(m_startBytes); }

    struct Upload {
        std::int32_t size = 0;
        std::string body;
    };
    // The OP_SOUND frame naming `name` and the body after it, once all of it came.
    std::optional<Upload> FindUpload(const std::string& name) {
        const std::string all = Bytes();
        const std::string tail = "\n" + name + "\n" + std::string(1, '\0');
        const std::size_t at = all.find(tail);
        if (at == std::string::npos)
            return std::nullopt;
        std::size_t start = at;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(all[start - 1])))
            --start;
        if (start == 0 || static_cast<std::uint8_t>(all[start - 1]) != OP_SOUND)
            return std::nullopt;
        Upload u;
        u.size = LenientInt(all.substr(start, at - start));
        const std::size_t bodyAt = at + tail.size();
        if (u.size <= 0 || all.size() < bodyAt + static_cast<std::size_t>(u.size))
            return std::nullopt;
        u.body = all.substr(bodyAt, static_cast<std::size_t>(u.size));
        return u;
    }
    std::optional<Upload> WaitForUpload(const std::string& name, int timeoutMs = 10000) {
        std::optional<Upload> u;
        waitFor([&] { return (u = FindUpload(name)).has_value(); }, timeoutMs);
        return u;
    }

    // A ".au.gsm" body of a tone, made with the chain's encoder.
    static std::string GsmTone(double frequency, double seconds) {
        std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds * kSoundRate));
        for (std::size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<std::int16_t>(
                12000 * std::sin(2 * M_PI * frequency * double(i) / kSoundRate));
        std::vector<std::uint8_t> gsm;
        GsmEncode(pcm.data(), pcm.size(), gsm);
        return std::string(gsm.begin(), gsm.end());
    }
    void SendSound(const std::string& name, const std::string& body) {
        m_server.SendBytes(EncodeFrame(OP_SOUND, std::to_string(body.size()) + "\n" + name + "\n") +
                           body);
    }

    static bool StoreHas(const std::string& name) {
        auto path = StorePath(name);
        return path && std::filesystem::exists(*path);
    }

    // A keepalive round trip counted in the raw bytes (uploads are in the
    // stream): once answered, everything the server sent before it was handled.
    void SyncBytes(int timeoutMs = 20000) {
        ASSERT_TRUE(PingUntilAnswered(m_server, "tutor", m_startBytes, ++m_syncs, timeoutMs))
            << "the client did not answer the keepalive";
    }

    std::size_t m_startBytes = 0;
    std::size_t m_syncs = 0;
};
