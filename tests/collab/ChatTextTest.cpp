// Chat lines: the input's Enter filter, one frame per line and frames that
// fit the receivers' limit, received lines, the arrival notification, the
// transcript's scrolling and Save Chat.
#include "collab/ChatFixture.h"
#include "textpad/TextPad.h"

#include "app/WireCheck.h"

#include "collab/ChatLog.h"
#include "collab/Transcript.h"
#include "messages/MessagesPage.h"
#include "net/WireText.h"
#include "store/TempStore.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSoundEffect>
#include <QTextBlock>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

namespace {
// Delivers a press and its release straight to the widget, whether or not it has the focus;
// sendEvent returns once the widget and its event filters have handled the event. Return and Enter
// carry "\r" as their text, as a real key would, so a filter that lets one through would leave a
// line break in the input.
void PressKey(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QString text =
        key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r") : QString();
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}
} // namespace

class ChatText : public ChatTest {
protected:
    // The player hook is global and this recorder captures the fixture, so TearDown has to clear
    // it before the fixture is destroyed.
    void SetUp() override {
        g_notificationPlayer = [this](const QString& path) { m_notified << path; };
    }
    void TearDown() override { g_notificationPlayer = nullptr; }
    // Makes the main window the active one, so focus moves as a user's would.
    void Activate() {
        Main()->activateWindow();
        // A fatal assertion inside a helper leaves the helper alone; the calling test carries on
        // after the failure is recorded.
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == Main(); }));
    }
    void Focus(QWidget* w) {
        w->setFocus();
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == w; }));
    }

    // One entry per notification, in order: the absolute path of the sound file, or an empty
    // string when the file is missing and the beep is used.
    QStringList m_notified;
};

TEST_F(ChatText, EnterSendsTheInputAndShowsItInTheTranscript) {
    StartInChat();
    QPlainTextEdit* input = Chat()->Input();
    input->insertPlainText("hello");
    PressKey(input, Qt::Key_Return);
    EXPECT_TRUE(input->toPlainText().isEmpty()) << "no line break is left behind";
    Sync();
    EXPECT_EQ(SentTexts(OP_CHAT_TEXT), std::vector<std::string>{"pat\nhello\n"});
    EXPECT_EQ(TranscriptText(), "pat: hello\n");

    // An empty input sends an empty text; keypad Enter sends too.
    PressKey(input, Qt::Key_Return);
    input->insertPlainText("pad");
    PressKey(input, Qt::Key_Enter, Qt::KeypadModifier);
    Sync();
    EXPECT_EQ(SentTexts(OP_CHAT_TEXT),
              (std::vector<std::string>{"pat\nhello\n", "pat\n\n", "pat\npad\n"}));

    // Shift+Enter and Ctrl+Enter start a new line; a line break cannot travel
    // inside a chat line, so Enter sends each line as a line of its own.
    input->insertPlainText("one");
    PressKey(input, Qt::Key_Return, Qt::ShiftModifier);
    input->insertPlainText("two");
    PressKey(input, Qt::Key_Return, Qt::ControlModifier);
    input->insertPlainText("three");
    EXPECT_EQ(input->toPlainText(), "one\ntwo\nthree");
    Sync();
    EXPECT_EQ(SentTexts(OP_CHAT_TEXT).size(), 3u) << "nothing sent before Enter";
    PressKey(input, Qt::Key_Return);
    Sync();
    EXPECT_EQ(SentTexts(OP_CHAT_TEXT),
              (std::vector<std::string>{"pat\nhello\n", "pat\n\n", "pat\npad\n", "pat\none\n",
                                        "pat\ntwo\n", "pat\nthree\n"}));
    EXPECT_EQ(TranscriptText(), "pat: hello\npat: \npat: pad\npat: one\npat: two\npat: three\n");
    EXPECT_TRUE(input->toPlainText().isEmpty());
}

