// The Record Sound window and OP_SOUND: opening in either mode, the button's
// images and place, closing, and received frames good and bad. Playback here
// may or may not find a device; what is played is checked in sound_audio_test.
#include "SoundFixture.h"
#include "sound/SoundModes.h"

#include <QLabel>
#include <QPushButton>
#include <map>
#include <vector>

namespace {
QRgb Pixel(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xffffff;
}
} // namespace

class SoundWindow : public SoundTest {};

TEST_F(SoundWindow, OpensOnceInEitherModeListingThatModesSounds) {
    struct Case {
        bool fromChat;
        std::int32_t mode;
        QStringList listed;
    } cases[] = {
        {true, 2, {"kim_Sound0", "tutor_Sound0", "tutor_Sound1"}},
        {false, 1, {"a_note", "my_note"}},
    };
    StartTutorChat();
    Session().Sound().m_chatSounds.PushFront("tutor_Sound0");
    Session().Sound().m_chatSounds.PushFront("kim_Sound0");
    Session().Sound().m_chatSounds.PushFront("tutor_Sound1");
    Session().Messages().m_draftAttachments.PushFront("my_note");
    Session().Messages().m_draftAttachments.PushFront("a_note");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fromChat ? "from chat" : "from composing");
        if (c.fromChat)
            Button(Chat(), 1036)->click(); // the Chat page's Sound button
        else
            Session().Sound().OpenDialog(false);
        ASSERT_TRUE(Dlg().Exists());
        EXPECT_EQ(Session().Sound().m_soundDialogMode, c.mode);
        EXPECT_EQ(Session().Sound().InMessageMode(), !c.fromChat);
        EXPECT_EQ(Dlg().Window()->windowTitle(), "Record Sound");
        EXPECT_FALSE(Dlg().Window()->isModal());
        EXPECT_EQ(Dlg().Window()->property("controlId").toInt(), 153);
        EXPECT_EQ(ListedSounds(), c.listed) << "sorted";

        // A second open in either mode is refused and changes nothing.
        m_prompter.shown.clear();
        Session().Sound().OpenDialog(true);
        Session().Sound().OpenDialog(false);
        const QString already = "info: The Sound Recording dialog box is already open. You "
                                "cannot open another one.";
        EXPECT_EQ(m_prompter.shown, (QStringList{already, already}));
        EXPECT_EQ(Session().Sound().m_soundDialogMode, c.mode);
        EXPECT_EQ(ListedSounds(), c.listed);

        Session().Sound().CloseDialog();
        EXPECT_FALSE(Dlg().Exists());
        EXPECT_EQ(Session().Sound().m_soundDialogMode, 0);
        EXPECT_FALSE(Session().Sound().InMessageMode());
    }
}

// The Chat page's Sound button held down with the space bar, its repeats
// unmarked: the window opens once, when the key goes up, and nothing records.
TEST_F(SoundWindow, ASpaceBarHeldOnTheSoundButtonOpensTheWindowOnceWhenItGoesUp) {
    StartTutorChat();
    QPushButton* sound = Button(Chat(), 1036);
    Main()->activateWindow();
    ASSERT_TRUE(waitFor([&] { return Main()->isActiveWindow(); }));
    sound->setFocus();
    Key(sound, QEvent::KeyPress);
    RepeatUnmarked(700);
    EXPECT_FALSE(Dlg().Exists()) << "opened while the key was still down";
    Key(QApplication::focusWidget(), QEvent::KeyRelease);
    ASSERT_TRUE(waitFor([&] { return Dlg().Exists(); }));
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join('|').toStdString();
    EXPECT_FALSE(Recorder().Recording());
    EXPECT_FALSE(Talk()->IsHeld());
    EXPECT_EQ(Session().Sound().m_soundDialogMode, SOUND_DIALOG_CHAT);
}

