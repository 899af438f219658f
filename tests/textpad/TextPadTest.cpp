// The TextPad window against the fake server: opening and closing for
// everyone, the control token and its waiting list, the editing filter,
// received edits and whole texts, TextPad files and the layout.
#include "textpad/TextPadFixture.h"

#include "net/WireText.h"
#include "store/TempStore.h"
#include "textpad/TextPadFormat.h"

#include <QAction>
#include <QDate>
#include <QScrollBar>
#include <filesystem>
#include <map>

namespace {
std::string CharPayload(char c) {
    return std::string("\x1b-A\n") + c + "\n";
}

QAction* Action(QObject* root, int id) {
    return findControlAs<QAction>(root, id);
}
} // namespace

class TextPad : public TextPadTest {};

TEST_F(TextPad, TheChatButtonOpensItForEveryoneAndAnOpenFrameOnlyEmptiesIt) {
    StartInChat();
    Button(Chat(), 1039)->click();
    ASSERT_TRUE(Window());
    EXPECT_EQ(Window()->windowTitle(), "TextPad");
    EXPECT_EQ(Holder(), "No One is in Control");
    EXPECT_EQ(Caption(), "Request Control");
    EXPECT_EQ(WaitingRows(), QStringList{"<empty>"});
    EXPECT_TRUE(Field()->isReadOnly());
    EXPECT_FALSE(Button(Window(), 1046)->isEnabled()) << "Take Control is the leader's";
    EXPECT_EQ(Session().TextPad().m_open, 1);

    Inbound(OP_TP_CHAR, CharPayload('x'));
    Inbound(OP_TP_CONTROLLER, "kim\n");
    QDialog* first = Window();
    for (std::uint8_t op : {OP_TP_OPEN, OP_TP_OPEN2}) {
        Inbound(OP_TP_CHAR, CharPayload('x'));
        Inbound(op, "whatever\n");
        EXPECT_EQ(Window(), first) << "the window stays";
        EXPECT_EQ(Text(), "");
        EXPECT_EQ(Holder(), "kim is in control.") << "the token display stays";
    }

    // Pressing the button again starts over (after a Yes, since the text
    // holds something), empty, with no one holding.
    Inbound(OP_TP_CHAR, CharPayload('y'));
    m_prompter.yesNo = {true};
    Button(Chat(), 1039)->click();
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(Holder(), "No One is in Control");
    EXPECT_EQ(Session().TextPad().m_controllerName, "No One");
    Sync();
    EXPECT_EQ(SentTexts(OP_TP_OPEN), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(m_prompter.shown,
              QStringList{"yesno: This will erase any existing Textpad text. Continue?"});
}

TEST_F(TextPad, AnOpenFromTheServerOpensSilentlyAndANewLeaderCanTakeControlAtOnce) {
    StartInChat();
    Inbound(OP_TP_OPEN, "");
    ASSERT_TRUE(Window());
    EXPECT_TRUE(Sent().empty()) << "an inbound open is not announced again";
    EXPECT_FALSE(Button(Window(), 1046)->isEnabled());

    Inbound(OP_LEADERSHIP, "pat\n3\n");
    EXPECT_TRUE(Button(Window(), 1046)->isEnabled());
    EXPECT_EQ(m_prompter.shown, QStringList{"info: You are now the leader of group 3."});
    Button(Window(), 1046)->click();
    Sync();
    EXPECT_EQ(SentTexts(OP_TP_TAKE), std::vector<std::string>{"pat\n"});

    // A leader's TextPad starts with the button enabled; handing the
    // leadership on disables it again.
    Button(Chat(), 1039)->click();
    EXPECT_TRUE(Button(Window(), 1046)->isEnabled());
    Session().FinishLeadershipTransfer(std::string("kim"));
    EXPECT_FALSE(Button(Window(), 1046)->isEnabled());
}

TEST_F(TextPad, TheTokenRoundShowsWhoHoldsItAndWhoWaits) {
    StartWithTextPad();
    Button(Window(), 1042)->click();
    Sync();
    EXPECT_EQ(SentTexts(OP_TP_REQUEST), std::vector<std::string>{"pat\n"});
    EXPECT_EQ(Caption(), "Request Control") << "nothing changes before the server answers";

    Inbound(OP_TP_QUEUE_BEGIN, "2\n");
    Inbound(OP_TP_QUEUE_ENTRY, "kim\n");
    Inbound(OP_TP_QUEUE_ENTRY, "pat\n");
    Inbound(OP_TP_QUEUE_END, "");
    EXPECT_EQ(WaitingRows(), (QStringList{"kim", "pat"}));
    EXPECT_EQ(Waiting()->currentText(), "kim");
    EXPECT_EQ(Caption(), "Cancel Request");
    Button(Window(), 1042)->click();

    Inbound(OP_TP_CONTROLLER, "pat\n");
    EXPECT_EQ(Holder(), "I am in control.");
    EXPECT_EQ(Caption(), "Release Control");
    EXPECT_FALSE(Field()->isReadOnly());
    EXPECT_FALSE(Pad().Blocked());
    Inbound(OP_TP_QUEUE_BEGIN, "1\n");
    Inbound(OP_TP_QUEUE_ENTRY, "kim\n");
    Inbound(OP_TP_QUEUE_END, "");
    EXPECT_EQ(Caption(), "Release Control") << "the holder's caption stays";
    Button(Window(), 1042)->click();
    Sync();
    EXPECT_EQ(SentTexts(OP_TP_REQUEST), (std::vector<std::string>{"pat\n", "pat\n"}));
    EXPECT_EQ(SentTexts(OP_TP_RELEASE), std::vector<std::string>{"pat\n"});

    Inbound(OP_TP_CONTROLLER, "kim\n");
    EXPECT_EQ(Holder(), "kim is in control.");
    EXPECT_TRUE(Field()->isReadOnly());
    EXPECT_TRUE(Pad().Blocked());
    EXPECT_EQ(Caption(), "Release Control") << "left for the waiting list";
    Inbound(OP_TP_QUEUE_BEGIN, "0\n");
    Inbound(OP_TP_QUEUE_END, "");
    EXPECT_EQ(WaitingRows(), QStringList{"<empty>"});
    EXPECT_EQ(Caption(), "Request Control");
}

TEST_F(TextPad, MalformedTokenFramesNeitherCrashNorMislead) {
    StartWithTextPad();
    Inbound(OP_TP_CONTROLLER, "kim\n");
    for (const char* empty : {"", "\n\n"}) {
        Inbound(OP_TP_CONTROLLER, empty);
        Inbound(OP_TP_QUEUE_ENTRY, empty);
    }
    EXPECT_EQ(Holder(), "kim is in control.") << "a frame without a name names no one";
    EXPECT_EQ(Session().TextPad().m_controllerName, "kim");
    EXPECT_EQ(WaitingRows(), QStringList{"<empty>"});

    // Entries without a beginning join the list that is there.
    Inbound(OP_TP_QUEUE_ENTRY, "lee\n");
    Inbound(OP_TP_QUEUE_ENTRY, "ann\n");
    Inbound(OP_TP_QUEUE_END, "");
    EXPECT_EQ(WaitingRows(), (QStringList{"lee", "ann"}));

    // A list longer than the drop-down shows: the first rows are shown, and
    // this user's place far down still counts.
    std::string frames = EncodeFrame(OP_TP_QUEUE_BEGIN, "1500\n");
    for (int i = 0; i < 1500; ++i)
        frames +=
            EncodeFrame(OP_TP_QUEUE_ENTRY, i == 1200 ? "pat\n" : "m" + std::to_string(i) + "\n");
    frames += EncodeFrame(OP_TP_QUEUE_END, "");
    m_server.SendBytes(frames);
    Sync();
    EXPECT_EQ(Waiting()->count(), kMaxWaitingListRows);
    EXPECT_EQ(Waiting()->currentText(), "m0");
    EXPECT_EQ(Caption(), "Cancel Request");

    // Holding the token while the TextPad is closed does not survive its opening.
    Inbound(OP_TP_CLOSE, "");
    ASSERT_FALSE(Window());
    Inbound(OP_TP_CONTROLLER, "pat\n");
    EXPECT_EQ(Session().TextPad().m_inControl, 1);
    Inbound(OP_TP_OPEN, "");
    ASSERT_TRUE(Window());
    EXPECT_EQ(Session().TextPad().m_inControl, 0);
    EXPECT_EQ(Session().TextPad().m_inControlQueue, 0);
    EXPECT_TRUE(Field()->isReadOnly());
    EXPECT_EQ(Holder(), "No One is in Control");
    EXPECT_EQ(Caption(), "Request Control");
}

TEST_F(TextPad, ClosingAsksBothQuestionsInOrderAndTheEndOfAChatTellsNoOne) {
    const QString leave = "yesno: This will close the TextPad for everyone you are chatting "
                          "with. Do you want to continue?";
    const QString save = "yesno: The Textpad is closing. Would you like to save the TextPad?";
    StartWithTextPad();
    Window()->close();
    EXPECT_FALSE(Window()) << "an empty TextPad closes without a question";
    EXPECT_TRUE(m_prompter.shown.isEmpty());

    Button(Chat(), 1039)->click();
    Inbound(OP_TP_CHAR, CharPayload('x'));
    m_prompter.yesNo = {false};
    Window()->close();
    ASSERT_TRUE(Window()) << "No keeps it open";
    Key(Window(), Qt::Key_Escape);
    ASSERT_TRUE(Window()) << "Escape does not close it for everyone";
    EXPECT_TRUE(Window()->isVisible());
    m_prompter.yesNo = {true, false};
    Window()->close();
    EXPECT_FALSE(Window());
    EXPECT_EQ(m_prompter.shown, (QStringList{leave, leave, save}));
    Sync();
    EXPECT_EQ(SentTexts(OP_TP_CLOSE), (std::vector<std::string>{"", ""}));

    // From the server: only the save question, nothing sent.
    Button(Chat(), 1039)->click();
    Inbound(OP_TP_CHAR, CharPayload('x'));
    m_prompter.shown.clear();
    m_prompter.yesNo = {false};
    Inbound(OP_TP_CLOSE, "");
    EXPECT_FALSE(Window());
    EXPECT_EQ(m_prompter.shown, QStringList{save});

    // The end of the chat: the TextPad's question before the chat's.
    Button(Chat(), 1039)->click();
    Inbound(OP_TP_CHAR, CharPayload('x'));
    Inbound(OP_CHAT_TEXT, "kim\nhello\n");
    m_prompter.shown.clear();
    m_prompter.yesNo = {false, false};
    Inbound(OP_DISCONNECT, "");
    EXPECT_FALSE(Window());
    EXPECT_EQ(Session().TextPad().m_open, 0);
    EXPECT_EQ(m_prompter.shown,
              (QStringList{save, "yesno: The connection is closing. Would you like to save the "
                                 "chat?"}));
    EXPECT_EQ(SentTexts(OP_TP_CLOSE).size(), 2u) << "the end of a chat sends no OP_TP_CLOSE";
}

TEST_F(TextPad, ReceivedEditsReplayAtTheSelectionAndBadPositionsAreClamped) {
    StartWithTextPad();
    for (char c : {'a', '\n', 'b'})
        Inbound(OP_TP_CHAR, CharPayload(c));
    EXPECT_EQ(Text(), "a\nb");
    EXPECT_EQ(Field()->textCursor().position(), 3);

    Inbound(OP_TP_CARET, "0\n");
    Inbound(OP_TP_CHAR, CharPayload('\b'));
    EXPECT_EQ(Text(), "a\nb") << "a backspace at the start removes nothing";

    Inbound(OP_TP_CONTROLLER, "kim\n");
    Inbound(OP_TP_SELECTION, "1\n3\n");
    EXPECT_EQ(Field()->textCursor().selectionStart(), 1);
    EXPECT_EQ(Field()->textCursor().selectionEnd(), 3);
    EXPECT_EQ(Holder(), "kim is in control.");
    EXPECT_EQ(Session().TextPad().m_controllerName, "kim");
    Inbound(OP_TP_CHAR, CharPayload('X'));
    EXPECT_EQ(Text(), "aX");
    EXPECT_TRUE(Field()->document()->isUndoAvailable()) << "replacements are undoable";
    Inbound(OP_TP_SELECTION, "0\n1\n");
    Inbound(OP_TP_CHAR, CharPayload('\b'));
    EXPECT_EQ(Text(), "X") << "a backspace removes the selection";

    struct Case {
        std::uint8_t op;
        const char* payload;
        int start, end;
    };
    const Case cases[] = {
        {OP_TP_CARET, "999\n", 1, 1},
        {OP_TP_CARET, "-5\n", 0, 0},
        {OP_TP_SELECTION, "-3\n99\n", 0, 1},
        {OP_TP_SELECTION, "1\n", 0, 1},
        {OP_TP_CARET, "", 0, 1},
        {OP_TP_SELECTION, "2147483647\n0\n", 0, 1},
        {OP_TP_CARET, "-2147483648\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        Inbound(c.op, c.payload);
        EXPECT_EQ(Field()->textCursor().selectionStart(), c.start);
        EXPECT_EQ(Field()->textCursor().selectionEnd(), c.end);
    }
    for (const char* shortPayload : {"\x1b-A\n", "\x1b-A", "ab", ""})
        Inbound(OP_TP_CHAR, shortPayload);
    EXPECT_EQ(Text(), "X") << "a character frame without its character is ignored";

    // Characters of one turn go in together, with the same result as one by one.
    std::string run;
    for (char c : std::string("\r\nab\rc"))
        run += EncodeFrame(OP_TP_CHAR, CharPayload(c));
    m_server.SendBytes(EncodeFrame(OP_TP_CARET, "1\n") + run);
    Sync();
    EXPECT_EQ(Text(), "X\n\nab\nc") << "a carriage return then a line feed are two breaks";
    EXPECT_EQ(Field()->textCursor().position(), 7);

    m_prompter.defaultYesNo = false;
    Inbound(OP_TP_CLOSE, "");
    Inbound(OP_TP_CHAR, CharPayload('z'));
    Inbound(OP_TP_CARET, "0\n");
    Inbound(OP_TP_OPEN, "");
    EXPECT_EQ(Text(), "") << "frames for a closed TextPad are ignored";
}

TEST_F(TextPad, WholeTextsLoadAndEveryAnnouncedBodyLeavesTheConnection) {
    StartWithTextPad();
    std::string big;
    while (big.size() < (1u << 20))
        big += "line " + std::to_string(big.size()) + " \xe9\xe8\x80\t text\n";
    big.resize(1u << 20);
    const std::string line = TextPadContentsLine(big.size());
    m_server.SendBytes(
        EncodeFrame(OP_TP_CONTENTS, std::to_string(line.size() + big.size()) + "\n") + line + big);
    Sync();
    EXPECT_EQ(ToWire(Text()), big);
    EXPECT_FALSE(std::filesystem::exists(*StorePath("tp_stream_file")));

    struct Case {
        const char* what;
        std::string bytes;
        const char* text;
    };
    const std::string tooBig(static_cast<std::size_t>(kMaxTextPadBody) + 1, 'q');
    const Case cases[] = {
        {"no newline: no text", EncodeFrame(OP_TP_CONTENTS, "3\n") + "abc", ""},
        {"the inner length is not read", EncodeFrame(OP_TP_CONTENTS, "5\n") + "99\nhi", "hi"},
        {"negative: no body", EncodeFrame(OP_TP_CONTENTS, "-5\n"), "hi"},
        {"past the bound: drained, not loaded",
         EncodeFrame(OP_TP_CONTENTS, std::to_string(tooBig.size()) + "\n") + tooBig, "hi"},
        {"no size", EncodeFrame(OP_TP_CONTENTS, ""), "hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_server.SendBytes(c.bytes);
        Sync(); // answered only if the stream is still in step
        EXPECT_EQ(Text(), c.text);
    }

    // Closed: the body still leaves the connection.
    m_prompter.defaultYesNo = false;
    Inbound(OP_TP_CLOSE, "");
    m_server.SendBytes(EncodeFrame(OP_TP_CONTENTS, "10\n") + "8\nabcdefgh");
    Sync();
    Inbound(OP_TP_OPEN, "");
    Inbound(OP_TP_CHAR, CharPayload('k'));
    EXPECT_EQ(Text(), "k");

    // A body cut short by the server's close is not loaded, and nothing
    // hangs: the close then ends the chat (and its TextPad) and the login
    // (with no login kept for this run, so no reconnection follows).
    Session().ForgetLogin();
    const std::string kept = m_dir.Path() + "/at-close.txp";
    m_prompter.yesNo = {true};
    m_prompter.saveFiles = {QString::fromStdString(kept)};
    m_server.SendBytes(EncodeFrame(OP_TP_CONTENTS, "100\n") + "20\nonly part");
    m_server.CloseClient();
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
    EXPECT_FALSE(Window());
    EXPECT_EQ(ReadFileBytes(kept), "k") << "the closing question saves the text before the cut";
    EXPECT_EQ(m_prompter.Warnings().last(), "The connection to the class server was closed.");
    EXPECT_FALSE(Session().QuitRequested());
}

// A whole text is a fresh start: the caret at its start with the first line
// in view, no undo back to the old text, nothing modified. Received
// characters reach the field by themselves, with no one reading the text,
// and Windows-1252 bytes decode in a run as they do one by one.
TEST_F(TextPad, AWholeTextStartsAtTheTopAndReceivedCharactersAppearByThemselves) {
    StartWithTextPad();
    auto contents = [](const std::string& text) {
        const std::string line = TextPadContentsLine(text.size());
        return EncodeFrame(OP_TP_CONTENTS, std::to_string(line.size() + text.size()) + "\n") +
               line + text;
    };
    std::string first, second;
    for (int i = 0; i < 400; ++i) {
        first += "first " + std::to_string(i) + "\n";
        second += "second " + std::to_string(i) + "\n";
    }
    m_server.SendBytes(contents(first));
    Sync();
    ASSERT_EQ(ToWire(Text()), first);
    Inbound(OP_TP_CARET, std::to_string(first.size()) + "\n");
    Inbound(OP_TP_CHAR, CharPayload('z'));
    ASSERT_EQ(ToWire(Text()), first + "z");
    Field()->ensureCursorVisible();
    ASSERT_GT(Field()->verticalScrollBar()->value(), 0);
    ASSERT_TRUE(Field()->document()->isUndoAvailable());

    m_server.SendBytes(contents(second));
    Sync();
    EXPECT_EQ(ToWire(Text()), second);
    EXPECT_EQ(Field()->textCursor().position(), 0);
    EXPECT_FALSE(Field()->textCursor().hasSelection());
    EXPECT_EQ(Field()->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(Field()->document()->isUndoAvailable());
    EXPECT_FALSE(Field()->document()->isModified());

    std::string run;
    for (char c : std::string("\x80\xe9\x9f\n"))
        run += EncodeFrame(OP_TP_CHAR, CharPayload(c));
    m_server.SendBytes(run);
    const QString want = QString::fromUtf8("\u20ac\u00e9\u0178\n") + FromWire(second);
    // The fixture's field is the window's control: looking at it puts nothing in.
    EXPECT_TRUE(waitFor([&] { return Field()->toPlainText() == want; }));
    EXPECT_EQ(Field()->textCursor().position(), 4);
}

TEST_F(TextPad, OnlyTheHolderEditsAndEveryKeyOfTheFilterIsSent) {
    StartWithTextPad();
    Inbound(OP_TP_CHAR, CharPayload('q'));
    Inbound(OP_TP_CARET, "1\n");
    m_start = m_server.Frames().size();
    Type("a\n");
    Key(Field(), Qt::Key_Tab, "\t");
    Click();
    Key(Field(), Qt::Key_Left);
    EXPECT_EQ(Text(), "q");
    EXPECT_EQ(Field()->textCursor().position(), 1) << "a click changes nothing";
    Sync();
    EXPECT_TRUE(Sent().empty());

    Inbound(OP_TP_CONTROLLER, "pat\n");
    m_start = m_server.Frames().size();
    Type("a\nb");
    EXPECT_EQ(Text(), "qa\nb");
    Sync();
    EXPECT_EQ(SentTexts(OP_TP_CHAR),
              (std::vector<std::string>{CharPayload('a'), CharPayload('\n'), CharPayload('b')}));
    EXPECT_EQ(SentTexts(OP_TP_CARET), std::vector<std::string>{"1\n"})
        << "where the others' caret is was not known";

    m_start = m_server.Frames().size();
    Key(Field(), Qt::Key_Tab, "\t");
    Key(Field(), Qt::Key_Left);
    Key(Field(), Qt::Key_Left, QString(), Qt::ShiftModifier);
    Click();
    Type(QString(QChar(0x03A9))); // no Windows-1252 byte: not inserted
    EXPECT_EQ(Text(), "qa\nb\t");
    Sync();
    std::vector<WireMessage> sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].text, CharPayload('\t'));
    EXPECT_EQ(sent[1].opcode, OP_TP_CARET);
    EXPECT_EQ(sent[1].text, "4\n");
    EXPECT_EQ(sent[2].opcode, OP_TP_SELECTION);
    EXPECT_EQ(sent[2].text, "3\n4\n");
    EXPECT_EQ(sent[3].opcode, OP_TP_CARET);
    EXPECT_EQ(sent[3].text, "0\n");

    // Delete at the start: the others select the character and backspace it.
    m_start = m_server.Frames().size();
    Key(Field(), Qt::Key_Delete);
    EXPECT_EQ(Text(), "a\nb\t");
    Sync();
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].opcode, OP_TP_SELECTION);
    EXPECT_EQ(sent[0].text, "0\n1\n");
    EXPECT_EQ(sent[1].text, CharPayload('\b'));

    // A late frame of the previous holder reached every copy: it is not sent
    // again, and the next edit first puts the others' caret in place.
    m_start = m_server.Frames().size();
    Inbound(OP_TP_CARET, "0\n");
    Inbound(OP_TP_CHAR, CharPayload('z'));
    EXPECT_EQ(Text(), "za\nb\t");
    Sync();
    EXPECT_TRUE(Sent().empty());
    Type("y");
    Sync();
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].opcode, OP_TP_CARET);
    EXPECT_EQ(sent[0].text, "1\n");
    EXPECT_EQ(sent[1].text, CharPayload('y'));
}

