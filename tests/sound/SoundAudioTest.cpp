// Push-to-talk on the private sound server: what is played into the null sink
// is what the "mic" source records, and the probe records what the client
// plays. Skipped when the server offers no input or output.
#include "AudioProbe.h"
#include "SoundFixture.h"
#include "SoundFixtures.h"

#include "whiteboard/Whiteboard.h"
#include "whiteboard/WhiteboardDlg.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>

namespace {
// The samples of a ".au.gsm" body as untoast decodes them (the chain's own
// decoder when untoast is not installed).
std::vector<std::int16_t> Decode(const std::string& body, const std::string& dir) {
    const std::string gsm = dir + "/decode.au.gsm";
    WriteFileBytes(gsm, body);
    if (!QStandardPaths::findExecutable("untoast").isEmpty()) {
        QProcess p;
        p.setStandardOutputFile(QString::fromStdString(dir + "/decode.au"));
        p.start("untoast", {"-c", QString::fromStdString(gsm)});
        if (p.waitForFinished(30000) && p.exitCode() == 0)
            if (auto au = ReadAu(dir + "/decode.au"))
                return au->samples;
        ADD_FAILURE() << "untoast failed";
        return {};
    }
    std::vector<std::int16_t> out;
    GsmDecode(reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), out);
    return out;
}

::testing::AssertionResult PitchNear(const std::vector<std::int16_t>& samples, double want) {
    const double got = Pitch(samples, 8000);
    if (std::abs(got - want) <= 0.03 * want)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pitch " << got << " Hz, want " << want
                                         << " Hz within 3% (" << samples.size() << " samples)";
}
} // namespace

class SoundAudio : public SoundTest {
protected:
    void SetUp() override {
        if (!AudioAvailable())
            GTEST_SKIP() << "no sound input and output (start the private PulseAudio)";
        StartTutorChat();
        ASSERT_TRUE(m_probe.Start());
        ASSERT_TRUE(m_probe.WaitUntilFlowing()) << "the test microphone delivers nothing";
    }
    // Plays the tone into the sink until the microphone hears it.
    void FeedTone() {
        ASSERT_TRUE(FeedUntilHeard(m_feeder, m_probe)) << "the tone does not reach the microphone";
    }
    void WaitRecorded(double seconds) {
        ASSERT_TRUE(waitFor([&] { return Recorder().RecordedSeconds() >= seconds; }, 20000))
            << "recorded only " << Recorder().RecordedSeconds() << " s";
    }
    // Waits until the probe has `seconds` of loud sound, and gives its loud part.
    std::vector<std::int16_t> Heard(double seconds) {
        waitFor(
            [&] {
                m_probe.Poll();
                return LoudPart(m_probe.Samples()).size() >= seconds * 8000;
            },
            20000);
        return LoudPart(m_probe.Samples());
    }
    // The probe hears with a delay: what it delivers next may still be the end
    // of a sound stopped a moment ago. Waits until a tenth of a second of
    // silence has arrived, so what it hears from now on is only what plays
    // from now on, and starts it afresh.
    void WaitQuiet() {
        m_probe.Poll();
        m_probe.Clear();
        EXPECT_TRUE(waitFor(
            [&] {
                m_probe.Poll();
                if (m_probe.Samples().size() < 800)
                    return false;
                if (LoudPart(m_probe.Samples()).empty())
                    return true;
                m_probe.Clear();
                return false;
            },
            20000))
            << "the probe still hears a sound";
        m_probe.Clear();
    }
    std::string Dir() { return m_dir.Path(); }

    AudioProbe m_probe;
    ToneFeeder m_feeder{440};
};