TEST_F(SoundWindow, ShowsTheInstructionAndTheButtonDrawnFromItsTwoImages) {
    StartTutorChat();
    Session().Sound().OpenDialog(true);
    QDialog* w = Dlg().Window();
    ASSERT_TRUE(w);
    w->resize(300, 320);
    settle(20);
    QStringList labels;
    for (auto* l : w->findChildren<QLabel*>())
        labels << l->text();
    EXPECT_TRUE(
        labels.contains("Hold down button while recording.\nRelease button when finished."));

    CTalkButton* b = Talk();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size(), QSize(48, 48));
    EXPECT_EQ(b->geometry().topLeft(), QPoint((w->width() - 48) / 2, w->height() - 58));
    EXPECT_EQ(b->accessibleName(), "Push to talk");
    EXPECT_FALSE(b->accessibleDescription().isEmpty());
    EXPECT_FALSE(SoundList()->accessibleDescription().isEmpty());
    EXPECT_EQ(b->focusPolicy(), Qt::StrongFocus);

    // Released: grey, dark-blue border, red microphone. Pressed: grey, red
    // border, dark-blue dot.
    // The images built into the program.
    const QImage up =
        QImage(QStringLiteral(":/sound/talk-released.png")).convertToFormat(QImage::Format_RGB32);
    const QImage down =
        QImage(QStringLiteral(":/sound/talk-pressed.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(up.size(), QSize(48, 48));
    ASSERT_EQ(down.size(), QSize(48, 48));
    auto blueish = [](QRgb c) { return qBlue(c) > 100 && qRed(c) < 60 && qGreen(c) < 60; };
    auto redish = [](QRgb c) { return qRed(c) > 150 && qGreen(c) < 60 && qBlue(c) < 60; };
    auto grey = [](QRgb c) {
        return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) > 150;
    };
    for (QPoint corner : {QPoint(0, 0), QPoint(47, 0), QPoint(0, 47), QPoint(47, 47)}) {
        EXPECT_TRUE(blueish(Pixel(up, corner.x(), corner.y())));
        EXPECT_TRUE(redish(Pixel(down, corner.x(), corner.y())));
    }
    EXPECT_TRUE(grey(Pixel(up, 8, 8)));
    EXPECT_TRUE(grey(Pixel(down, 8, 8)));
    EXPECT_TRUE(redish(Pixel(up, 23, 18))) << "the microphone's head";
    EXPECT_TRUE(blueish(Pixel(down, 23, 23))) << "the dot";
    EXPECT_NE(up, down);

    // The button shows the released image.
    const QImage shot = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(redish(Pixel(shot, 23, 18)));
}

TEST_F(SoundWindow, EscapeClosesTheWindowAndEnterDoesNothing) {
    StartTutorChat();
    Session().Sound().OpenDialog(false);
    ASSERT_TRUE(Dlg().Exists());
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(Dlg().Window(), &e);
    }
    settle(20);
    EXPECT_TRUE(Dlg().Exists());
    EXPECT_EQ(Session().Sound().m_soundDialogMode, 1);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(Talk(), &esc); // from the focused button up to the window
    ASSERT_TRUE(waitFor([&] { return !Dlg().Exists(); }));
    EXPECT_EQ(Session().Sound().m_soundDialogMode, 0);
    Session().Sound().OpenDialog(true);
    EXPECT_TRUE(Dlg().Exists()) << "it opens again";
}

TEST_F(SoundWindow, ChatEndClosesTheChatWindowButNotTheDraftsAndDeletesTheChatsSounds) {
    StartTutorChat();
    for (bool fromChat : {true, false}) {
        SCOPED_TRACE(fromChat ? "chat mode" : "message mode");
        if (Session().m_state != STATE_IN_CHAT)
            Session().EnterChat("kim");
        Session().Sound().OpenDialog(fromChat);
        SendSound("kim_Sound0", GsmTone(440, 0.2));
        SendSound("kim_Sound1", GsmTone(440, 0.2));
        SyncBytes();
        EXPECT_TRUE(StoreHas("kim_Sound0.au.gsm"));
        EXPECT_EQ(ListedSounds(), (QStringList{"kim_Sound0", "kim_Sound1"}))
            << "listed in either mode";
        Session().Sound().m_soundNumber = 3;
        m_prompter.yesNo = {false}; // do not save the chat
        m_server.SendFrame(OP_DISCONNECT, "");
        ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_IN; }));
        EXPECT_EQ(Session().Sound().m_soundNumber, 0);
        EXPECT_TRUE(Session().Sound().m_chatSounds.Empty());
        EXPECT_FALSE(StoreHas("kim_Sound0.au.gsm"));
        EXPECT_FALSE(StoreHas("kim_Sound1.au.gsm"));
        EXPECT_EQ(Dlg().Exists(), !fromChat);
        EXPECT_EQ(Session().Sound().m_soundDialogMode, fromChat ? 0 : 1);
        EXPECT_TRUE(m_prompter.Warnings().filter("deleting").isEmpty());
        Session().Sound().CloseDialog();
    }
}

class SoundReceive : public SoundTest {};