TEST_F(TextPad, OpeningAFileSendsItWholeAndOnlyTheHolderMayOpen) {
    StartWithTextPad();
    Action(Window(), 32776)->trigger();
    EXPECT_EQ(m_prompter.shown, QStringList{"info: You must be in control to open a Textpad"});
    Inbound(OP_TP_CONTROLLER, "pat\n");
    const std::size_t startBytes = m_server.Received().size();

    WriteFileBytes("note.txp", "hello");
    m_prompter.shown.clear();
    m_prompter.openFiles = {QString::fromStdString(m_dir.Path() + "/note.txp")};
    Action(Window(), 32776)->trigger();
    EXPECT_EQ(m_prompter.shown, QStringList{"open: Textpad Files (*.txp);;Text Files (*.txt)"});
    const std::string expected =
        EncodeFrame(OP_TP_OPEN, "") + EncodeFrame(OP_TP_CONTENTS, "7\n") + "5\nhello";
    ASSERT_TRUE(
        waitFor([&] { return m_server.Received().size() >= startBytes + expected.size(); }));
    EXPECT_EQ(m_server.Received().substr(startBytes), expected);
    EXPECT_EQ(Text(), "hello");
    EXPECT_TRUE(Session().m_tempFiles.Contains("note.txp"));

    struct Case {
        const char* what;
        const char* file;
        std::string bytes;
        std::vector<bool> answers;
        QStringList shown;
        std::string sentText; // the text after the body's length line; "-" for nothing sent
    };
    const QString erase = "yesno: This will erase any existing Textpad text. Continue?";
    const QString open = "open: Textpad Files (*.txp);;Text Files (*.txt)";
    const QString refused = "warning: Could not convert the file to the Textpad format. Make "
                            "sure it is of type '.txt' or 'txp'.";
    const Case cases[] = {
        {"erase refused", "a.txp", "abc", {false}, {erase}, "-"},
        {"capital extension", "NOTES.TXT", "abc", {true}, {erase, open, refused}, "-"},
        {"other extension", "pic.bmp", "BM", {true}, {erase, open, refused}, "-"},
        {"CR LF text", "crlf.txt", "one\r\ntwo\r\n", {true}, {erase, open}, "one\ntwo\n"},
        {"bytes valid in no encoding",
         "odd.txp",
         "\x81\xff\xfe\x80\x9d\xc3",
         {true},
         {erase, open},
         "\x81\xff\xfe\x80\x9d\xc3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(c.file, c.bytes);
        m_prompter.shown.clear();
        m_prompter.yesNo = std::deque<bool>(c.answers.begin(), c.answers.end());
        m_prompter.openFiles = {QString::fromStdString(m_dir.Path() + "/" + c.file)};
        const std::size_t before = m_server.Received().size();
        const QString textBefore = Text();
        Action(Window(), 32776)->trigger();
        EXPECT_EQ(m_prompter.shown, c.shown);
        if (c.sentText == "-") {
            SyncBytes();
            EXPECT_EQ(Text(), textBefore);
            continue;
        }
        const std::string line = TextPadContentsLine(c.sentText.size());
        const std::string want =
            EncodeFrame(OP_TP_OPEN, "") +
            EncodeFrame(OP_TP_CONTENTS, std::to_string(line.size() + c.sentText.size()) + "\n") +
            line + c.sentText;
        ASSERT_TRUE(waitFor([&] { return m_server.Received().size() >= before + want.size(); }));
        EXPECT_EQ(m_server.Received().substr(before), want);
        EXPECT_EQ(ToWire(Text()), c.sentText);
    }
}

TEST_F(TextPad, SavingFollowsTheChosenFilterAndAnEmptyTextWritesNothing) {
    StartWithTextPad();
    Session().SetTitle("pat", "Physics");
    const QDate today = QDate::currentDate();
    const QString proposed =
        QString("save: Textpad_pat_%1-%2-%3").arg(today.month()).arg(today.day()).arg(today.year());
    std::filesystem::create_directory("My.Docs");
    const std::string dir = m_dir.Path();

    // An empty TextPad writes no file, even with a name chosen.
    m_prompter.saveFiles = {QString::fromStdString(dir + "/empty.txp")};
    Action(Window(), 32777)->trigger();
    EXPECT_EQ(m_prompter.shown, QStringList{proposed});
    EXPECT_FALSE(std::filesystem::exists(dir + "/empty.txp"));

    Inbound(OP_TP_CHAR, CharPayload('\xe9'));
    Inbound(OP_TP_CHAR, CharPayload('\n'));
    Inbound(OP_TP_CHAR, CharPayload('z'));
    struct Case {
        const char* chosen;
        int entry; // what the dialog reports; -1: it cannot tell
        const char* written;
    };
    const Case cases[] = {
        {"pad.old", 0, "pad.txp"},      {"My.Docs/pad", 0, "My.Docs/pad.txp"},
        {"notes.md", 1, "notes.txt"},   {"raw.bin", 2, "raw.bin"},
        {"guess.txt", -1, "guess.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        m_prompter.saveFiles = {QString::fromStdString(dir + "/" + c.chosen)};
        if (c.entry >= 0)
            m_prompter.saveFilterEntries = {c.entry};
        Action(Window(), 32777)->trigger();
        EXPECT_EQ(ReadFileBytes(dir + "/" + c.written), "\xe9\nz");
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/pad.old"));

    // The others close the TextPad while the save dialog is up: the text is
    // still written.
    m_prompter.saveFiles = {QString::fromStdString(dir + "/late.txp")};
    m_prompter.onShow = [&](const QString& entry) {
        if (entry.startsWith("save: "))
            Session().TextPad().CloseTextPad(false);
    };
    m_prompter.defaultYesNo = false;
    Action(Window(), 32777)->trigger();
    m_prompter.onShow = nullptr;
    EXPECT_FALSE(Window());
    EXPECT_EQ(ReadFileBytes(dir + "/late.txp"), "\xe9\nz");
}

TEST_F(TextPad, TheControlsFollowTheWindowsSize) {
    StartWithTextPad();
    const int ids[] = {1042, 1046, 1043, 1044, 1041};
    std::map<int, QRect> before;
    for (int id : ids)
        before[id] = qobject_cast<QWidget*>(findControl(Window(), id))->geometry();
    Window()->resize(Window()->width() + 40, Window()->height() + 25);
    QApplication::processEvents();
    auto now = [&](int id) {
        return qobject_cast<QWidget*>(findControl(Window(), id))->geometry();
    };
    EXPECT_EQ(now(1042), before[1042].translated(40, 0));
    EXPECT_EQ(now(1046), before[1046].translated(40, 0));
    EXPECT_EQ(now(1043), before[1043].adjusted(0, 0, 40, 0));
    EXPECT_EQ(now(1044), before[1044].adjusted(0, 0, 40, 0));
    EXPECT_EQ(now(1041), before[1041].adjusted(0, 0, 40, 25));
    EXPECT_EQ(now(1042).right(), Window()->width() - 12) << "11 pixels from the right edge";
    EXPECT_EQ(now(1046).right(), now(1042).left() - 4) << "3 pixels between the buttons";
}

// Opening a file never replaces a store file that another window still
// needs: a draft's attachment of the same name keeps its bytes, and the
// TextPad's own copy goes under a name of its own.
TEST_F(TextPad, OpeningAFileLeavesADraftsAttachmentOfTheSameNameAlone) {
    StartHolding();
    std::filesystem::create_directory("draft");
    std::filesystem::create_directory("pad");
    WriteFileBytes("draft/notes.txt", "the draft's attachment");
    WriteFileBytes("pad/notes.txt", "the pad's text");
    ASSERT_TRUE(Session().Messages().BeginCompose());
    m_prompter.openFiles = {QString::fromStdString(m_dir.Path() + "/draft/notes.txt")};
    Button(m_app->ComposeDialog().Window(), 5)->click();
    ASSERT_EQ(ReadFileBytes(*StorePath("notes.txt")), "the draft's attachment");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        m_prompter.openFiles = {QString::fromStdString(m_dir.Path() + "/pad/notes.txt")};
        Action(Window(), 32776)->trigger();
        EXPECT_EQ(Text(), "the pad's text");
        EXPECT_EQ(ReadFileBytes(*StorePath("notes.txt")), "the draft's attachment");
    }
    EXPECT_TRUE(Session().m_tempFiles.Contains("notes(2).txt"));
    EXPECT_TRUE(Session().m_tempFiles.Contains("notes(3).txt"))
        << "the first copy is not replaced either";
}

// The largest file the holder may open reaches everyone: the body's bound
// makes room for its length line.
TEST_F(TextPad, TheLargestTextsTheHolderMayOpenAreTakenByTheOthers) {
    StartWithTextPad();
    auto lines = [](std::size_t size) {
        std::string line80;
        for (int i = 0; i < 79; ++i)
            line80 += static_cast<char>('a' + i % 26);
        line80 += '\n';
        std::string text;
        text.reserve(size + line80.size());
        while (text.size() < size)
            text += line80;
        text.resize(size);
        text.back() = 'z';
        return text;
    };
    for (std::size_t size : {std::size_t{16777207}, std::size_t{16777208}, std::size_t{16777216}}) {
        SCOPED_TRACE(size);
        const std::string text = lines(size);
        const std::string line = TextPadContentsLine(text.size());
        m_server.SendBytes(EncodeFrame(OP_TP_CONTENTS,
                                       std::to_string(line.size() + text.size()) + "\n") +
                           line + text);
        Sync();
        EXPECT_EQ(Pad().Text().size(), static_cast<qsizetype>(size));
        EXPECT_TRUE(ToWire(Pad().Text()) == text);
    }

    // The holder's side of the same bound: 16 MiB go out, one byte more is refused.
    Inbound(OP_TP_CONTROLLER, "pat\n");
    for (std::size_t size : {std::size_t{16777216}, std::size_t{16777217}}) {
        SCOPED_TRACE(size);
        const std::string file = "big" + std::to_string(size) + ".txp";
        WriteFileBytes(file, lines(size));
        m_prompter.shown.clear();
        m_prompter.openFiles = {QString::fromStdString(m_dir.Path() + "/" + file)};
        const std::size_t before = m_server.Received().size();
        Action(Window(), 32776)->trigger();
        SyncBytes();
        const bool sent = m_server.Received().size() > before + size;
        EXPECT_EQ(sent, size == 16777216u);
        EXPECT_EQ(m_prompter.Entries("warning: ").isEmpty(), size == 16777216u);
    }
}

// Pressing "TextPad" again empties everyone's text: a text that holds
// something is only emptied after a Yes, and No sends nothing.
TEST_F(TextPad, RestartingATextPadThatHoldsTextAsksFirst) {
    const QString erase = "yesno: This will erase any existing Textpad text. Continue?";
    StartWithTextPad();
    Inbound(OP_TP_CHAR, CharPayload('x'));
    m_prompter.yesNo = {false};
    Button(Chat(), 1039)->click();
    EXPECT_EQ(m_prompter.shown, QStringList{erase});
    EXPECT_EQ(Text(), "x");
    Sync();
    EXPECT_EQ(SentTexts(OP_TP_OPEN).size(), 1u) << "No sends nothing";

    m_prompter.yesNo = {true};
    Button(Chat(), 1039)->click();
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(m_prompter.shown, (QStringList{erase, erase}));
    Sync();
    EXPECT_EQ(SentTexts(OP_TP_OPEN).size(), 2u);

    // An empty text restarts without a question.
    m_prompter.shown.clear();
    Button(Chat(), 1039)->click();
    EXPECT_TRUE(m_prompter.shown.isEmpty());
    Sync();
    EXPECT_EQ(SentTexts(OP_TP_OPEN).size(), 3u);
}

// The text saved is the one the closing question was about, whatever
// arrives while the question is up; a TextPad the others reopen meanwhile
// stays open here, in step with everyone else's.
TEST_F(TextPad, YesToTheClosingSaveQuestionSavesTheTextAsItWasAndStaysInStep) {
    const QString save = "yesno: The Textpad is closing. Would you like to save the TextPad?";
    StartWithTextPad();
    for (char c : {'k', 'e', 'e', 'p'})
        Inbound(OP_TP_CHAR, CharPayload(c));
    const std::string target = m_dir.Path() + "/kept.txp";
    m_prompter.saveFiles = {QString::fromStdString(target)};
    m_prompter.yesNo = {true, true};
    m_prompter.onShow = [&](const QString& entry) {
        if (entry != save)
            return;
        // Someone opens the TextPad again and types while the question is up.
        m_server.SendFrame(OP_TP_OPEN, "");
        m_server.SendFrame(OP_TP_CHAR, CharPayload('n'));
        waitFor([&] { return Window() && Pad().Text() == "n"; }, 3000);
    };
    Window()->close();
    m_prompter.onShow = nullptr;
    EXPECT_EQ(ReadFileBytes(target), "keep");
    Sync();
    ASSERT_TRUE(Window()) << "the TextPad the others reopened is open here too";
    EXPECT_EQ(Session().TextPad().m_open, 1);
    Inbound(OP_TP_CHAR, CharPayload('o'));
    EXPECT_EQ(Text(), "no");
    EXPECT_EQ(SentTexts(OP_TP_CLOSE).size(), 1u);
}

// A holder who sends one long line character by character cannot freeze the
// others: 1 Mi characters without a blank arrive, the keepalive behind them
// is answered, and the text is whole. Laying the line out again per insertion
// took minutes for this many; a second or two here, several under the
// sanitizers on a busy machine, so the wait allows 60 s.
TEST_F(TextPad, ALongLineOfReceivedCharactersArrivesWithoutAFreeze) {
    StartWithTextPad();
    std::string frames;
    std::string want;
    for (int i = 0; i < (1 << 20); ++i) {
        const char c = static_cast<char>('a' + i % 26);
        want += c;
        frames += EncodeFrame(OP_TP_CHAR, CharPayload(c));
    }
    m_server.SendBytes(frames);
    Sync(60000);
    EXPECT_TRUE(ToWire(Text()) == want);
    // Backspaces around where the field cut the line keep the copy exact.
    for (int at : {40000, kTextPadPieceChars + 1, kTextPadPieceChars, kTextPadPieceChars - 1}) {
        Inbound(OP_TP_CARET, std::to_string(at) + "\n");
        Inbound(OP_TP_CHAR, CharPayload('\b'));
        want.erase(static_cast<std::size_t>(at) - 1, 1);
        EXPECT_TRUE(ToWire(Text()) == want) << at;
    }
    EXPECT_EQ(Field()->textCursor().position(), Field()->textCursor().anchor());
}

// A whole text of a few MiB goes into the field over several turns of the
// event loop: the frames behind it are handled meanwhile, in order, and the
// edits among them wait until the text is whole. The holder who types right
// after opening such a file sends that one character, at its place.
TEST_F(TextPad, ALargeWholeTextGoesInWhileTheFramesBehindItAreHandledInOrder) {
    StartWithTextPad();
    // Lines of 80 characters with letters beyond ASCII, and one line of
    // 40,000 characters without a blank that the field holds as pieces.
    std::string text;
    for (int i = 0; text.size() < (4u << 20); ++i) {
        std::string l = "line " + std::to_string(i) + " \xe9\xe8\x80\t";
        l.resize(79, static_cast<char>('a' + i % 26));
        text += l + "\n";
        if (i == 20000)
            text += std::string(40000, 'w') + "\n";
    }
    auto contents = [](const std::string& t) {
        const std::string line = TextPadContentsLine(t.size());
        return EncodeFrame(OP_TP_CONTENTS, std::to_string(line.size() + t.size()) + "\n") + line +
               t;
    };
    const std::size_t nearEnd = text.size() - 3;
    std::string edited = text;
    edited.insert(nearEnd, "Q");
    struct Case {
        const char* what;
        std::string behind;
        std::string want;
    };
    const Case cases[] = {
        // Put in against part of the text, the caret would be clamped short of its place.
        {"a caret and a character",
         EncodeFrame(OP_TP_CARET, std::to_string(nearEnd) + "\n") +
             EncodeFrame(OP_TP_CHAR, CharPayload('Q')),
         edited},
        {"a new start", EncodeFrame(OP_TP_OPEN, "") + EncodeFrame(OP_TP_CHAR, CharPayload('k')), "k"},
        {"another whole text", contents("short\n"), "short\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString line = QStringLiteral("hello %1").arg(c.what);
        m_server.SendBytes(contents(text) + c.behind +
                           EncodeFrame(OP_CHAT_TEXT, "kim\n" + line.toStdString() + "\n"));
        Sync(); // the keepalive behind them all is answered
        EXPECT_TRUE(TranscriptText().contains(line));
        ASSERT_TRUE(waitFor([&] { return !Pad().Loading(); }));
        EXPECT_TRUE(ToWire(Text()) == c.want);
    }

    Inbound(OP_TP_CONTROLLER, "pat\n");
    WriteFileBytes("big.txp", text);
    m_prompter.openFiles = {QString::fromStdString(m_dir.Path() + "/big.txp")};
    const std::size_t before = m_server.Received().size();
    Action(Window(), 32776)->trigger();
    ASSERT_TRUE(Pad().Loading());
    Type("Q");
    SyncBytes();
    const std::string sent = m_server.Received().substr(before);
    const std::string head = EncodeFrame(OP_TP_OPEN, "") + contents(text);
    ASSERT_GE(sent.size(), head.size());
    EXPECT_TRUE(sent.compare(0, head.size(), head) == 0);
    EXPECT_EQ(sent.substr(head.size()),
              EncodeFrame(OP_TP_CARET, "0\n") + EncodeFrame(OP_TP_CHAR, CharPayload('Q')) +
                  EncodeFrame(OP_PING, "pat\n"));
    EXPECT_TRUE(ToWire(Text()) == "Q" + text);
}