TEST_F(SoundAudio, HeldToneIsSentAsNumberedChatSoundsAndNumberingRestartsAfterTheChat) {
    FeedTone();
    Button(Chat(), 1036)->click();
    ASSERT_TRUE(Talk());

    // Held with the mouse.
    PressTalk();
    EXPECT_TRUE(Recorder().Recording());
    EXPECT_TRUE(Talk()->IsHeld());
    WaitRecorded(1.5);
    ReleaseTalk();
    EXPECT_FALSE(Recorder().Recording());
    auto first = WaitForUpload("tutor_Sound0");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size % 33, 0);
    EXPECT_EQ(first->size, StoreFileSize("tutor_Sound0.au.gsm"));
    EXPECT_TRUE(PitchNear(LoudPart(Decode(first->body, Dir())), 440));
    EXPECT_EQ(ListedSounds(), QStringList{"tutor_Sound0"});
    EXPECT_TRUE(Session().m_tempFiles.Contains("tutor_Sound0.au.gsm"));
    EXPECT_EQ(Main()->StatusText(), "Ready");

    // Held with the space bar; the key's auto-repeat changes nothing, whether
    // the repeats come marked or not, and the clip is as long as the hold.
    ActivateSoundWindow();
    QElapsedTimer held;
    Key(Talk(), QEvent::KeyPress);
    held.start();
    EXPECT_TRUE(Recorder().Recording());
    WaitRecorded(0.5);
    Key(Talk(), QEvent::KeyRelease, true);
    Key(Talk(), QEvent::KeyPress, true);
    EXPECT_TRUE(Recorder().Recording()) << "auto-repeat is not a release";
    RepeatUnmarked(1000);
    EXPECT_TRUE(Recorder().Recording()) << "nor is an unmarked repeat";
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join('|').toStdString();
    const double heldSeconds = static_cast<double>(held.elapsed()) / 1000.0;
    Key(Talk(), QEvent::KeyRelease);
    EXPECT_TRUE(waitFor([&] { return !Recorder().Recording(); }));
    auto second = WaitForUpload("tutor_Sound1");
    ASSERT_TRUE(second);
    EXPECT_TRUE(PitchNear(LoudPart(Decode(second->body, Dir())), 440));
    EXPECT_NEAR(static_cast<double>(Decode(second->body, Dir()).size()) / 8000.0, heldSeconds, 0.1)
        << "one clip, as long as the hold";
    EXPECT_EQ(ListedSounds(), (QStringList{"tutor_Sound0", "tutor_Sound1"}));
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join('|').toStdString();

    // After the chat the numbering starts again.
    m_server.SendFrame(OP_DISCONNECT, "");
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_IN; }));
    EXPECT_FALSE(Dlg().Exists());
    EXPECT_FALSE(StoreHas("tutor_Sound0.au.gsm"));
    Session().EnterChat("kim");
    m_startBytes = m_server.Received().size();
    Button(Chat(), 1036)->click();
    EXPECT_TRUE(ListedSounds().isEmpty());
    PressTalk();
    WaitRecorded(0.5);
    ReleaseTalk();
    EXPECT_TRUE(WaitForUpload("tutor_Sound0"));
    EXPECT_FALSE(FindUpload("tutor_Sound2"));
}

TEST_F(SoundAudio, ReceivedSoundIsPlayedAtOnceListedAndRemembered) {
    Session().Sound().OpenDialog(true);
    m_probe.Clear();
    SendSound("kim_Sound0", GsmTone(440, 1.5));
    SyncBytes();
    EXPECT_TRUE(Recorder().Playing());
    EXPECT_TRUE(PitchNear(Heard(1.0), 440));
    EXPECT_EQ(ListedSounds(), QStringList{"kim_Sound0"});
    EXPECT_TRUE(Session().Sound().m_chatSounds.Contains("kim_Sound0"));
    EXPECT_TRUE(Session().m_tempFiles.Contains("kim_Sound0.au.gsm"));
    EXPECT_EQ(Main()->StatusText(), "Ready");
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join('|').toStdString();

    // Played again from the store by name (the compose and read windows' way).
    Recorder().StopAll();
    WaitQuiet();
    Session().Sound().PlayStoredSound("kim_Sound0");
    EXPECT_TRUE(PitchNear(Heard(1.0), 440));
}