TEST_F(ChatText, OtherKeysReachTheInputWhichHoldsAtMost4096Characters) {
    StartInChat();
    QPlainTextEdit* input = Chat()->Input();
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(input, &a);
    EXPECT_EQ(input->toPlainText(), "a");
    // The excess is cut rather than the whole insertion refused: "a" stays in front and x's fill
    // what is left of the limit.
    input->insertPlainText(QString(5000, 'x'));
    EXPECT_EQ(input->toPlainText().size(), kChatInputLimit);
    EXPECT_TRUE(input->toPlainText().startsWith("ax"));
    Sync();
    EXPECT_TRUE(Sent().empty());
}

// Every line goes as its own frame, cut so that no frame passes the 4096
// bytes a receiver accepts; the sender's transcript shows exactly the pieces.
TEST_F(ChatText, EachLineIsOneFrameAndEveryFrameFits) {
    const std::string name79(79, 'n');
    // Four bytes of a frame are neither name nor text: the line breaks after the two fields and
    // the two bytes EncodeFrame adds. With a limit of 4096 a three-letter name leaves 4096 - 4 - 3
    // = 4089 bytes of text, and a name of 79 leaves 4013.
    const std::size_t room3 = kMaxInboundFrame - 4 - 3;
    const std::size_t room79 = kMaxInboundFrame - 4 - 79;
    struct Case {
        const char* what;
        std::string user;
        QString input;
        std::vector<std::string> texts; // the text field of each frame, in order
    };
    // LF, CR LF, a lone CR and U+2029 all separate lines. A break at the very end starts no
    // further line, so "a\n\nb\n" gives three texts and "\n" gives one empty text. Overlong lines
    // are cut at the room computed above: 4096 characters under "pat" go as 4089 and 7, under the
    // long name as 4013 and 83.
    const Case cases[] = {
        {"pasted lines", "pat", "one\ntwo\r\nthree\rfour", {"one", "two", "three", "four"}},
        {"blank line kept, final break dropped", "pat", "a\n\nb\n", {"a", "", "b"}},
        {"only a break", "pat", "\n", {""}},
        {"paragraph separator", "pat", QString("x") + QChar(0x2029) + "y", {"x", "y"}},
        {"exactly full", "pat", QString(int(room3), 'f'), {std::string(room3, 'f')}},
        {"one byte over", "pat", QString(int(room3) + 1, 'g'), {std::string(room3, 'g'), "g"}},
        {"the input's limit",
         "pat",
         QString(kChatInputLimit, 'h'),
         {std::string(room3, 'h'), std::string(kChatInputLimit - room3, 'h')}},
        {"a long name leaves less room",
         name79,
         QString(kChatInputLimit, 'k'),
         {std::string(room79, 'k'), std::string(kChatInputLimit - room79, 'k')}},
        // (a character without a byte is refused, see ALineWithCharactersThatCannotTravel...)
        {"what others get: cp1252", "pat", QString::fromUtf8("5 \u20ac"), {"5 \x80"}},
    };
    StartInChat();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chat()->Transcript()->clear();
        // Moves the start mark so that Sent() returns the frames of this case alone.
        m_start = m_server.Frames().size();
        // The room for text depends on the sender's name, so the name is swapped for the send
        // itself and put back before anything else runs.
        Session().m_userName = c.user;
        Session().SendChatLine(c.input);
        Session().m_userName = "pat";
        Sync();
        auto sent = Sent();
        // Fatal, because the loop below uses the number of sent frames to index the expected
        // texts.
        ASSERT_EQ(sent.size(), c.texts.size());
        QString transcript;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].opcode, OP_CHAT_TEXT);
            EXPECT_EQ(sent[i].text, c.user + "\n" + c.texts[i] + "\n");
            // The limit applies to the encoded frame, not to its text, so the size is taken after
            // encoding.
            EXPECT_LE(EncodeFrame(sent[i].opcode, sent[i].text).size(), kMaxInboundFrame);
            // A receiver reads exactly this line back out of the frame.
            FieldReader fields(sent[i].text);
            fields.ReadField();
            EXPECT_EQ(std::string(fields.ReadField().value_or("")), c.texts[i]);
            // Built from the wire bytes turned back into text, so the sender has to see one
            // transcript line per piece, split where the frames are split.
            transcript += FromWire(c.user) + ": " + FromWire(c.texts[i]) + "\n";
        }
        EXPECT_EQ(TranscriptText(), transcript);
    }
}

