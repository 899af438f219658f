// Sounds between two real clients (their real windows, offscreen, in one
// process) through the real server, on the private sound server: one holds
// the push-to-talk button while a tone plays into the microphone, the other
// receives the clip, lists it and plays it at once. Skipped without audio.
// Before SoundFixtures.h, whose ScratchDir() hides the class.
#include "TwoClientsFixture.h"

#include "AudioProbe.h"
#include "SoundFixtures.h"

#include "collab/ChatPage.h"
#include "login/LoginPage.h"
#include "login/UsersPage.h"
#include "net/NetworkWindow.h"
#include "sound/Sound.h"
#include "sound/SoundConvert.h"
#include "sound/SoundDlg.h"
#include "store/TempStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>

namespace {

QStringList Rows(const QListWidget* list) {
    QStringList rows;
    for (int i = 0; list && i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}

void Mouse(QWidget* w, QEvent::Type type) {
    const QPointF at(24, 24);
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

class SoundEndToEnd : public TwoClientsOnTestServer {
protected:
    void SetUp() override {
        if (!AudioAvailable())
            GTEST_SKIP() << "no sound input and output (start the private PulseAudio)";
    }

    // Alice and bob logged in; alice asks bob for a chat and he accepts.
    void StartChat() {
        ASSERT_NO_FATAL_FAILURE(StartBoth());
        ASSERT_NO_FATAL_FAILURE(AliceChatsWithBob());
    }

    // `from` holds the button for `seconds` while the tone plays, and lets go
    // as it ends; the name its client gave the clip.
    std::string Speak(CApp& from, double seconds) {
        findControlAs<QPushButton>(from.MainWindow()->ChatPage(), 1036)->click();
        CSoundDlg& dlg = from.SoundDialog();
        EXPECT_TRUE(dlg.Exists());
        if (!dlg.Exists())
            return {};
        dlg.Window()->activateWindow();
        waitFor([&] { return dlg.Window()->isActiveWindow(); });
        EXPECT_TRUE(tone.Start());
        // The tone reaches the microphone before the user starts.
        EXPECT_TRUE(waitFor(
            [&] {
                probe.Poll();
                return LoudPart(probe.Samples()).size() > 2000;
            },
            15000));
        auto* talk = static_cast<QWidget*>(FindControl(dlg.Window(), kPushToTalkId));
        Mouse(talk, QEvent::MouseButtonPress);
        EXPECT_TRUE(dlg.Recorder().Recording());
        QElapsedTimer held;
        held.start();
        waitFor([&] { return held.elapsed() >= seconds * 1000; }, 20000);
        tone.Stop();
        Mouse(talk, QEvent::MouseButtonRelease);
        return from.Session().Sound().m_chatSounds.Empty()
                   ? std::string()
                   : *from.Session().Sound().m_chatSounds.begin();
    }

    AudioProbe probe;
    ToneFeeder tone{440};
};

TEST_F(SoundEndToEnd, AClipRecordedByOneIsReceivedListedAndPlayedByTheOther) {
    ASSERT_NO_FATAL_FAILURE(StartChat());
    ASSERT_TRUE(probe.Start());
    ASSERT_TRUE(probe.WaitUntilFlowing());
    // Bob has his Record Sound window open: the clip is listed there too.
    findControlAs<QPushButton>(bob->MainWindow()->ChatPage(), 1036)->click();
    ASSERT_TRUE(bob->SoundDialog().Exists());

    const std::string sent = Speak(*m_app, 1.2);
    ASSERT_EQ(sent, "alice_Sound0");
    CSession& b = bob->Session();
    ASSERT_TRUE(waitFor([&] { return !b.Sound().m_chatSounds.Empty(); }, 10000));
    // Both clients share this process's one store, where alice's file is
    // already: bob's copy gets a name of its own.
    const std::string received = *b.Sound().m_chatSounds.begin();
    EXPECT_EQ(received, "alice_Sound0(2)");
    EXPECT_EQ(ReadFileBytes(*StorePath(received + ".au.gsm")),
              ReadFileBytes(*StorePath(sent + ".au.gsm")));
    EXPECT_EQ(Rows(findControlAs<QListWidget>(bob->SoundDialog().Window(), 1058)),
              QStringList{QString::fromStdString(received)});
    EXPECT_TRUE(bob->SoundDialog().Recorder().Playing()) << "played at once";

    // What bob's client plays is alice's clip: the tone, the length she held.
    probe.Poll();
    probe.Clear();
    ASSERT_TRUE(waitFor(
        [&] {
            probe.Poll();
            return LoudPart(probe.Samples()).size() >= 8000;
        },
        10000))
        << "bob's client plays nothing";
    EXPECT_NEAR(Pitch(LoudPart(probe.Samples()), 8000), 440, 0.03 * 440);
    std::vector<std::int16_t> clip;
    const std::string gsm = ReadFileBytes(*StorePath(received + ".au.gsm"));
    GsmDecode(reinterpret_cast<const std::uint8_t*>(gsm.data()), gsm.size(), clip);
    EXPECT_NEAR(static_cast<double>(clip.size()) / 8000.0, 1.2, 0.1);

    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join('|').toStdString();
    EXPECT_TRUE(bobAsks.Warnings().isEmpty()) << bobAsks.shown.join('|').toStdString();
}

} // namespace
