// Files passed in a chat: the upload behind the File button, OP_FILE on the
// receiving side with its save dialog, and the shared file dialogs.
#include "collab/ChatFixture.h"
#include "textpad/TextPad.h"

#include "store/TempStore.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return s;
}

bool StoreHas(const char* name) {
    return std::filesystem::exists(*StorePath(name));
}
} // namespace

class FileShare : public ChatTest {
protected:
    // Everything the client sent since the test's start, bodies included.
    std::string Bytes() { return m_server.Received().substr(m_startBytes); }
    void StartFileChat() {
        StartInChat();
        m_startBytes = m_server.Received().size();
    }
    // Records every position the main progress bar takes, with its range.
    void WatchProgress() {
        auto* bar = findControlAs<QProgressBar>(Main(), 1010);
        QObject::connect(bar, &QProgressBar::valueChanged, [this](int v) {
            m_progress << QString("%1 of %2..%3")
                              .arg(v)
                              .arg(Main()->ProgressLow())
                              .arg(Main()->ProgressHigh());
        });
    }
    // A keepalive that works while bodies are in the byte stream.
    void SyncBytes() {
        ASSERT_TRUE(PingUntilAnswered(m_server, "pat", m_startBytes, ++m_byteSyncs));
    }

    std::size_t m_startBytes = 0;
    std::size_t m_byteSyncs = 0;
    QStringList m_progress;
};

TEST_F(FileShare, SendingAnnouncesTheSizeThenSendsTheBytesInChunks) {
    StartFileChat();
    const std::string body = Pattern(5000);
    const std::string source = m_dir.Path() + "/report.pdf";
    WriteFileBytes(source, body);
    m_prompter.openFiles = {QString::fromStdString(source)};
    WatchProgress();
    Button(Chat(), 1038)->click();

    EXPECT_EQ(m_prompter.shown, QStringList{"open: All Files (*)"});
    const std::string expected = EncodeFrame(OP_FILE, "5000\n") + body;
    ASSERT_TRUE(waitFor([&] { return Bytes().size() >= expected.size(); }));
    EXPECT_EQ(Bytes(), expected);
    // Three chunks (2048, 2048, 904) against 0..3, then the bar is reset.
    EXPECT_EQ(m_progress.filter("..3"), (QStringList{"1 of 0..3", "2 of 0..3", "3 of 0..3"}));
    EXPECT_EQ(Main()->ProgressValue(), 0);
    EXPECT_EQ(Main()->ProgressHigh(), 1);
    EXPECT_EQ(Main()->StatusText(), "Ready");
    EXPECT_FALSE(StoreHas("report.pdf")) << "the stored copy is deleted";
    EXPECT_TRUE(std::filesystem::is_empty(g_tempStoreDir)) << "and no other is left";
    EXPECT_EQ(ReadFileBytes(source), body);
}

// The copy a send takes is the file as it was when its size was announced:
// the user sending the same file again, changed, while the first copy still
// uploads over a slow line changes neither upload.
TEST_F(FileShare, AFileSentAgainWhileItsFirstCopyUploadsLeavesBothAsChosen) {
    StartFileChat();
    // Far more than the socket buffers hold, so most of the first copy is
    // still to be read when the second is chosen.
    constexpr std::size_t kSize = 24 << 20;
    const std::string first = Pattern(kSize);
    std::string second = first;
    std::reverse(second.begin(), second.end());
    const std::string source = m_dir.Path() + "/report.pdf";
    WriteFileBytes(source, first);
    m_server.SetReading(false);
    m_prompter.openFiles = {QString::fromStdString(source)};
    Session().SendFile();
    WriteFileBytes(source, second);
    m_prompter.openFiles = {QString::fromStdString(source)};
    Session().SendFile();
    m_server.SetReading(true);

    const std::string header = EncodeFrame(OP_FILE, std::to_string(kSize) + "\n");
    ASSERT_TRUE(waitFor([&] { return Bytes().size() >= 2 * (header.size() + kSize); }, 30000));
    const std::string bytes = Bytes();
    ASSERT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_TRUE(bytes.compare(header.size(), kSize, first) == 0) << "the first upload as chosen";
    ASSERT_EQ(bytes.substr(header.size() + kSize, header.size()), header);
    EXPECT_TRUE(bytes.compare(2 * header.size() + kSize, kSize, second) == 0)
        << "the second upload as chosen";
    ASSERT_TRUE(waitFor([&] { return Main()->StatusText() == "Ready"; }));
    EXPECT_TRUE(std::filesystem::is_empty(g_tempStoreDir)) << "no copy stays in the store";
}