TEST_F(ChatText, ReceivedLinesAreAppendedInAnyState) {
    struct Case {
        const char* frame;
        const char* line;
    };
    // Missing fields read as empty and fields after the second are ignored, so a short or overlong
    // frame still gives one line. The byte 0x80 is the euro sign in cp1252.
    const Case cases[] = {
        {"kim\nhi there\n", "kim: hi there\n"},
        {"kim\n", "kim: \n"}, // no text field
        {"", ": \n"},         // no fields at all
        {"lee\nx\nextra\n", "lee: x\n"},
        {"ann\n\x80uro\n", "ann: \u20acuro\n"},
    };
    // Logged in but with no chat started: the lines must be appended all the same.
    StartLoggedIn();
    QString expected;
    for (const Case& c : cases) {
        m_server.SendFrame(OP_CHAT_TEXT, c.frame);
        // The transcript is not cleared between cases, so the expected text grows along with it.
        expected += QString::fromUtf8(c.line);
    }
    Sync();
    EXPECT_EQ(TranscriptText(), expected);
    EXPECT_TRUE(m_prompter.shown.isEmpty());
}

TEST_F(ChatText, ArrivingLinesDingOnlyWhenTheFocusIsElsewhere) {
    StartInChat();
    Activate();
    // The player looks for ding.wav in the current directory, so the shipped sound is copied there
    // first.
    WriteFileBytes("ding.wav", ReadFileBytes(std::string(VESTREL_SOURCE_DIR) + "/assets/ding.wav"));
    const QString ding = QFileInfo("ding.wav").absoluteFilePath();

    Focus(Chat()->Input());
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nwhile typing\n");
    Sync();
    Chat()->Input()->insertPlainText("mine");
    PressKey(Chat()->Input(), Qt::Key_Return);
    // Focus on another control of the chat page counts as being in the chat, just as focus in the
    // input does.
    Focus(Button(Chat(), 1038));
    m_server.SendFrame(OP_CHAT_TEXT, "kim\non a chat button\n");
    Sync();
    EXPECT_TRUE(m_notified.isEmpty()) << m_notified.join("|").toStdString();

    // The main window stays active here; moving the focus to a control on another page is enough
    // to cause the sound.
    Main()->Tabs()->setCurrentIndex(TAB_MESSAGES);
    Focus(findControlAs<QWidget>(Main()->MessagesPage(), 1025));
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nelsewhere\n");
    Sync();
    EXPECT_EQ(m_notified, QStringList{ding});

    // Another window has the focus; without the file the system beep stands in.
    std::filesystem::remove("ding.wav");
    QWidget other;
    auto* field = new QLineEdit(&other);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &other; }));
    Focus(field);
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nother window\n");
    Sync();
    // The second notification carries an empty path, which is how the hook is told that there is
    // no file to play.
    EXPECT_EQ(m_notified, (QStringList{ding, QString()}));
}

TEST_F(ChatText, TheTranscriptFollowsItsLastLine) {
    StartInChat();
    QPlainTextEdit* transcript = Chat()->Transcript();
    // Lines are appended directly, without the network, until they overflow the view.
    for (int i = 0; i < 120; ++i)
        Session().AppendChatLine("kim", QString("line %1").arg(i));
    QScrollBar* bar = transcript->verticalScrollBar();
    // Fatal, since with nothing to scroll the checks below would pass without proving anything.
    ASSERT_GT(bar->maximum(), 0) << "the transcript must be taller than its view";
    const QRect view = transcript->viewport()->rect();
    // cursorRect() is in viewport coordinates, so comparing it with the viewport's rectangle tells
    // whether the line holding the text cursor, the last one, is visible.
    EXPECT_LE(transcript->cursorRect().bottom(), view.bottom());
    EXPECT_GE(transcript->cursorRect().top(), view.top());

    // Scrolled back by the user, a new line brings the end into view again.
    bar->setValue(0);
    Session().AppendChatLine("kim", "latest");
    EXPECT_GT(bar->value(), 0);
    EXPECT_LE(transcript->cursorRect().bottom(), view.bottom());
    EXPECT_TRUE(TranscriptText().endsWith("kim: latest\n"));
}