TEST_F(SoundAudio, SoundArrivingWhileHeldWaitsForTheReleaseAndTheRecordingKeepsEverything) {
    FeedTone();
    Session().Sound().OpenDialog(true);
    QElapsedTimer held;
    PressTalk();
    held.start();
    WaitRecorded(1.0);
    SendSound("kim_Sound0", GsmTone(660, 2.0));
    SyncBytes();
    // Listed at once, but nothing plays into the running recording.
    EXPECT_EQ(ListedSounds(), QStringList{"kim_Sound0"});
    EXPECT_TRUE(Recorder().Recording());
    EXPECT_FALSE(Recorder().Playing());
    EXPECT_EQ(Recorder().QueuedSounds(), 1);
    WaitRecorded(3.0);
    m_feeder.Stop();
    const double heldSeconds = static_cast<double>(held.elapsed()) / 1000.0;
    ReleaseTalk();
    m_probe.Poll();
    m_probe.Clear();

    auto upload = WaitForUpload("tutor_Sound0");
    ASSERT_TRUE(upload);
    const std::vector<std::int16_t> recorded = Decode(upload->body, Dir());
    const double recordedSeconds = static_cast<double>(recorded.size()) / 8000.0;
    EXPECT_NEAR(recordedSeconds, heldSeconds, 0.1 * heldSeconds)
        << "the recording holds the whole time the button was held";
    EXPECT_TRUE(PitchNear(LoudPart(recorded), 440)) << "the received sound is not in it";

    // After the release the waiting sound is heard.
    EXPECT_TRUE(Recorder().Playing());
    EXPECT_EQ(Recorder().QueuedSounds(), 0);
    std::vector<std::int16_t> heard = Heard(1.5);
    ASSERT_GT(heard.size(), 4000u);
    heard.erase(heard.begin(), heard.begin() + 2400); // the tail of the fed tone
    EXPECT_TRUE(PitchNear(heard, 660));
}

TEST_F(SoundAudio, MessageRecordingsAreNamedByTheUserOrThrownAway) {
    FeedTone();
    Session().Messages().m_draftAttachments.PushFront("older");
    Session().Sound().OpenDialog(false);
    ASSERT_TRUE(Session().Sound().InMessageMode());
    const QString question = "text: What would you like to name this sound attachment? The name "
                             "should not contain spaces.";

    // A name that cannot make a file is asked again.
    m_prompter.texts = {QString("a/b"), QString("my note")};
    PressTalk();
    WaitRecorded(1.0);
    ReleaseTalk();
    EXPECT_EQ(m_prompter.shown,
              (QStringList{question,
                           "warning: That name cannot be used for a sound. Please choose another.",
                           question}));
    EXPECT_TRUE(StoreHas("my_note.au.gsm"));
    EXPECT_GT(StoreFileSize("my_note.au.gsm"), 0);
    EXPECT_EQ(ListedSounds(), (QStringList{"my_note", "older"}));
    EXPECT_EQ(Session().Messages().m_draftAttachments.Size(), 2u);
    EXPECT_TRUE(Session().Messages().m_draftAttachments.Contains("my_note"));
    EXPECT_TRUE(Session().m_tempFiles.Contains("my_note.au.gsm"));
    EXPECT_EQ(Main()->StatusText(), "Ready");
    EXPECT_FALSE(FindUpload("my_note")) << "message recordings travel as attachments";

    // Cancelled: stored as "throwaway", listed nowhere.
    m_prompter.shown.clear();
    m_prompter.texts = {std::nullopt};
    PressTalk();
    WaitRecorded(0.5);
    ReleaseTalk();
    EXPECT_EQ(m_prompter.shown, QStringList{question});
    EXPECT_TRUE(StoreHas("throwaway.au.gsm"));
    EXPECT_TRUE(Session().m_tempFiles.Contains("throwaway.au.gsm"));
    EXPECT_EQ(ListedSounds(), (QStringList{"my_note", "older"}));
    EXPECT_EQ(Session().Messages().m_draftAttachments.Size(), 2u);
    EXPECT_EQ(Session().Sound().m_soundNumber, 0);
    EXPECT_TRUE(SentTexts(OP_SOUND).empty())
        << "no OP_SOUND: " << (SentTexts(OP_SOUND).empty() ? "" : SentTexts(OP_SOUND)[0]);
}