// A chat upload never takes the store file of a message draft's attachment of
// the same name: the draft keeps its own file, before and after the upload.
TEST_F(FileShare, AChatUploadLeavesADraftsAttachmentOfTheSameNameAlone) {
    StartFileChat();
    const std::string attached = m_dir.Path() + "/draft/notes.txt";
    const std::string uploaded = m_dir.Path() + "/notes.txt";
    std::filesystem::create_directories(m_dir.Path() + "/draft");
    WriteFileBytes(attached, "the draft's notes");
    WriteFileBytes(uploaded, Pattern(100000));
    ASSERT_TRUE(Session().Messages().BeginCompose());
    m_prompter.openFiles = {QString::fromStdString(attached)};
    Session().Messages().AttachFileToDraft();
    ASSERT_EQ(ReadFileBytes(*StorePath("notes.txt")), "the draft's notes");

    m_prompter.openFiles = {QString::fromStdString(uploaded)};
    Session().SendFile();
    EXPECT_EQ(ReadFileBytes(*StorePath("notes.txt")), "the draft's notes")
        << "while the upload runs";
    const std::string expected = EncodeFrame(OP_FILE, "100000\n") + Pattern(100000);
    ASSERT_TRUE(waitFor([&] { return Bytes().size() >= expected.size(); }));
    EXPECT_EQ(Bytes().substr(0, expected.size()), expected);
    ASSERT_TRUE(waitFor([&] { return Main()->StatusText() == "Ready"; }));
    EXPECT_EQ(ReadFileBytes(*StorePath("notes.txt")), "the draft's notes") << "after it";
}

TEST_F(FileShare, NothingIsSentForACancelOrAFileThatCannotBeRead) {
    struct Case {
        const char* what;
        std::optional<QString> answer;
        QStringList shown;
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, {"open: All Files (*)"}},
        {"missing file",
         QString("/no/such/file.txt"),
         {"open: All Files (*)", "info: Couldn't open the file you selected."}},
    };
    StartFileChat();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_prompter.shown.clear();
        m_prompter.openFiles = {c.answer};
        Session().SendFile();
        EXPECT_EQ(m_prompter.shown, c.shown);
    }
    Sync();
    EXPECT_TRUE(Sent().empty()) << "no OP_FILE, no body";
}

// A local path has no 79-character bound: a file deep in the home folder is sent.
TEST_F(FileShare, AFileAtAPathOf150CharactersIsSent) {
    const std::string longPath = DeepPath(m_dir.Path(), 150, "report.dat");
    ASSERT_GE(longPath.size(), 150u);
    WriteFileBytes(longPath, "data");
    StartFileChat();
    m_prompter.openFiles = {QString::fromStdString(longPath)};
    Session().SendFile();
    SyncBytes();
    const std::string expected = EncodeFrame(OP_FILE, "4\n") + "data";
    EXPECT_EQ(Bytes().substr(0, expected.size()), expected);
    EXPECT_TRUE(m_prompter.Warnings().isEmpty());
}

TEST_F(FileShare, AnEmptyFileIsAnnouncedButItsBodyIsRefused) {
    StartFileChat();
    WriteFileBytes("empty.dat", "");
    m_prompter.openFiles = {QString::fromStdString(m_dir.Path() + "/empty.dat")};
    Session().SendFile();
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"Error sending file over network."});
    SyncBytes();
    EXPECT_EQ(Bytes().substr(0, 4), EncodeFrame(OP_FILE, "0\n"));
    EXPECT_EQ(Main()->StatusText(), "Ready");
}