TEST(ChatLogName, MonthDayAndTwoDigitYearWithoutLeadingZeros) {
    struct Case {
        const char* user;
        QDate date;
        const char* name;
    };
    // The year is taken modulo 100 and not padded: 2000 gives 0, 2009 gives 9 and 1999 gives 99.
    // The last two cases would fail if the name were put in first and the date then filled in by
    // chained QString::arg calls, which would replace the markers inside the name.
    const Case cases[] = {
        {"ann", QDate(2000, 5, 1), "Chat_ann_5-1-0.txt"},
        {"pat", QDate(2026, 12, 18), "Chat_pat_12-18-26.txt"},
        {"bo", QDate(2009, 1, 9), "Chat_bo_1-9-9.txt"},
        {"cy", QDate(1999, 10, 31), "Chat_cy_10-31-99.txt"},
        // Markers in the name are the user's text, not places to fill in.
        {"a%2", QDate(2000, 5, 1), "Chat_a%2_5-1-0.txt"},
        {"%1%4%3", QDate(2009, 1, 9), "Chat_%1%4%3_1-9-9.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatLogName(c.user, c.date), c.name);
}

TEST_F(ChatText, SaveChatWritesExactlyTheTranscript) {
    StartInChat();
    Session().SetTitle("pat", "Physics");
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nhi\n");
    Sync();
    Session().SendChatLine(QString::fromUtf8("caf\u00e9"));
    const std::string path = m_dir.Path() + "/chat.txt";
    // Answers are queued before the action runs, because the dialog is replaced by the prompter
    // and takes its answer from here.
    m_prompter.saveFiles = {QString::fromStdString(path)};
    Main()->SaveChatAction()->trigger();
    const QDate today = QDate::currentDate();
    EXPECT_EQ(m_prompter.shown, QStringList{QString("save: Chat_pat_%1-%2-%3.txt")
                                                .arg(today.month())
                                                .arg(today.day())
                                                .arg(today.year() % 100)});
    // The file is UTF-8 whatever the wire uses: the accented letter, one byte in cp1252, is
    // written as the two bytes c3 a9.
    EXPECT_EQ(ReadFileBytes(path), "kim: hi\npat: caf\xc3\xa9\n");
    EXPECT_EQ(TranscriptText(), QString::fromUtf8("kim: hi\npat: caf\u00e9\n"));
}

TEST_F(ChatText, SaveChatWritesNothingWhenThereIsNothingToWriteOrNowhereToWriteIt) {
    struct Case {
        const char* what;
        const char* transcript;
        std::optional<QString> answer;
        const char* target;
        QStringList warnings;
    };
    // The system's reason comes beside the text.
    auto failed = [](int error) {
        return "The chat could not be saved to the file you selected. (" +
               QString::fromLocal8Bit(std::strerror(error)) + ")";
    };
    const Case cases[] = {
        {"empty transcript", "", QString("empty.txt"), "empty.txt", {}},
        {"cancelled", "kim: hi\n", std::nullopt, "", {}},
        {"cannot create",
         "kim: hi\n",
         QString("no-such-dir/chat.txt"),
         "no-such-dir/chat.txt",
         {failed(ENOENT)}},
        {"a folder", "kim: hi\n", QString("."), "", {failed(EISDIR)}},
    };
    StartInChat();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_prompter.shown.clear();
        Chat()->Transcript()->setPlainText(c.transcript);
        m_prompter.saveFiles = {c.answer};
        Session().SaveChat();
        EXPECT_EQ(m_prompter.Entries("save: ").size(), 1) << "the dialog is always shown";
        EXPECT_EQ(m_prompter.Warnings(), c.warnings);
        if (*c.target) {
            EXPECT_FALSE(std::filesystem::exists(c.target));
        }
        EXPECT_EQ(TranscriptText(), c.transcript) << "the transcript stays";
    }
}

// A local path has no 79-character bound: a folder deep in the home folder is fine.
TEST_F(ChatText, SaveChatWritesToAPathOf150Characters) {
    const std::string path = DeepPath(m_dir.Path(), 150, "chat.txt");
    // Guards the test itself: a shorter path would let it pass without trying a long one.
    ASSERT_GE(path.size(), 150u);
    StartInChat();
    Chat()->Transcript()->setPlainText("kim: hi\n");
    m_prompter.saveFiles = {QString::fromStdString(path)};
    Session().SaveChat();
    EXPECT_TRUE(m_prompter.Warnings().isEmpty());
    EXPECT_EQ(ReadFileBytes(path), "kim: hi\n");
}

// Without the test seam the page plays the file itself, and returns at once.
TEST_F(ChatText, TheRealPlayerLoadsDingWavWithoutWaiting) {
    StartInChat();
    // Undoes what SetUp installed, so the page's own player runs.
    g_notificationPlayer = nullptr;
    WriteFileBytes("ding.wav", ReadFileBytes(std::string(VESTREL_SOURCE_DIR) + "/assets/ding.wav"));
    QElapsedTimer timer;
    timer.start();
    Chat()->PlayNotification();
    // Loading and playing must go on in the background; a call that waited for the sound would
    // hold up the chat.
    EXPECT_LT(timer.elapsed(), 1000);
    auto* effect = Chat()->findChild<QSoundEffect*>();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->source(), QUrl::fromLocalFile(QFileInfo("ding.wav").absoluteFilePath()));
    std::filesystem::remove("ding.wav");
    Chat()->PlayNotification(); // the beep stands in
}

