// Sounds of stored messages through the real windows: the compose window's
// Add under Sounds opens the Record Sound window for the draft, recordings
// named there join the draft and travel as attachments, Remove takes them
// out again, and the compose and read windows play stored sounds. The
// recording tests run on the private sound server and skip without it.
#include "messages/ComposeDlg.h"
#include "messages/ReadMsgDlg.h"
#include "sound/AudioProbe.h"
#include "sound/SoundFixture.h"
#include "sound/SoundFixtures.h"

#include <QDate>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <map>

namespace {
// Drives the compose, read and Record Sound windows against a test server and checks that a
// draft's sounds agree in the places that hold them: the visible lists, the session's draft names,
// the store files and the bytes sent. MessageSound puts sounds into a draft by hand and needs no
// audio; MessageSoundAudio adds a tone feeder and a probe to record and hear real sound. Prompts
// collect in m_prompter.shown and are compared whole, so tests clear it between steps. Sent bytes
// are examined after SyncBytes, with m_startBytes moved up beforehand to leave out earlier
// traffic.
const QString kNameQuestion = QStringLiteral(
    "text: What would you like to name this sound attachment? The name should not contain "
    "spaces.");
const QString kAlreadyOpen = QStringLiteral(
    "info: The Sound Recording dialog box is already open. You cannot open another one.");
const QString kSendRefused = QStringLiteral("warning: You have the Sound Record dialog open. "
                                            "Please close it before sending your message.");

// sendEvent delivers straight to the widget and returns after the handler has run, so callers can
// check the result at once.
void PressKey(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

// A null list gives an empty result, so a missing control shows up as a failed comparison and not
// as a crash.
QStringList Texts(QListWidget* list) {
    QStringList out;
    for (int i = 0; list && i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// A failed ASSERT leaves only this helper; the calling test carries on with the failure recorded.
void PutStoreFile(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(CreateStoreFile(name));
    ASSERT_TRUE(AppendStoreFile(name, bytes.data(), bytes.size()));
}

// A name without a store path reads as empty, the same as an empty file, so check StoreHas first
// where the difference matters.
std::string StoreBytes(const std::string& name) {
    auto path = StorePath(name);
    return path ? ReadFileBytes(*path) : std::string();
}

// A server's reply to OP_READ_MESSAGE with one sound attachment.
std::string ReadReplyWithSound(const std::string& soundName, const std::string& sound) {
    const std::string body = "listen";
    // Only the list entry is inside the frame. The body and the attachment follow it as plain
    // bytes: the body length counts the closing NUL, so "listen" is announced as 7, and then come
    // the file name, kind 2, the size and the sound itself.
    return EncodeFrame(OP_READ_MESSAGE, "4\npat\nkim\nTune~0_1_0_\nx\ny\n0\n0\n1\n") +
           std::to_string(body.size() + 1) + "\n" + body + std::string(1, '\0') + soundName +
           "\n2\n" + std::to_string(sound.size()) + "\n" + sound;
}
} // namespace

class MessageSound : public SoundTest {
public:
    void SetUp() override {
        StartLoggedIn();
        Session().m_userName = "tutor"; // the keepalive answers of SyncBytes
        Session().m_className = "cs101";
        for (const char* m : {"bob", "amy", "kim"})
            Session().m_classMembers.PushFront(m);
        m_startBytes = m_server.Received().size();
    }
    CComposeDlg& Compose() { return m_app->ComposeDialog(); }
    CReadMsgDlg& Read() { return m_app->ReadDialog(); }
    QListWidget* DraftSounds() { return findControlAs<QListWidget>(Compose().Window(), 1075); }
    QPushButton* InCompose(int id) { return Button(Compose().Window(), id); }
    // A draft to amy with a subject and a body.
    void StartDraft() {
        ASSERT_TRUE(Session().Messages().BeginCompose());
        findControlAs<QLineEdit>(Compose().Window(), 1054)->setText("Hello");
        findControlAs<QPlainTextEdit>(Compose().Window(), 1050)->setPlainText("hi");
        findControlAs<QListWidget>(Compose().Window(), 1086)->item(0)->setSelected(true);
    }
    // A sound recorded for the draft, as the recording's way into it leaves
    // it: the store file, the draft's names and its Sounds list.
    void DraftHasSound(const std::string& name, const std::string& bytes) {
        PutStoreFile(name + ".au.gsm", bytes);
        Session().Messages().m_draftAttachments.PushFront(name);
        ASSERT_TRUE(Session().Messages().AddDraftListEntry(ATTACH_SOUND, QString::fromStdString(name)));
    }
    void SelectDraftSound(const QString& name) {
        const auto items = DraftSounds()->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        DraftSounds()->setCurrentItem(items[0]);
    }
    QStringList DraftNames() {
        QStringList out;
        for (const std::string& n : Session().Messages().m_draftAttachments)
            out << QString::fromStdString(n);
        return out;
    }
    bool SentAMessage() { return Bytes().find(char(OP_SEND_MESSAGE)) != std::string::npos; }
    // The bytes that follow an attachment header naming `file`, as many as announced.
    std::optional<std::string> SentAttachment(const std::string& file, int kind) {
        const std::string all = Bytes();
        std::size_t at = all.find(file + "\n" + std::to_string(kind) + "\n");
        if (at == std::string::npos)
            return std::nullopt;
        at += file.size() + 3;
        const std::size_t nl = all.find('\n', at);
        if (nl == std::string::npos)
            return std::nullopt;
        const int size = LenientInt(all.substr(at, nl - at));
        if (size < 0 || all.size() < nl + 1 + static_cast<std::size_t>(size))
            return std::nullopt;
        return all.substr(nl + 1, static_cast<std::size_t>(size));
    }
    // A keepalive answered after everything sent before it was handled,
    // counted over all bytes the server received (tests move m_startBytes).
    void SyncBytes() {
        ASSERT_TRUE(PingUntilAnswered(m_server, "tutor", 0, ++m_allSyncs, 20000))
            << "the stream is out of step";
    }
    std::size_t m_allSyncs = 0;

    // The click may return while bytes are still on their way, so the sync has to come before any
    // look at what was sent.
    void Send() {
        InCompose(1052)->click();
        SyncBytes();
    }
};

// ---- The window for the draft (no recording) ----

TEST_F(MessageSound, AddUnderSoundsOpensTheWindowForTheDraftAndSendWaitsUntilItCloses) {
    // A forwarded message's sound is one of the draft's sounds.
    const std::string hi = GsmTone(440, 0.5);
    m_server.SendBytes(ReadReplyWithSound("hi.au.gsm", hi));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    Button(Read().Window(), 1083)->click();
    ASSERT_TRUE(Compose().Exists());
    ASSERT_EQ(Texts(DraftSounds()), QStringList{"hi"});
    auto* recipients = findControlAs<QListWidget>(Compose().Window(), 1086);
    ASSERT_GT(recipients->count(), 0);
    recipients->item(0)->setSelected(true);
    Session().Messages().m_draftAttachments.PushFront("older");
    PutStoreFile("older.au.gsm", GsmTone(550, 0.2));
    Session().Messages().AddDraftListEntry(ATTACH_SOUND, "older");

    InCompose(4)->click();
    ASSERT_TRUE(Dlg().Exists());
    EXPECT_TRUE(Session().Sound().InMessageMode());
    EXPECT_EQ(Dlg().Window()->windowTitle(), "Record Sound");
    EXPECT_EQ(ListedSounds(), (QStringList{"hi", "older"}));
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join('|').toStdString();

    // A second Add, and Send while the window is open: refused, nothing sent.
    InCompose(4)->click();
    m_startBytes = m_server.Received().size();
    InCompose(1052)->click();
    SyncBytes();
    EXPECT_EQ(m_prompter.shown, (QStringList{kAlreadyOpen, kSendRefused}));
    EXPECT_FALSE(SentAMessage());
    EXPECT_TRUE(Compose().Exists());
    EXPECT_TRUE(Dlg().Exists());

    // Closed with Escape, Send goes out with both sounds, each its store file's bytes.
    Dlg().Window()->reject();
    ASSERT_TRUE(waitFor([&] { return !Dlg().Exists(); }));
    EXPECT_FALSE(Session().Sound().InMessageMode());
    m_prompter.shown.clear();
    Send();
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join('|').toStdString();
    EXPECT_FALSE(Compose().Exists());
    EXPECT_NE(Bytes().find("fw: Tune~0_2_0_\n"), std::string::npos);
    EXPECT_EQ(SentAttachment("hi.au.gsm", 2), hi);
    EXPECT_EQ(SentAttachment("older.au.gsm", 2), StoreBytes("older.au.gsm"));
}

TEST_F(MessageSound, RemoveUnderSoundsTakesTheFirstEqualNameOutOfTheDraftAndKeepsTheFile) {
    struct Case {
        const char* how;
        std::function<void(MessageSound&)> remove;
    } cases[] = {
        {"Remove button", [](MessageSound& t) { t.InCompose(7)->click(); }},
        {"Backspace key", [](MessageSound& t) { PressKey(t.DraftSounds(), Qt::Key_Backspace); }},
        {"Delete key", [](MessageSound& t) { PressKey(t.DraftSounds(), Qt::Key_Delete); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        StartDraft();
        DraftHasSound("a", GsmTone(440, 0.2));
        DraftHasSound("b", GsmTone(550, 0.2));
        // Listed twice under one name: two entries, one store file.
        DraftHasSound("b", GsmTone(660, 0.2));
        ASSERT_EQ(Compose().Count(ATTACH_SOUND), 3);
        InCompose(4)->click();
        ASSERT_EQ(ListedSounds(), (QStringList{"a", "b", "b"}));

        // Nothing selected: nothing goes.
        DraftSounds()->setCurrentItem(nullptr);
        DraftSounds()->clearSelection();
        c.remove(*this);
        EXPECT_EQ(Compose().Count(ATTACH_SOUND), 3);
        EXPECT_EQ(DraftNames().size(), 3);

        SelectDraftSound("a");
        DraftSounds()->setFocus();
        c.remove(*this);
        EXPECT_EQ(Texts(DraftSounds()), (QStringList{"b", "b"}));
        EXPECT_EQ(Compose().Count(ATTACH_SOUND), 2);
        EXPECT_EQ(DraftNames(), (QStringList{"b", "b"}));
        EXPECT_EQ(ListedSounds(), (QStringList{"b", "b"})) << "the window lists the draft's sounds";
        EXPECT_TRUE(StoreHas("a.au.gsm")) << "the store file stays";

        DraftSounds()->setCurrentRow(0);
        c.remove(*this);
        EXPECT_EQ(Texts(DraftSounds()), QStringList{"b"});
        EXPECT_EQ(DraftNames(), QStringList{"b"});
        EXPECT_EQ(ListedSounds(), QStringList{"b"});

        // What is left is what is sent.
        Dlg().Window()->reject();
        m_startBytes = m_server.Received().size();
        Send();
        EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join('|').toStdString();
        EXPECT_NE(Bytes().find("Hello~0_1_0_\n"), std::string::npos);
        EXPECT_EQ(SentAttachment("b.au.gsm", 2), StoreBytes("b.au.gsm"));
        EXPECT_FALSE(SentAttachment("a.au.gsm", 2));
        m_prompter.shown.clear();
    }
}

TEST_F(MessageSound, CancellingTheDraftClosesTheWindowOnlyWhenItIsTheDraftsOwn) {
    struct Case {
        const char* how;
        bool fromChat;
        std::function<void(MessageSound&)> cancel;
    } cases[] = {
        {"Cancel button", false, [](MessageSound& t) { t.InCompose(2)->click(); }},
        {"Escape", false, [](MessageSound& t) { t.Compose().Window()->reject(); }},
        {"Cancel with the chat's window", true, [](MessageSound& t) { t.InCompose(2)->click(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        StartDraft();
        if (c.fromChat)
            Session().Sound().OpenDialog(true);
        else
            InCompose(4)->click();
        ASSERT_TRUE(Dlg().Exists());
        c.cancel(*this);
        ASSERT_TRUE(waitFor([&] { return !Compose().Exists(); }));
        EXPECT_EQ(Dlg().Exists(), c.fromChat);
        EXPECT_EQ(Session().Sound().m_soundDialogMode, c.fromChat ? 2 : 0);
        // The next draft opens the window for itself again.
        if (c.fromChat)
            Session().Sound().CloseDialog();
        StartDraft();
        InCompose(4)->click();
        EXPECT_TRUE(Session().Sound().InMessageMode());
        InCompose(2)->click();
        EXPECT_FALSE(Dlg().Exists());
    }
    EXPECT_EQ(m_prompter.shown, QStringList{});
}

// ---- Recording and playing on the private sound server ----

class MessageSoundAudio : public MessageSound {
protected:
    void SetUp() override {
        if (!AudioAvailable())
            GTEST_SKIP() << "no sound input and output (start the private PulseAudio)";
        MessageSound::SetUp();
        ASSERT_TRUE(m_probe.Start());
        ASSERT_TRUE(m_probe.WaitUntilFlowing()) << "the test microphone delivers nothing";
    }
    void FeedTone() {
        ASSERT_TRUE(FeedUntilHeard(m_feeder, m_probe)) << "the tone does not reach the microphone";
    }
    void Record(double seconds) {
        PressTalk();
        ASSERT_TRUE(Recorder().Recording());
        ASSERT_TRUE(waitFor([&] { return Recorder().RecordedSeconds() >= seconds; }, 20000));
        ReleaseTalk();
    }
    // Waits until the sink is quiet (the feeder's tail has gone), then
    // forgets what the probe heard so far.
    void WaitQuiet() {
        m_feeder.Stop();
        Recorder().StopAll();
        ASSERT_TRUE(waitFor(
            [&] {
                m_probe.Poll();
                const auto& s = m_probe.Samples();
                if (s.size() < 4000)
                    return false;
                const bool quiet = Rms(std::vector<std::int16_t>(s.end() - 4000, s.end())) < 200;
                m_probe.Clear();
                return quiet;
            },
            20000))
            << "the sink does not go quiet";
        m_probe.Clear();
    }
    // The pitch of what the probe hears within a few seconds.
    double HeardPitch(double seconds) {
        waitFor(
            [&] {
                m_probe.Poll();
                return LoudPart(m_probe.Samples()).size() >= seconds * 8000;
            },
            20000);
        const std::vector<std::int16_t> loud = LoudPart(m_probe.Samples());
        return loud.size() < seconds * 8000 ? 0.0 : Pitch(loud, 8000);
    }

    AudioProbe m_probe;
    ToneFeeder m_feeder{440};
};

TEST_F(MessageSoundAudio, ANamedRecordingJoinsTheDraftIsPlayedFromItAndIsSentAsItsStoreFile) {
    StartDraft();
    InCompose(4)->click();
    ASSERT_TRUE(Session().Sound().InMessageMode());
    FeedTone();

    m_prompter.texts = {QString("my note")};
    Record(1.0);
    EXPECT_EQ(m_prompter.shown, QStringList{kNameQuestion});
    EXPECT_TRUE(StoreHas("my_note.au.gsm"));
    EXPECT_GT(StoreFileSize("my_note.au.gsm"), 0);
    EXPECT_EQ(ListedSounds(), QStringList{"my_note"});
    EXPECT_EQ(Texts(DraftSounds()), QStringList{"my_note"});
    EXPECT_EQ(Compose().Count(ATTACH_SOUND), 1);
    EXPECT_EQ(DraftNames(), QStringList{"my_note"});
    EXPECT_TRUE(Session().m_tempFiles.Contains("my_note.au.gsm"));

    // A name given up: "throwaway" is stored, listed nowhere.
    m_prompter.shown.clear();
    m_prompter.texts = {std::nullopt};
    Record(0.5);
    EXPECT_EQ(m_prompter.shown, QStringList{kNameQuestion});
    EXPECT_TRUE(StoreHas("throwaway.au.gsm"));
    EXPECT_EQ(ListedSounds(), QStringList{"my_note"});
    EXPECT_EQ(Texts(DraftSounds()), QStringList{"my_note"});
    EXPECT_EQ(Compose().Count(ATTACH_SOUND), 1);
    EXPECT_EQ(DraftNames(), QStringList{"my_note"});

    // Send refuses while the window belongs to the draft.
    m_prompter.shown.clear();
    InCompose(1052)->click();
    EXPECT_EQ(m_prompter.shown, QStringList{kSendRefused});

    // Double-click in the Sounds list plays the recording.
    WaitQuiet();
    QListWidgetItem* item = DraftSounds()->item(0);
    DraftSounds()->setCurrentItem(item);
    emit DraftSounds()->itemDoubleClicked(item);
    EXPECT_TRUE(Recorder().Playing());
    EXPECT_NEAR(HeardPitch(0.5), 440, 0.03 * 440) << "the recorded tone is heard";

    // Sent: the header names the store file, its bytes follow. (Looked at
    // before the send: the recorded body's bytes that follow it are no
    // frames, and a NUL then a 'o' among them would read as one.)
    Dlg().Window()->reject();
    EXPECT_TRUE(SentTexts(OP_SOUND).empty()) << "a message's sound is no chat sound";
    m_prompter.shown.clear();
    m_startBytes = m_server.Received().size();
    Send();
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join('|').toStdString();
    EXPECT_NE(Bytes().find("Hello~0_1_0_\n"), std::string::npos);
    const std::optional<std::string> sent = SentAttachment("my_note.au.gsm", 2);
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, StoreBytes("my_note.au.gsm"));
    EXPECT_FALSE(SentAttachment("throwaway.au.gsm", 2));
}

TEST_F(MessageSoundAudio, HearSoundPlaysTheDownloadedSoundByButtonAndDoubleClick) {
    // 1.5 seconds of tone leave a margin over the 1.0 second that HeardPitch has to collect below.
    m_server.SendBytes(ReadReplyWithSound("tune.au.gsm", GsmTone(660, 1.5)));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    QListWidget* sounds = findControlAs<QListWidget>(Read().Window(), 1078);
    ASSERT_EQ(Texts(sounds), QStringList{"tune"});
    EXPECT_FALSE(Dlg().Exists()) << "playing needs no Record Sound window";

    struct Case {
        const char* how;
        std::function<void()> play;
    } cases[] = {
        {"Hear Sound", [&] { Button(Read().Window(), 7)->click(); }},
        {"double-click", [&] { emit sounds->itemDoubleClicked(sounds->item(0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        WaitQuiet();
        // The button has no item of its own to go by, so a row is made current first. WaitQuiet
        // has already stopped the previous round's playback, so each way is heard by itself.
        sounds->setCurrentRow(0);
        c.play();
        EXPECT_TRUE(Recorder().Playing());
        EXPECT_NEAR(HeardPitch(1.0), 660, 0.03 * 660);
    }
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join('|').toStdString();
}

TEST_F(MessageSoundAudio, ANamedRecordingNeverReplacesASoundThatIsStillListed) {
    // Listed elsewhere: a downloaded sound in the read window and a chat's sound.
    const std::string hi = GsmTone(660, 0.3), chat = GsmTone(550, 0.3);
    m_server.SendBytes(ReadReplyWithSound("hi.au.gsm", hi));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    PutStoreFile("kim_Sound0.au.gsm", chat);
    Session().Sound().m_chatSounds.PushFront("kim_Sound0");
    StartDraft();
    InCompose(4)->click();
    ASSERT_TRUE(Session().Sound().InMessageMode());

    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"my note", "my_note"},          {"my note", "my_note(2)"},     {"hi", "hi(2)"},
        {"kim_Sound0", "kim_Sound0(2)"}, {"throwaway", "throwaway(2)"}, // unnamed recordings
                                                                        // overwrite "throwaway"
    };
    std::map<std::string, std::string> kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        m_prompter.texts = {QString(c.typed)};
        Record(0.3);
        const std::string file = std::string(c.stored) + ".au.gsm";
        ASSERT_TRUE(StoreHas(file));
        EXPECT_EQ(Texts(DraftSounds()).count(c.stored), 1);
        EXPECT_EQ(ListedSounds().count(c.stored), 1);
        EXPECT_TRUE(Session().Messages().m_draftAttachments.Contains(c.stored));
        kept[file] = StoreBytes(file);
        for (const auto& [name, bytes] : kept)
            EXPECT_EQ(StoreBytes(name), bytes) << name << " was replaced";
    }
    m_prompter.texts = {std::nullopt};
    Record(0.3);
    EXPECT_TRUE(StoreHas("throwaway.au.gsm"));
    EXPECT_EQ(StoreBytes("hi.au.gsm"), hi);
    EXPECT_EQ(StoreBytes("kim_Sound0.au.gsm"), chat);
    EXPECT_EQ(Compose().Count(ATTACH_SOUND), 5);

    // Each is sent as its own file.
    Dlg().Window()->reject();
    m_startBytes = m_server.Received().size();
    m_prompter.shown.clear();
    Send();
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join('|').toStdString();
    EXPECT_NE(Bytes().find("Hello~0_5_0_\n"), std::string::npos);
    for (const auto& [name, bytes] : kept)
        EXPECT_EQ(SentAttachment(name, 2), bytes) << name;
}