// A received file is not thrown at the user: the transcript says what came
// (size and the kind found from its content) with Save and Discard.
TEST_F(FileShare, AReceivedFileIsOfferedInTheTranscriptAndSavedWhenAsked) {
    StartFileChat();
    const std::string body = "\x89PNG\r\n\x1a\n" + Pattern(4992);
    const std::string target = m_dir.Path() + "/got.png";
    // The body arrives in pieces, as TCP may deliver it.
    m_server.SendInPieces(EncodeFrame(OP_FILE, "5000\n") + body, 700, 1);
    SyncBytes();
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(TranscriptText(),
              QString::fromUtf8("\u2014 A file from kim arrived: 4.9 KB, PNG image.  Save  Discard\n"));
    EXPECT_TRUE(StoreHas("incoming file 1"));
    EXPECT_EQ(Main()->StatusText(), "Finished Downloading File.");
    EXPECT_EQ(Main()->ProgressHigh(), 1);

    // Later in the chat the user saves it; the dialog proposes the kind's extension.
    m_prompter.saveFiles = {QString::fromStdString(target)};
    ASSERT_TRUE(clickTranscriptLink(Chat()->Transcript(), "Save"));
    EXPECT_EQ(m_prompter.shown, QStringList{"save: incoming file.png"});
    EXPECT_EQ(ReadFileBytes(target), body);
    EXPECT_FALSE(StoreHas("incoming file 1"));
    // Once saved, the line says where, in place of its actions: it is not
    // offered again, now or at the chat's end.
    EXPECT_EQ(TranscriptText().toStdString(),
              "\u2014 A file from kim arrived: 4.9 KB, PNG image.  Saved as " + target + "\n");
    EXPECT_FALSE(clickTranscriptLink(Chat()->Transcript(), "Save"));
    EXPECT_FALSE(clickTranscriptLink(Chat()->Transcript(), "Discard"));
    m_prompter.shown.clear();
    m_prompter.defaultYesNo = false;
    m_server.SendFrame(OP_DISCONNECT, "");
    SyncBytes();
    EXPECT_FALSE(m_prompter.shown.join("|").contains("has not been saved"));
}

TEST_F(FileShare, AFileCanBeDiscardedOrDecidedOnAtTheChatsEnd) {
    StartFileChat();
    m_server.SendBytes(EncodeFrame(OP_FILE, "3000\n") + Pattern(3000) +
                       EncodeFrame(OP_CHAT_TEXT, "kim\nafter\n"));
    m_server.SendBytes(EncodeFrame(OP_FILE, "12\n") + "hello world\n");
    SyncBytes();
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_TRUE(TranscriptText().contains("\nkim: after\n")) << "the stream stays in step";
    // The first is discarded: its store file goes.
    ASSERT_TRUE(StoreHas("incoming file 1"));
    ASSERT_TRUE(clickTranscriptLink(Chat()->Transcript(), "Discard"));
    EXPECT_TRUE(StoreHas("incoming file 1")) << "the last Discard belongs to the second file";
    EXPECT_FALSE(StoreHas("incoming file 2"));
    EXPECT_TRUE(TranscriptText().endsWith("\u2014 A file from kim arrived: 12 bytes, plain text document.  "
                                          "Discarded\n"))
        << TranscriptText().toStdString();
    // A cancelled save keeps the first one offered.
    m_prompter.saveFiles = {std::nullopt};
    ASSERT_TRUE(clickTranscriptLink(Chat()->Transcript(), "Save", true));
    EXPECT_TRUE(StoreHas("incoming file 1"));
    // At the chat's end the one left is offered once more and saved.
    const std::string target = m_dir.Path() + "/late.bin";
    m_prompter.shown.clear();
    m_prompter.yesNo = {false, true}; // save the chat: no; save the file: yes
    m_prompter.saveFiles = {QString::fromStdString(target)};
    m_server.SendFrame(OP_DISCONNECT, "");
    SyncBytes();
    ASSERT_EQ(m_prompter.Entries("yesno: ").size(), 2) << m_prompter.shown.join("|").toStdString();
    EXPECT_TRUE(m_prompter.Entries("yesno: ")[1].startsWith(
        "A file that arrived in this chat (2.9 KB, "))
        << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(ReadFileBytes(target), Pattern(3000));
    EXPECT_FALSE(StoreHas("incoming file 1"));
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
}