namespace {
// Builds a directory entry of eight fields, each ended by a line break. The name comes first and
// the group number seventh; in the test below, going from 4 to 0 means leaving the group. The
// others are filler.
std::string DirectoryMember(const std::string& name, int group) {
    return name + "\nf2\nf3\nRoom\nsubj\nIn group\n" + std::to_string(group) + "\nf8\n";
}
} // namespace

// The transcript shows, besides what people typed, what happened in the chat,
// each line with the local time it arrived; none of it goes on the wire, and
// Save Chat writes the plain chat lines unless the times are asked for.
TEST_F(ChatText, TheTranscriptShowsWhatHappenedWithTheTimeOfEachLine) {
    StartInChat("Group");
    m_server.SendFrame(OP_DIRECTORY_ADD, DirectoryMember("pat", 4));
    m_server.SendFrame(OP_DIRECTORY_ADD, DirectoryMember("kim", 4));
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nhello\n");
    // A shared address the browser cannot open is still shown, to copy.
    m_server.SendFrame(OP_SHOW_URL, "ftp://example.org/notes\n");
    m_server.SendBytes(EncodeFrame(OP_FILE, "12\n") + "hello world\n");
    // A sound kim sends: one GSM frame.
    m_server.SendBytes(EncodeFrame(OP_SOUND, "33\nkim_Sound0\n") + std::string(33, '\xd0'));
    m_server.SendFrame(OP_TP_OPEN, "");
    m_server.SendFrame(OP_TP_CLOSE, "");
    m_server.SendFrame(OP_WB_BLANK, "40\n30\n");
    m_server.SendFrame(OP_WB_CLOSE, "");
    m_server.SendFrame(OP_DIRECTORY_UPDATE, DirectoryMember("kim", 0));
    Sync();
    Session().SendChatLine("bye");
    Sync();
    const QString dash = QString::fromUtf8("\u2014 ");
    EXPECT_EQ(TranscriptText(), "kim: hello\n" + dash + "Shared address: ftp://example.org/notes\n" +
                                    dash + "A file arrived: 12 bytes, plain text document.  Save  "
                                           "Discard\n" +
                                    dash + "kim sent a sound.  Play again\n" + dash +
                                    "The TextPad was opened.\n" + dash +
                                    "The TextPad was closed.\n" + dash +
                                    "A whiteboard was opened.\n" + dash +
                                    "The whiteboard was closed.\n" + dash +
                                    "kim left the group.\npat: bye\n");
    int lines = 0;
    for (QTextBlock b = Chat()->Transcript()->document()->firstBlock(); b.isValid(); b = b.next()) {
        if (b.text().isEmpty())
            continue;
        ++lines;
        EXPECT_TRUE(CTranscript::TimeOf(b).isValid()) << b.text().toStdString();
    }
    EXPECT_EQ(lines, 10);
    EXPECT_TRUE(m_prompter.Warnings().contains("There was an error trying to open the URL."));
    // Only the chat line went out.
    std::vector<std::uint8_t> sent;
    for (const auto& f : Sent())
        sent.push_back(f.opcode);
    EXPECT_EQ(sent, std::vector<std::uint8_t>{OP_CHAT_TEXT});

    // Save Chat: the plain chat lines, then with the times once the setting is on.
    const std::string plain = m_dir.Path() + "/plain.txt";
    const std::string timed = m_dir.Path() + "/timed.txt";
    m_prompter.saveFiles = {QString::fromStdString(plain), QString::fromStdString(timed)};
    Main()->SaveChatAction()->trigger();
    EXPECT_EQ(ReadFileBytes(plain), "kim: hello\npat: bye\n");
    auto* withTimes = qobject_cast<QAction*>(findControl(Main(), 32775));
    ASSERT_NE(withTimes, nullptr);
    withTimes->trigger();
    Main()->SaveChatAction()->trigger();
    // With the times, the event lines too, marked as in the transcript; their
    // actions (Save, Discard, Play again) mean nothing in a file.
    QString saved = QString::fromStdString(ReadFileBytes(timed));
    saved.replace(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "),
                                     QRegularExpression::MultilineOption),
                  QStringLiteral("[t] "));
    EXPECT_EQ(saved.toStdString(),
              ("[t] kim: hello\n[t] " + dash + "Shared address: ftp://example.org/notes\n[t] " +
               dash + "A file arrived: 12 bytes, plain text document.\n[t] " + dash +
               "kim sent a sound.\n[t] " + dash + "The TextPad was opened.\n[t] " + dash +
               "The TextPad was closed.\n[t] " + dash + "A whiteboard was opened.\n[t] " + dash +
               "The whiteboard was closed.\n[t] " + dash + "kim left the group.\n[t] pat: bye\n")
                  .toStdString());
    withTimes->trigger();
}