// Whatever a frame holds, the bytes after it are read as the next frame.
TEST_F(SoundReceive, BadFramesStoreAndPlayNothingAndTheStreamStaysInStep) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* stored; // store file that must exist afterwards, or nullptr
        QStringList warnings;
    } cases[] = {
        {"missing name", EncodeFrame(OP_SOUND, "100\n") + std::string(100, 'x'), nullptr, {}},
        {"negative size", EncodeFrame(OP_SOUND, "-5\nkim_Sound7\n"), nullptr, {}},
        {"zero size", EncodeFrame(OP_SOUND, "0\nkim_Sound7\n"), nullptr, {}},
        {"name leaving the store",
         EncodeFrame(OP_SOUND, "50\n../x\n") + std::string(50, 'y'),
         nullptr,
         {}},
        {"name with a slash",
         EncodeFrame(OP_SOUND, "50\na/b\n") + std::string(50, 'y'),
         nullptr,
         {}},
        {"20 MiB body",
         EncodeFrame(OP_SOUND, "20971520\nkim_Sound8\n") + std::string(20 << 20, '\xd5'),
         nullptr,
         {"warning: The sound is too long to be played."}},
    };
    StartTutorChat();
    Session().Sound().OpenDialog(true);
    const std::string parent = std::filesystem::path(g_tempStoreDir).parent_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_prompter.shown.clear();
        m_server.SendBytes(c.bytes);
        SyncBytes(60000);
        EXPECT_EQ(m_prompter.shown, c.warnings);
        EXPECT_TRUE(Session().Sound().m_chatSounds.Empty());
        EXPECT_TRUE(ListedSounds().isEmpty());
        EXPECT_FALSE(Recorder().Playing());
    }
    EXPECT_FALSE(std::filesystem::exists(parent + "/x.au.gsm"));
    EXPECT_TRUE(std::filesystem::is_empty(g_tempStoreDir)) << "nothing was stored";
    EXPECT_EQ(Main()->StatusText(), "Ready");
}

// Random bytes are mostly frames without the GSM magic: they play as silence
// and noise, or give a warning; the sound is kept and listed like any other.
TEST_F(SoundReceive, BodyThatIsNotGsmIsStoredListedAndHandedToThePlayer) {
    StartTutorChat();
    Session().Sound().OpenDialog(true);
    std::string noise(33 * 200 + 7, '\0');
    std::uint32_t x = 12345;
    for (char& ch : noise)
        ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    SendSound("kim_Sound0", noise);
    SyncBytes();
    EXPECT_TRUE(StoreHas("kim_Sound0.au.gsm"));
    EXPECT_EQ(ListedSounds(), QStringList{"kim_Sound0"});
    EXPECT_TRUE(Session().Sound().m_chatSounds.Contains("kim_Sound0"));
    EXPECT_TRUE(Session().m_tempFiles.Contains("kim_Sound0.au.gsm"));
    for (const QString& w : m_prompter.Warnings())
        EXPECT_TRUE(w == "The sound could not be played." || w == "file decompression failure")
            << w.toStdString();
    // A frame of no size plays the stored sound of that name again.
    m_prompter.shown.clear();
    m_server.SendFrame(OP_SOUND, "0\nkim_Sound0\n");
    SyncBytes();
    EXPECT_EQ(ListedSounds(), (QStringList{"kim_Sound0", "kim_Sound0"}));
}

// "file decompression failure" is for a sound without a name; a sound whose
// conversion fails (here: not one whole frame) gets the player's error.
TEST_F(SoundReceive, ASoundWhoseConversionFailsGetsThePlayersError) {
    StartTutorChat();
    Session().Sound().OpenDialog(true);
    SendSound("kim_Sound0", std::string(20, '\xd5'));
    SyncBytes();
    EXPECT_EQ(m_prompter.shown, QStringList{"warning: The sound could not be played."});
    EXPECT_FALSE(Recorder().Playing());
    EXPECT_EQ(ListedSounds(), QStringList{"kim_Sound0"});
    m_prompter.shown.clear();
    SoundList()->setCurrentRow(0);
    emit SoundList()->itemDoubleClicked(SoundList()->item(0));
    EXPECT_EQ(m_prompter.shown, QStringList{"warning: The sound could not be played."});
}

// A read reply from kim: its sounds and files, each a name and its bytes.
static std::string ReadReply(const std::vector<std::pair<std::string, std::string>>& sounds,
                             const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string body = "see attached";
    std::string out = EncodeFrame(OP_READ_MESSAGE, "4\npat\nkim\nFiles~0_" +
                                                       std::to_string(sounds.size()) + "_" +
                                                       std::to_string(files.size()) +
                                                       "_\nx\ny\n0\n0\n0\n") +
                      std::to_string(body.size() + 1) + "\n" + body + std::string(1, '\0');
    for (const auto* list : {&sounds, &files})
        for (const auto& [name, bytes] : *list)
            out += name + "\n" + (list == &sounds ? "2" : "3") + "\n" +
                   std::to_string(bytes.size()) + "\n" + bytes;
    return out;
}