// At the chat's end, Yes to a waiting file and then Cancel in its save
// dialog is an answer: the file goes and nothing is asked again (a failed
// write is asked about again, see below; a cancel once looped for ever with
// a prompter that says Yes).
TEST_F(FileShare, CancellingTheSaveDialogOfAWaitingFileAtTheChatsEndEndsItsQuestion) {
    StartFileChat();
    m_server.SendBytes(EncodeFrame(OP_FILE, "3000\n") + Pattern(3000));
    SyncBytes();
    ASSERT_TRUE(StoreHas("incoming file 1"));
    m_prompter.shown.clear();
    m_prompter.saveFiles = {std::nullopt}; // Yes (the default), then Cancel
    m_server.SendFrame(OP_DISCONNECT, "");
    SyncBytes();
    const QString shown = m_prompter.shown.join("|");
    ASSERT_EQ(m_prompter.Entries("yesno: ").size(), 1) << shown.toStdString();
    EXPECT_TRUE(shown.contains("save: incoming file")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("still not saved")) << shown.toStdString();
    EXPECT_FALSE(StoreHas("incoming file 1"));
}

// Save and Discard without the mouse: Shift+Tab from the chat input selects
// the newest line's actions in turn and Enter follows one; the context menu
// from the keyboard offers the caret's line's actions; past the last action
// Tab leaves the transcript.
TEST_F(FileShare, AFileIsSavedAndDiscardedFromTheKeyboard) {
    StartFileChat();
    Main()->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == Main(); }));
    m_server.SendBytes(EncodeFrame(OP_FILE, "3000\n") + Pattern(3000));
    m_server.SendBytes(EncodeFrame(OP_FILE, "12\n") + "hello world\n");
    SyncBytes();
    CTranscript* transcript = Chat()->Transcript();
    auto press = [](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* to = QApplication::focusWidget();
        QKeyEvent down(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(to, &down);
        QKeyEvent up(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(to, &up);
    };
    Chat()->Input()->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == Chat()->Input(); }));
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), transcript);
    EXPECT_EQ(transcript->textCursor().selectedText(), "Discard");
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(transcript->textCursor().selectedText(), "Save");
    const std::string target = m_dir.Path() + "/hello.txt";
    m_prompter.saveFiles = {QString::fromStdString(target)};
    press(Qt::Key_Return);
    EXPECT_EQ(m_prompter.shown, QStringList{"save: incoming file.txt"});
    EXPECT_EQ(ReadFileBytes(target), "hello world\n");
    EXPECT_TRUE(TranscriptText().endsWith("Saved as " + QString::fromStdString(target) + "\n"));

    // The older file's line: reached with Shift+Tab, its actions in the
    // context menu the Menu key opens.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(transcript->textCursor().selectedText(), "Discard");
    QStringList items;
    QTimer::singleShot(0, [&] {
        QMenu* menu = transcript->OpenMenu();
        ASSERT_TRUE(menu);
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                items << a->text();
        for (QAction* a : menu->actions())
            if (a->text() == "Discard")
                a->trigger();
        menu->close();
    });
    QContextMenuEvent menuKey(
        QContextMenuEvent::Keyboard, transcript->cursorRect().center(),
        transcript->viewport()->mapToGlobal(transcript->cursorRect().center()));
    QApplication::sendEvent(transcript->viewport(), &menuKey);
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items.mid(0, 2), (QStringList{"Save", "Discard"}));
    EXPECT_FALSE(StoreHas("incoming file 1"));
    EXPECT_TRUE(TranscriptText().startsWith(
        QString::fromUtf8("\u2014 A file from kim arrived: 2.9 KB, unknown.  Discarded\n")))
        << TranscriptText().toStdString();
    // No action is left: Tab goes on to the chat input.
    // (The offscreen platform does not hand activation back after a popup,
    // as a window manager does.)
    Main()->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == transcript; }))
        << "the focus is back in the transcript after the menu";
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Chat()->Input());
}