TEST_F(SoundAudio, ClosingTheWindowOrEndingTheChatWhileHeldStopsWithoutSending) {
    FeedTone();
    struct Case {
        const char* what;
        std::function<void()> close;
    } cases[] = {
        {"Escape", [&] { Dlg().Window()->reject(); }},
        {"end of the chat", [&] { Session().EndSession(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (Session().m_state != STATE_IN_CHAT)
            Session().EnterChat("kim");
        Session().Sound().OpenDialog(true);
        PressTalk();
        WaitRecorded(0.3);
        c.close();
        ASSERT_TRUE(waitFor([&] { return !Dlg().Exists(); }));
        EXPECT_FALSE(Recorder().Recording());
        EXPECT_FALSE(Recorder().Playing());
        EXPECT_EQ(Session().Sound().m_soundDialogMode, 0);
        EXPECT_TRUE(SentTexts(OP_SOUND).empty()) << "no OP_SOUND";
    }
    settle(100);
    EXPECT_TRUE(SentTexts(OP_SOUND).empty())
        << "no OP_SOUND: " << (SentTexts(OP_SOUND).empty() ? "" : SentTexts(OP_SOUND)[0]);
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join('|').toStdString();
}

// The client ends while it records and while it plays: nothing crashes, and
// every file the recorder made is gone with the store.
TEST_F(SoundAudio, ExitWhileRecordingOrPlayingStopsAndDeletesThePlaybackFiles) {
    Session().Sound().OpenDialog(true);
    SendSound("kim_Sound0", GsmTone(440, 3.0));
    SyncBytes();
    ASSERT_TRUE(Recorder().Playing());
    const std::string store = g_tempStoreDir;
    EXPECT_TRUE(std::filesystem::exists(store + "/kim_Sound0.wav"));
    EXPECT_TRUE(std::filesystem::exists(store + "/kim_Sound0.au"));
    PressTalk();
    WaitRecorded(0.3);
    ASSERT_TRUE(Recorder().Recording());
    m_probe.Stop();
    m_app.reset();
    EXPECT_FALSE(std::filesystem::exists(store));
}

// While the button is held, other windows may take the focus: a whiteboard
// that opens for the chat, a warning, the user clicking into the chat. None
// of that ends the recording; only letting go of the mouse button or the key
// that started it does, wherever the release goes.
TEST_F(SoundAudio, AWhiteboardOrAnyFocusChangeDuringAHoldDoesNotEndIt) {
    FeedTone();
    Session().Sound().OpenDialog(true);
    struct Case {
        const char* how;
        std::function<void()> press;
        std::function<void(QWidget*)> release;
    } cases[] = {
        {"mouse", [&] { PressTalk(); },
         [&](QWidget* focused) {
             // The release comes to another window than the button.
             Mouse(focused, QEvent::MouseButtonRelease, {5, 5});
         }},
        {"space bar",
         [&] {
             ActivateSoundWindow();
             Key(Talk(), QEvent::KeyPress);
         },
         [&](QWidget* focused) {
             Key(focused, QEvent::KeyRelease, true); // auto-repeat is not a release
             ASSERT_TRUE(Recorder().Recording());
             // Nor is an unmarked repeat there, and it types nothing.
             RepeatUnmarked(300);
             ASSERT_TRUE(Recorder().Recording());
             EXPECT_TRUE(Chat()->Input()->toPlainText().isEmpty());
             Key(focused, QEvent::KeyRelease);
         }},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        c.press();
        ASSERT_TRUE(Recorder().Recording());
        // The whiteboard opens and takes the focus.
        m_server.SendFrame(OP_WB_BLANK, "300\n200\n");
        SyncBytes();
        CWhiteboardDlg& board = Session().Whiteboard().WhiteboardDlg(0);
        ASSERT_TRUE(board.Exists());
        board.Window()->activateWindow();
        ASSERT_TRUE(waitFor([&] { return board.Window()->isActiveWindow(); }));
        settle(100);
        EXPECT_TRUE(Recorder().Recording());
        EXPECT_TRUE(Talk()->IsHeld());
        // The user clicks into the chat's input field.
        Main()->activateWindow();
        Chat()->Input()->setFocus();
        ASSERT_TRUE(waitFor([&] { return Main()->isActiveWindow(); }));
        settle(100);
        EXPECT_TRUE(Recorder().Recording());
        EXPECT_FALSE(FindUpload("tutor_Sound" + std::to_string(number)));
        WaitRecorded(1.0);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        c.release(focused);
        auto upload = WaitForUpload("tutor_Sound" + std::to_string(number++));
        ASSERT_TRUE(upload);
        EXPECT_FALSE(Recorder().Recording());
        EXPECT_FALSE(Talk()->IsHeld());
        EXPECT_TRUE(PitchNear(LoudPart(Decode(upload->body, Dir())), 440));
        EXPECT_GE(static_cast<double>(Decode(upload->body, Dir()).size()) / 8000.0, 1.0);
        Session().Whiteboard().CloseChatWhiteboard();
    }
}

// A user speaks while holding the button and lets go as the last word ends:
// the clip is as long as the hold, whatever the sound server still held back
// at the release.
TEST_F(SoundAudio, AClipIsAsLongAsTheHoldWhenTheButtonIsLetGoAsTheToneEnds) {
    // Only the client records: the probe's own stream would set the sound
    // server's pace for every recording.
    m_probe.Stop();
    ToneFeeder speech(440);
    Session().Sound().OpenDialog(true);
    int number = 0;
    for (double hold : {0.5, 1.5, 3.0}) {
        SCOPED_TRACE(testing::Message() << "held " << hold << " s");
        ASSERT_TRUE(speech.Start());
        QElapsedTimer held;
        PressTalk();
        held.start();
        ASSERT_TRUE(Recorder().Recording());
        // The user's hold: time passes while the tone plays.
        ASSERT_TRUE(waitFor([&] { return held.elapsed() >= hold * 1000; }, 20000));
        speech.Stop();
        const double heldSeconds = static_cast<double>(held.elapsed()) / 1000.0;
        ReleaseTalk();
        auto upload = WaitForUpload("tutor_Sound" + std::to_string(number++));
        ASSERT_TRUE(upload) << m_prompter.shown.join('|').toStdString();
        const std::vector<std::int16_t> clip = Decode(upload->body, Dir());
        const double clipSeconds = static_cast<double>(clip.size()) / 8000.0;
        const double loudSeconds = static_cast<double>(LoudPart(clip).size()) / 8000.0;
        EXPECT_NEAR(clipSeconds, heldSeconds, 0.1);
        EXPECT_GT(loudSeconds, heldSeconds - 0.2) << "the tone runs to the end of the clip";
        EXPECT_TRUE(PitchNear(LoudPart(clip), 440));
    }
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join('|').toStdString();
}

// A click is not a recording: the user is told how the button works and
// nothing is stored or sent. While held, the window shows how long the clip
// is and that sound comes in.
TEST_F(SoundAudio, AClickTellsTheUserToHoldAndAHoldShowsTheClipLengthAndLevel) {
    FeedTone();
    Session().Sound().OpenDialog(true);
    auto* length = findControlAs<QLabel>(Dlg().Window(), kClipLengthId);
    auto* level = findControlAs<QProgressBar>(Dlg().Window(), kInputLevelId);
    ASSERT_TRUE(length && level);
    EXPECT_EQ(length->accessibleName(), "Clip length");
    EXPECT_EQ(level->accessibleName(), "Input level");
    EXPECT_FALSE(length->isVisible());

    PressTalk();
    ReleaseTalk();
    EXPECT_EQ(m_prompter.shown,
              QStringList{"warning: Hold down the button while you speak, and release it when "
                          "you have finished."});
    EXPECT_TRUE(SentTexts(OP_SOUND).empty());
    EXPECT_TRUE(ListedSounds().isEmpty());
    EXPECT_EQ(Session().Sound().m_soundNumber, 0);
    EXPECT_FALSE(StoreHas("tutor_Sound0.au.gsm"));

    m_prompter.shown.clear();
    PressTalk();
    EXPECT_TRUE(length->isVisible());
    EXPECT_TRUE(level->isVisible());
    const QRegularExpression shown(QStringLiteral("^Recording: (\\d+\\.\\d) s$"));
    ASSERT_TRUE(waitFor(
        [&] {
            const auto m = shown.match(length->text());
            return m.hasMatch() && m.captured(1).toDouble() >= 1.0;
        },
        10000))
        << length->text().toStdString();
    EXPECT_GT(level->value(), 10) << "the tone is heard";
    ReleaseTalk();
    EXPECT_FALSE(length->isVisible());
    EXPECT_TRUE(WaitForUpload("tutor_Sound0"));
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join('|').toStdString();
}

// Closing the window, by its cancel action or by the end of the chat, leaves
// a sound that is playing to play on.
TEST_F(SoundAudio, ClosingTheWindowOrEndingTheChatLeavesAPlaybackPlaying) {
    struct Case {
        const char* what;
        std::function<void()> close;
    } cases[] = {
        {"Escape", [&] { Dlg().Window()->reject(); }},
        {"end of the chat", [&] { m_server.SendFrame(OP_DISCONNECT, ""); }},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (Session().m_state != STATE_IN_CHAT)
            Session().EnterChat("kim");
        Session().Sound().OpenDialog(true);
        // The previous case's tone has ended for the probe too; otherwise its
        // last samples, the pause before this tone and this tone would be
        // measured as one sound, a little lower than either.
        WaitQuiet();
        SendSound("kim_Sound" + std::to_string(number++), GsmTone(660, 3.0));
        SyncBytes();
        ASSERT_TRUE(Recorder().Playing());
        c.close();
        ASSERT_TRUE(waitFor([&] { return !Dlg().Exists(); }));
        EXPECT_TRUE(Recorder().Playing());
        m_probe.Poll();
        m_probe.Clear();
        EXPECT_TRUE(PitchNear(Heard(1.0), 660)) << "the sound goes on after the window closed";
        Recorder().StopAll();
    }
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join('|').toStdString();
}

// Sounds that arrive during a long recording wait for the release up to
// kMaxQueuedSeconds in all; one that does not fit is listed but not kept for
// the release, which says so. Closing the window instead plays what waits.
TEST_F(SoundAudio, SoundsWaitingForTheReleaseAreBoundedByTheirTotalLength) {
    FeedTone();
    Session().Sound().OpenDialog(true);
    PressTalk();
    ASSERT_TRUE(Recorder().Recording());
    SendSound("kim_Sound0", GsmTone(660, 40.0));
    SendSound("kim_Sound1", GsmTone(660, 30.0)); // 70 s in all: not kept
    SendSound("kim_Sound2", GsmTone(660, 15.0)); // 55 s in all
    SyncBytes();
    EXPECT_EQ(ListedSounds(), (QStringList{"kim_Sound0", "kim_Sound1", "kim_Sound2"}));
    EXPECT_EQ(Recorder().QueuedSounds(), 2);
    EXPECT_FALSE(Recorder().Playing());
    WaitRecorded(0.5);
    m_feeder.Stop();
    ReleaseTalk();
    ASSERT_TRUE(WaitForUpload("tutor_Sound0"));
    EXPECT_EQ(m_prompter.shown,
              QStringList{"info: Some sounds that arrived while you were recording were not "
                          "played. Double-click them in the list to hear them."});
    EXPECT_TRUE(Recorder().Playing());
    EXPECT_EQ(Recorder().QueuedSounds(), 0);
    Recorder().StopAll();

    // A recording dropped by closing the window: what waited plays.
    m_prompter.shown.clear();
    PressTalk();
    SendSound("kim_Sound3", GsmTone(660, 2.0));
    SyncBytes();
    EXPECT_EQ(Recorder().QueuedSounds(), 1);
    Dlg().Window()->reject();
    ASSERT_TRUE(waitFor([&] { return !Dlg().Exists(); }));
    EXPECT_FALSE(Recorder().Recording());
    EXPECT_TRUE(Recorder().Playing());
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join('|').toStdString();
    EXPECT_FALSE(WaitForUpload("tutor_Sound1", 500));
}