// A chat of event lines only (an address shared, nothing said) is worth
// keeping when the times are saved, and only then.
TEST_F(ChatText, AChatOfEventLinesIsOfferedForSavingOnlyWithTheTimes) {
    StartLoggedIn();
    for (bool times : {false, true}) {
        SCOPED_TRACE(times ? "with times" : "without");
        SetSaveChatWithTimes(times);
        Session().EnterChat("kim");
        m_server.SendFrame(OP_SHOW_URL, "ftp://example.org/notes\n");
        Sync();
        m_prompter.shown.clear();
        Session().EndChatLocally();
        EXPECT_EQ(m_prompter.Entries("yesno: ").size(), times ? 1 : 0)
            << m_prompter.shown.join("|").toStdString();
    }
    SetSaveChatWithTimes(false);
}

// In a chat with one member, event lines say who did it; in a group (see
// above) the frames do not say who.
TEST_F(ChatText, EventLinesSayWhoDidWhat) {
    StartInChat("kim");
    struct Case {
        const char* line;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"kim opened the TextPad.", [&] { m_server.SendFrame(OP_TP_OPEN, ""); }},
        {"kim closed the TextPad.", [&] { m_server.SendFrame(OP_TP_CLOSE, ""); }},
        {"You opened the TextPad.", [&] { Session().TextPad().OpenTextPad(true); }},
        {"You closed the TextPad.", [&] { Session().TextPad().CloseTextPad(true); }},
        {"kim opened a whiteboard.", [&] { m_server.SendFrame(OP_WB_BLANK, "40\n30\n"); }},
        {"kim closed the whiteboard.", [&] { m_server.SendFrame(OP_WB_CLOSE, ""); }},
    };
    const QString dash = QString::fromUtf8("\u2014 ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        c.act();
        Sync();
        const QStringList lines = TranscriptText().split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.back().toStdString(), (dash + c.line).toStdString());
    }
}