TEST_F(FileShare, SizesBelowOneCarryNoBody) {
    StartFileChat();
    Main()->SetStatusText("unchanged");
    for (const char* text : {"0\n", "-5\n", "", "abc\n", "-2147483648\n"})
        m_server.SendFrame(OP_FILE, text);
    // What follows is read as frames again, not swallowed as a body.
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nstill here\n");
    SyncBytes();
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(Main()->StatusText(), "unchanged");
    EXPECT_EQ(TranscriptText(), "kim: still here\n");
}

TEST_F(FileShare, ABodyCutShortByTheServerIsNotOffered) {
    StartFileChat();
    m_server.SendBytes(EncodeFrame(OP_FILE, "5000\n") + Pattern(100));
    m_server.CloseClient();
    // The close ends the receive, then the chat and the login, as between frames.
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
    settle(50);
    EXPECT_EQ(m_prompter.shown,
              QStringList{"warning: The connection to the class server was closed."});
    EXPECT_FALSE(StoreHas("incoming file 1"));
    EXPECT_FALSE(Session().QuitRequested());
}

TEST_F(FileShare, AFailedSaveIsReportedAndTheFileStaysOffered) {
    StartFileChat();
    m_server.SendBytes(EncodeFrame(OP_FILE, "10\n") + Pattern(10));
    SyncBytes();
    m_prompter.saveFiles = {QString("/no/such/dir/out.bin")};
    ASSERT_TRUE(clickTranscriptLink(Chat()->Transcript(), "Save"));
    ASSERT_EQ(m_prompter.shown.size(), 2);
    EXPECT_EQ(m_prompter.shown[1], "info: Couldn't save the file you selected. (" +
                                       QString::fromLocal8Bit(std::strerror(ENOENT)) + ")");
    EXPECT_TRUE(StoreHas("incoming file 1"));
}

// Saves onto a disk with room for 1,000 bytes of any file: the user hears the
// system's reason, no partial file is left (an earlier file keeps its bytes)
// and the offer stays, so a second try on a disk with room saves it whole.
TEST_F(FileShare, ASaveOntoAFullDiskSaysWhyLeavesNothingAndStaysOffered) {
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    enum Kind { ReceivedFile, SavedChat, TextPad };
    struct Case {
        const char* what;
        bool earlierFile;
        Kind kind;
    };
    const QString pad(1500, 'x');
    StartFileChat();
    for (const Case& c :
         {Case{"a new file", false, ReceivedFile}, Case{"over a file", true, ReceivedFile},
          Case{"the chat", false, SavedChat}, Case{"the TextPad", true, TextPad}}) {
        SCOPED_TRACE(c.what);
        // A chat longer than the disk's room.
        m_server.SendFrame(OP_CHAT_TEXT, "kim\nhere it comes" + std::string(1500, '.') + "\n");
        m_server.SendBytes(EncodeFrame(OP_FILE, "3000\n") + Pattern(3000));
        SyncBytes();
        const QDir dir(QDir::current().filePath(QString("full-%1").arg(c.what).replace(' ', '-')));
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        const QString target = dir.filePath("out.txt");
        if (c.earlierFile) {
            ASSERT_TRUE(WriteWholeFile(target.toStdString(), "earlier", 7));
        }
        m_prompter.shown.clear();
        m_prompter.saveFiles = {target};
        {
            FullDisk full(1000);
            if (c.kind == SavedChat) {
                Session().SaveChat();
            } else if (c.kind == TextPad) {
                Session().TextPad().SaveTextPadText(pad);
            } else {
                ASSERT_TRUE(clickTranscriptLink(Chat()->Transcript(), "Save"));
            }
        }
        const QString said =
            c.kind == SavedChat
                ? "warning: The chat could not be saved to the file you selected. (" + reason + ")"
            : c.kind == TextPad ? "warning: The TextPad could not be saved to the file you "
                                  "selected. (" +
                                      reason + ")"
                                : "info: Couldn't save the file you selected. (" + reason + ")";
        QStringList told = m_prompter.shown.filter(QRegularExpression("^(info|warning|yesno): "));
        EXPECT_EQ(told.join("|").toStdString(), said.toStdString());
        EXPECT_EQ(dir.entryList(QDir::Files).join("|").toStdString(),
                  c.earlierFile ? "out.txt" : "");
        EXPECT_EQ(ReadFileBytes(target.toStdString()), c.earlierFile ? "earlier" : "");
        // On a disk with room the same offer saves it whole.
        m_prompter.saveFiles = {target};
        if (c.kind == SavedChat) {
            Session().SaveChat();
            EXPECT_EQ(QString::fromStdString(ReadFileBytes(target.toStdString())),
                      Chat()->Transcript()->SavedText(false));
        } else if (c.kind == TextPad) {
            Session().TextPad().SaveTextPadText(pad);
            EXPECT_EQ(ReadFileBytes(target.toStdString()), pad.toStdString());
        } else {
            ASSERT_TRUE(clickTranscriptLink(Chat()->Transcript(), "Save"));
            EXPECT_EQ(ReadFileBytes(target.toStdString()), Pattern(3000));
        }
        EXPECT_EQ(dir.entryList(QDir::Files).join("|").toStdString(), "out.txt");
    }
}