// A sound and the ".au" and ".wav" files its playback makes never replace a
// file that a Read Message window lists, nor the other way round: the
// newcomer gets a numbered name, and every listed file keeps its bytes.
TEST_F(SoundReceive, ASoundNamedLikeAListedAttachmentLeavesItsBytesUnchanged) {
    StartTutorChat();
    Session().Sound().OpenDialog(true);
    const std::map<std::string, std::string> listed = {
        {"report.wav", "RIFF report"},
        {"voice.au", ".snd voice"},
        {"memo.au.gsm", "a file named like a sound"},
        {"note.au.gsm", GsmTone(550, 0.3)},
    };
    m_server.SendBytes(ReadReply({{"note.au.gsm", listed.at("note.au.gsm")}},
                                 {{"report.wav", listed.at("report.wav")},
                                  {"voice.au", listed.at("voice.au")},
                                  {"memo.au.gsm", listed.at("memo.au.gsm")}}));
    SyncBytes();
    ASSERT_TRUE(m_app->ReadDialog().Exists());
    for (const char* name : {"report", "voice", "memo", "note"})
        SendSound(name, GsmTone(440, 0.3));
    SyncBytes();
    for (const auto& [file, bytes] : listed)
        EXPECT_EQ(ReadFileBytes(*StorePath(file)), bytes) << file << " was replaced";
    EXPECT_EQ(ListedSounds(), (QStringList{"memo(2)", "note(2)", "report(2)", "voice(2)"}));
    EXPECT_TRUE(Session().Sound().m_chatSounds.Contains("report(2)"));
    EXPECT_TRUE(StoreHas("report(2).wav")) << "played from its own files";

    // The other way round: an attachment named like a chat sound's playback
    // file, and the sound played again.
    SendSound("kim_Sound0", GsmTone(440, 0.3));
    SyncBytes();
    ASSERT_TRUE(StoreHas("kim_Sound0.wav"));
    m_server.SendBytes(ReadReply({}, {{"kim_Sound0.wav", "an attached file"}}));
    SyncBytes();
    ASSERT_TRUE(StoreHas("kim_Sound0(2).wav"));
    Session().Sound().PlayStoredSound("kim_Sound0");
    m_server.SendFrame(OP_SOUND, "0\nkim_Sound0\n"); // played again by a peer
    SyncBytes();
    EXPECT_EQ(ReadFileBytes(*StorePath("kim_Sound0(2).wav")), "an attached file");
    // A frame of no size plays only a sound of the chat.
    const std::string before = ReadFileBytes(*StorePath("report.wav"));
    m_server.SendFrame(OP_SOUND, "0\nreport\n");
    SyncBytes();
    EXPECT_EQ(ReadFileBytes(*StorePath("report.wav")), before);
    EXPECT_FALSE(Session().Sound().m_chatSounds.Contains("report"));
}

TEST_F(SoundReceive, BodyCutShortByTheServerIsNotKept) {
    StartTutorChat();
    Session().Sound().OpenDialog(true);
    const std::string body = GsmTone(440, 1.0);
    m_server.SendBytes(EncodeFrame(OP_SOUND, std::to_string(body.size()) + "\nkim_Sound0\n") +
                       body.substr(0, body.size() / 2));
    m_server.CloseClient();
    // The close ends the receive, then the chat and the login, as between frames.
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }, 10000));
    settle(50);
    EXPECT_FALSE(StoreHas("kim_Sound0.au.gsm"));
    EXPECT_TRUE(Session().Sound().m_chatSounds.Empty());
    EXPECT_TRUE(ListedSounds().isEmpty());
}

TEST_F(SoundReceive, DoubleClickWithoutSelectionPlaysNothing) {
    StartTutorChat();
    Session().Sound().OpenDialog(true);
    SendSound("kim_Sound0", GsmTone(440, 0.3));
    SyncBytes();
    Recorder().StopAll();
    std::filesystem::remove(*StorePath("kim_Sound0.wav"));
    QListWidget* list = SoundList();
    list->clearSelection();
    list->setCurrentItem(nullptr);
    // A double-click below the last row.
    QWidget* viewport = list->viewport();
    const QPoint blank(5, viewport->height() - 3);
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                           QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
        Mouse(viewport, t, blank);
    settle(20);
    EXPECT_FALSE(Recorder().Playing());
    EXPECT_FALSE(StoreHas("kim_Sound0.wav")) << "nothing was decompressed";

    // On the entry: it is decompressed anew and played.
    const QPoint row = list->visualItemRect(list->item(0)).center();
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                           QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
        Mouse(viewport, t, row);
    EXPECT_TRUE(StoreHas("kim_Sound0.wav"));
}