// Screen readers read each line with its time before it, as the margin shows
// it, and the caret and selection they are told of are offsets in that text.
TEST_F(ChatText, ScreenReadersHearEachLineWithItsTime) {
    StartInChat();
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nhello\n");
    m_server.SendBytes(EncodeFrame(OP_FILE, "12\n") + "hello world\n");
    Sync();
    CTranscript* transcript = Chat()->Transcript();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(transcript);
    ASSERT_TRUE(a);
    QAccessibleTextInterface* text = a->textInterface();
    ASSERT_TRUE(text);
    EXPECT_EQ(a->text(QAccessible::Name), "Transcript");
    EXPECT_TRUE(a->state().readOnly);
    const QTextBlock first = transcript->document()->firstBlock();
    const QTextBlock second = first.next();
    const QString line1 = CTranscript::TimeOf(first).toString("HH:mm:ss") + " kim: hello";
    const QString line2 = CTranscript::TimeOf(second).toString("HH:mm:ss") +
                          QString::fromUtf8(" \u2014 A file from kim arrived: 12 bytes, plain text "
                                            "document.  Save  Discard");
    ASSERT_EQ(line1.size(), 19);
    EXPECT_EQ(text->text(0, text->characterCount()).toStdString(),
              (line1 + "\n" + line2 + "\n").toStdString());

    // The caret at the start of the file's line sits right after its time;
    // the line read there begins with the time.
    transcript->setTextCursor(QTextCursor(second));
    EXPECT_EQ(text->cursorPosition(), 20 + 9);
    int start = 0;
    int end = 0;
    EXPECT_EQ(text->textAtOffset(29, QAccessible::LineBoundary, &start, &end).trimmed(), line2);
    EXPECT_EQ(start, 20);
    // A caret put inside a time lands at its line's start; a selection
    // (the Save action, as Tab selects it) reads as its own words.
    text->setCursorPosition(5);
    EXPECT_EQ(transcript->textCursor().position(), 0);
    QTextCursor save(transcript->document());
    const int at = second.position() + second.text().indexOf("Save");
    save.setPosition(at);
    save.setPosition(at + 4, QTextCursor::KeepAnchor);
    transcript->setTextCursor(save);
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(text->text(start, end), "Save");
    text->setSelection(0, 20, 20 + 8);
    EXPECT_EQ(transcript->textCursor().selectedText(), "") << "a time alone selects nothing";
    text->setSelection(0, 20 + 9, 20 + 10);
    EXPECT_EQ(transcript->textCursor().selectedText(), QString::fromUtf8("\u2014"));
}

TEST_F(ChatText, ALineWithCharactersThatCannotTravelIsMarkedAndKept) {
    StartInChat();
    auto* input = Chat()->Input();
    input->setFocus();
    const QString line = QString::fromUtf8("privet \u043f\u0440\u0438 ok");
    input->setPlainText(line);
    EXPECT_EQ(input->extraSelections().size(), 3) << "each such character is marked";
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(input, &enter);
    EXPECT_EQ(
        m_prompter.Warnings(),
        QStringList{QString::fromUtf8("The line contains characters that cannot be sent: "
                                      "\u043f (U+043F), \u0440 (U+0440), \u0438 (U+0438).\n\n") +
                    kWhyUnsendable});
    EXPECT_EQ(input->toPlainText(), line);
    EXPECT_TRUE(TranscriptText().isEmpty());
    Sync();
    EXPECT_TRUE(SentTexts(OP_CHAT_TEXT).empty());
    input->setPlainText("privet ok");
    EXPECT_TRUE(input->extraSelections().isEmpty());
    // A character that shows nothing is named by its code; one beyond the
    // basic plane is one character.
    m_prompter.shown.clear();
    input->setPlainText(QString::fromUtf8("a\u200bb \U0001F600"));
    QApplication::sendEvent(input, &enter);
    EXPECT_EQ(m_prompter.Warnings(),
              QStringList{QString::fromUtf8("The line contains characters that cannot be sent: "
                                            "U+200B, \U0001F600 (U+1F600).\n\n") +
                          kWhyUnsendable});
}