TEST_F(FileShare, DialogsRememberThePathAndTellTheChosenFilter) {
    StartLoggedIn();
    const QString filter = "Text Files (*.txt);;Bitmaps (*.bmp *.dib);;All Files (*)";
    struct Case {
        const char* chosen;
        int entry;
    };
    const Case cases[] = {{"/tmp/a.txt", 0}, {"/tmp/b.dib", 1}, {"/tmp/c", 2}, {"/tmp/d.TXT", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        int entry = -1;
        m_prompter.saveFiles = {QString(c.chosen)};
        EXPECT_EQ(Session().ChooseSaveFile("x.txt", filter, &entry), QString(c.chosen));
        EXPECT_EQ(entry, c.entry);
        m_prompter.openFiles = {QString(c.chosen)};
        entry = -1;
        EXPECT_EQ(Session().ChooseOpenFile(QString(), filter, &entry), QString(c.chosen));
        EXPECT_EQ(entry, c.entry);
    }
    // Without a name the last path chosen is offered again, however long it is.
    m_prompter.shown.clear();
    const QString longPath = "/tmp/" + QString(150, 'z');
    m_prompter.saveFiles = {longPath, std::nullopt};
    EXPECT_EQ(Session().ChooseSaveFile(), longPath);
    EXPECT_FALSE(Session().ChooseSaveFile());
    EXPECT_EQ(m_prompter.shown, (QStringList{"save: /tmp/d.TXT", "save: " + longPath}));
}

// Each kind of file dialog starts in the folder last used for its kind, also
// in the next run; other kinds keep theirs.
TEST_F(FileShare, EachKindOfFileRemembersItsFolder) {
    StartLoggedIn();
    std::filesystem::create_directories(m_dir.Path() + "/pictures");
    std::filesystem::create_directories(m_dir.Path() + "/logs");
    const QString pictures = QString::fromStdString(m_dir.Path() + "/pictures");
    const QString logs = QString::fromStdString(m_dir.Path() + "/logs");
    const QString bitmaps = "Bitmaps (*.bmp)";
    const QString texts = "Text Files (*.txt);;All Files (*)";
    m_prompter.openFiles = {pictures + "/a.bmp"};
    ASSERT_TRUE(Session().ChooseOpenFile(QString(), bitmaps));
    m_prompter.saveFiles = {logs + "/chat.txt"};
    ASSERT_TRUE(Session().ChooseSaveFile("chat.txt", texts));

    m_app.reset();
    StartLoggedIn();
    m_prompter.shown.clear();
    m_prompter.openFiles = {std::nullopt};
    Session().ChooseOpenFile(QString(), bitmaps);
    EXPECT_EQ(m_prompter.lastOpenFolder, pictures);
    m_prompter.saveFiles = {std::nullopt, std::nullopt};
    Session().ChooseSaveFile("next.txt", texts);
    Session().ChooseSaveFile("other.bin");
    EXPECT_EQ(m_prompter.Entries("save: "), (QStringList{logs + "/next.txt", "other.bin"}));
}
