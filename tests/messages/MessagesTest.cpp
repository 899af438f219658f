// Stored messages on the real windows against the fake server: the
// Messages tab, the Compose Message window and what Send puts on the wire,
// the Read Message window with its downloads, and Reply.
#include "collab/ChatFixture.h"
#include "textpad/TextPad.h"
#include "login/UsersPage.h"
#include "messages/ComposeDlg.h"
#include "messages/MessageFormat.h"
#include "messages/MessagesPage.h"
#include "messages/ReadMsgDlg.h"
#include "net/ServerLink.h"
#include "store/TempStore.h"
#include "whiteboard/Whiteboard.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <filesystem>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Fills a string with byte i set to (i * 31 + seed * 7 + 3) mod 256. As 31 is odd, a run of 256
// bytes holds each byte value once, newline and NUL included, so a transfer that treats the
// content as text would spoil it. The seed shifts the run: seed 0 starts 3, 34, 65, while seed 1
// starts with 10, a newline. Files made with different seeds therefore can't be mistaken for one
// another.
std::string Pattern(std::size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7 + 3) & 0xff);
    return s;
}

// Writes the current date as month/day/year without leading zeros, so the first of May 2000 would
// be 5/1/2000. SendHeader puts it in the fifth field, where the client writes the day of sending.
std::string Today() {
    QDate d = QDate::currentDate();
    return std::to_string(d.month()) + "/" + std::to_string(d.day()) + "/" +
           std::to_string(d.year());
}

// Puts a file straight into the store, with no dialog and no download. The name is used as given,
// so a sound needs its .au.gsm here although the lists show it without. The ASSERTs leave this
// helper only; the calling test runs on after a failure.
void PutStoreFile(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(CreateStoreFile(name));
    ASSERT_TRUE(AppendStoreFile(name, bytes.data(), bytes.size()));
}

// Returns the rows in the order the list shows them, so comparisons with it also check sorting. A
// null list gives an empty result instead of a crash.
QStringList Texts(QListWidget* list) {
    QStringList out;
    for (int i = 0; list && i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// One attachment as ReadReply writes it. The kind is the number used on the wire in both
// directions: 1 for a whiteboard, 2 for a sound, 3 for a file.
struct Attachment {
    std::string name;
    int kind;
    std::string bytes;
};

// A server's reply to OP_READ_MESSAGE: the frame, the length line, the body
// with its NUL and every attachment's header and bytes.
std::string ReadReply(const std::string& entry, const std::string& body,
                      const std::vector<Attachment>& attachments) {
    std::string out = EncodeFrame(OP_READ_MESSAGE, entry) + std::to_string(body.size() + 1) + "\n" +
                      body + std::string(1, '\0');
    // Nothing here writes how many attachments follow. The client learns that from the tag in the
    // entry's subject, whiteboards_sounds_files_, so S~0_1_2_ needs one sound and two files in the
    // list. A caller whose tag and list disagree gets a reply that is out of step.
    for (const Attachment& a : attachments)
        out += a.name + "\n" + std::to_string(a.kind) + "\n" + std::to_string(a.bytes.size()) +
               "\n" + a.bytes;
    return out;
}
} // namespace

// Fixture for the stored messages of a user pat, logged in to class cs101. Tests that exchange
// plain frames use Sync and SentTexts; those with raw bodies in the stream use Bytes and
// SyncBytes, because a body isn't framed and has to be compared as bytes.
class Messages : public ChatTest {
protected:
    // Logs in first, then sets the class and its members, which the compose window offers as
    // recipients.
    void SetUp() override {
        StartLoggedIn();
        Session().m_className = "cs101";
        // The names go in unsorted, and the window sorts them: row 0 is amy, 1 bob, 2 cat, 3 kim.
        // Tests select recipients by these row numbers, so another member here would shift them.
        for (const char* m : {"bob", "cat", "amy", "kim"})
            Session().m_classMembers.PushFront(m);
        // Taken after the login, so that Bytes() starts with what the test itself makes the client
        // send.
        m_bytesStart = m_server.Received().size();
    }
    // The server's record from m_bytesStart on. A test with an earlier send moves the mark to the
    // present size to see the next one alone; a mark beyond the record's end would make substr
    // throw.
    std::string Bytes() { return m_server.Received().substr(m_bytesStart); }
    // A keepalive answered after everything sent before it was handled; works
    // while raw bodies are in the byte stream.
    void SyncBytes() {
        // The last argument is the number of keepalive answers expected so far on this connection,
        // so it rises by one with each call. It counts over the whole record, not from
        // m_bytesStart: moving that mark must leave m_byteSyncs alone, and a ping sent by hand has
        // to be added to it.
        ASSERT_TRUE(PingUntilAnswered(m_server, "pat", 0, ++m_byteSyncs))
            << "the stream is out of step";
    }
    QListWidget* MessageList() { return Main()->MessagesPage()->MessageList(); }
    // Both windows belong to the application and outlast a single message; Exists() tells whether
    // one is open at the moment.
    CComposeDlg& Compose() { return m_app->ComposeDialog(); }
    CReadMsgDlg& Read() { return m_app->ReadDialog(); }
    // Finds a control by its number in the window open now. In the compose window 1054 is the
    // subject, 1050 the text, 1086 the recipients, and 1074, 1075 and 1076 list whiteboards,
    // sounds and files. Button 3 makes a whiteboard, 5 attaches a file, 8 removes the selected
    // file, 1052 sends and 2 cancels.
    template <typename T> T* InCompose(int id) { return findControlAs<T>(Compose().Window(), id); }
    // In the read window 1034 to 1038 are recipients, sender, subject, text and date, and 1077,
    // 1078 and 1079 list whiteboards, sounds and files. Button 4 replies, 1082 replies to all,
    // 1083 forwards, 1081 saves the selected file and 2 closes.
    template <typename T> T* InRead(int id) { return findControlAs<T>(Read().Window(), id); }
    // Opens the compose window with a subject, a body and recipients (rows of
    // the sorted list: amy, bob, cat, kim).
    void StartDraft(const QString& subject, const QString& body, std::initializer_list<int> rows) {
        // BeginCompose refuses while a draft is open, so a test that starts a second one has to
        // send or cancel the first.
        ASSERT_TRUE(Session().Messages().BeginCompose());
        InCompose<QLineEdit>(1054)->setText(subject);
        InCompose<QPlainTextEdit>(1050)->setPlainText(body);
        // Selecting rows 0 and 2 picks amy and cat. The sent header names them the other way
        // round, as "cat,amy", which is why that is SendHeader's default.
        for (int r : rows)
            InCompose<QListWidget>(1086)->item(r)->setSelected(true);
    }
    // Builds the frame the client should send: recipients, sender, tagged subject, class, date,
    // two zeros and the number of attachments. The total has to be the sum of the subject's three
    // counts: Hello~2_1_1_ goes with 4. The body and attachments follow the frame and are added by
    // the caller.
    std::string SendHeader(int total, const std::string& recipients = "cat,amy",
                           const std::string& subject = "Hello~0_0_0_") {
        return EncodeFrame(OP_SEND_MESSAGE, recipients + "\npat\n" + subject + "\ncs101\n" +
                                                Today() + "\n0\n0\n" + std::to_string(total) +
                                                "\n");
    }

    // Where in the server's record the bytes of interest to the test begin.
    std::size_t m_bytesStart = 0;
    // Keepalive answers already asked for on this connection; SyncBytes adds one before it waits.
    std::size_t m_byteSyncs = 0;
};

// ---- The list ----

TEST_F(Messages, TheListShowsRowsAndReadAndDeleteSendTheNumber) {
    // The list frame announces how many entries follow; that number becomes the top of the
    // progress bar, checked below as 3.
    m_server.SendFrame(OP_MESSAGE_LIST, "3\n");
    // A tagged subject supplies the three counts and loses its tag: Lab~1_0_2_ becomes Lab with 1,
    // 0 and 2, and the numbers 0, 0 and 3 at the entry's end aren't shown.
    m_server.SendFrame(OP_MESSAGE_ENTRY, "12\namy,bob\nkim\nLab~1_0_2_\nx\ny\n0\n0\n3\n");
    // Without a tag the last three numbers are the counts, so this row ends in 4, 5 and 6.
    m_server.SendFrame(OP_MESSAGE_ENTRY, "13\namy\nbob\nPlain\nx\ny\n4\n5\n6\n");
    // With 300 characters of recipients the row would pass 303 characters; it is cut to 255. The
    // number stands at the front, so the cut can't reach it and Read still finds 14.
    m_server.SendFrame(OP_MESSAGE_ENTRY,
                       "14\n" + std::string(300, 'r') + "\nkim\nS\nx\ny\n0\n0\n0\n");
    Sync();
    const QStringList rows = Texts(MessageList());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], "12\tamy,bob\tkim\tLab\t1\t0\t2");
    EXPECT_EQ(rows[1], "13\tamy\tbob\tPlain\t4\t5\t6");
    EXPECT_EQ(rows[2].size(), 255);
    EXPECT_EQ(Main()->ProgressHigh(), 3);
    m_server.SendFrame(OP_MESSAGE_LIST_END, "");
    Sync();
    // The end frame puts the progress bar's top back to 1, its resting value.
    EXPECT_EQ(Main()->ProgressHigh(), 1);
    EXPECT_EQ(Main()->StatusText(), "Ready");

    // Nothing selected: the warning, nothing sent.
    auto* page = Main()->MessagesPage();
    // 1026 is Read and 1028 is Delete. Each of them has to refuse by itself, hence the same
    // warning twice.
    Button(page, 1026)->click();
    Button(page, 1028)->click();
    EXPECT_EQ(m_prompter.Warnings(),
              (QStringList{"You must choose a message.", "You must choose a message."}));

    MessageList()->setCurrentRow(2); // a long row still gives its number
    Button(page, 1026)->click();
    MessageList()->setCurrentRow(1); // a double-click reads
    emit MessageList()->itemDoubleClicked(MessageList()->item(1));
    MessageList()->setCurrentRow(1); // so does Enter on the list
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(MessageList(), &enter);
    MessageList()->setCurrentRow(0);
    // The question before deleting has no scripted answer here, and the prompter then takes Yes,
    // so the delete goes out. The refusal by No has a test of its own further down.
    Button(page, 1028)->click();
    Sync();
    // Button, double-click and Enter give one request each, in that order: 14 from the long row,
    // then 13 twice.
    EXPECT_EQ(SentTexts(OP_READ_MESSAGE),
              (std::vector<std::string>{"cs101\n14\n", "cs101\n13\n", "cs101\n13\n"}));
    EXPECT_EQ(SentTexts(OP_DELETE_MESSAGE), std::vector<std::string>{"cs101\n12\n"});
    EXPECT_EQ(MessageList()->count(), 3) << "the row stays until the next list";

    // An empty list clears the old rows on its own frame, without waiting for an end frame.
    m_server.SendFrame(OP_MESSAGE_LIST, "0\n");
    Sync();
    EXPECT_EQ(MessageList()->count(), 0);
    EXPECT_EQ(Main()->ProgressHigh(), 0);
}

// The Messages tab counts the listed messages not read yet on this computer;
// their rows are drawn marked. What was read is kept in the settings folder.
TEST_F(Messages, UnreadMessagesAreCountedOnTheTabAndMarked) {
    // The rows are compared as drawn images below, so their tab has to be the one in front.
    Main()->Tabs()->setCurrentIndex(TAB_MESSAGES);
    // The row as the list draws it, with nothing selected.
    auto rowImage = [&](int row) {
        // A selected or current row is drawn differently. Clearing both leaves the unread mark as
        // the difference between two images of the same row.
        MessageList()->setCurrentItem(nullptr);
        MessageList()->clearSelection();
        const QRect rect = MessageList()->visualItemRect(MessageList()->item(row));
        return MessageList()->viewport()->grab(rect).toImage();
    };
    // Sends the same three messages each time, so a second call shows what the client remembered
    // rather than what the server changed.
    auto sendList = [&] {
        m_server.SendFrame(OP_MESSAGE_LIST, "3\n");
        for (const char* n : {"12", "13", "14"})
            m_server.SendFrame(OP_MESSAGE_ENTRY,
                               std::string(n) + "\namy\nkim\nS\nx\ny\n0\n0\n0\n");
        m_server.SendFrame(OP_MESSAGE_LIST_END, "");
        Sync();
    };
    sendList();
    auto* tabs = Main()->Tabs();
    EXPECT_EQ(tabs->tabText(TAB_MESSAGES), "Messages (3)");
    // Row 1 is message 13, the one read below. Comparing a row with itself keeps the text equal.
    const QImage unread = rowImage(1);
    ASSERT_FALSE(unread.isNull());
    MessageList()->setCurrentRow(1);
    Button(Main()->MessagesPage(), 1026)->click();
    Sync();
    EXPECT_EQ(tabs->tabText(TAB_MESSAGES), "Messages (3)") << "asked for, not read yet";
    // The number in the reply's own entry, 13, marks the message as read. Asking for it had left
    // the count at 3.
    m_server.SendBytes(ReadReply("13\namy\nkim\nS\nx\ny\n0\n0\n0\n", "t", {}));
    Sync();
    ASSERT_TRUE(Read().Exists());
    EXPECT_EQ(tabs->tabText(TAB_MESSAGES), "Messages (2)");
    const QImage read = rowImage(1);
    EXPECT_NE(read, unread) << "a row read looks unlike the same row unread";
    // The next list (and the next run) remembers it.
    sendList();
    // The new list brings 13 again, and the count stays at 2 because the note of what was read
    // outlives the rows.
    EXPECT_EQ(tabs->tabText(TAB_MESSAGES), "Messages (2)");
    EXPECT_EQ(rowImage(1), read);
    EXPECT_NE(rowImage(2), rowImage(1)) << "14 is still unread";
    // The number is the last field of its line, after a tab. What stands before the tab is left
    // open here.
    EXPECT_TRUE(ReadFileBytes("read-messages.txt").ends_with("\t13\n"));
    // A message stored meanwhile comes as its one entry, after the list: it
    // is added to the rows and counted at once.
    m_server.SendFrame(OP_MESSAGE_ENTRY, "15\namy\nkim\nNew\nx\ny\n0\n0\n0\n");
    Sync();
    ASSERT_EQ(MessageList()->count(), 4);
    EXPECT_TRUE(MessageList()->item(3)->text().startsWith("15\t"));
    EXPECT_TRUE(Session().Messages().IsMessageUnread(15)) << "drawn as unread";
    // Two unread from the list and the new one make 3, without another list or end frame.
    EXPECT_EQ(tabs->tabText(TAB_MESSAGES), "Messages (3)");
    // Logging out empties the list and the count.
    Session().Logout();
    // At zero the tab shows the bare name and no "(0)".
    EXPECT_EQ(tabs->tabText(TAB_MESSAGES), "Messages");
}

// ---- Composing and sending ----

TEST_F(Messages, SendPutsTheFrameTheBodyAndAFileOnTheWireByteForByte) {
    // At 5000 bytes the pattern runs through all byte values many times, so a newline or NUL in
    // the file mustn't end it early.
    const std::string content = Pattern(5000);
    const std::string source = m_dir.Path() + "/notes.txt";
    WriteFileBytes(source, content);
    StartDraft("Hello", QString(1000, QChar('b')), {0, 2});
    // Answers for the file dialog are queued before the click, which opens the dialog and needs
    // the answer at once.
    m_prompter.openFiles = {QString::fromStdString(source)};
    Button(Compose().Window(), 5)->click();
    EXPECT_EQ(Texts(InCompose<QListWidget>(1076)), QStringList{"notes.txt"});
    Button(Compose().Window(), 1052)->click();

    // The 1000 characters of text are announced as 1001 with the NUL. The file follows under three
    // lines, its name, kind 3 and size 5000, and then its bare bytes with no terminator.
    const std::string expected = SendHeader(1, "cat,amy", "Hello~0_0_1_") + "1001\n" +
                                 std::string(1000, 'b') + std::string(1, '\0') +
                                 "notes.txt\n3\n5000\n" + content;
    // The message leaves from the event loop and not within the click, so wait for its full length
    // before comparing.
    ASSERT_TRUE(waitFor([&] { return Bytes().size() >= expected.size(); }));
    SyncBytes();
    EXPECT_EQ(Bytes().substr(0, expected.size()), expected);
    EXPECT_FALSE(Compose().Exists());
    EXPECT_EQ(Main()->StatusText(), "Ready");
    // Attaching copies the file into the store, and the copy's name is noted among the temporary
    // files.
    EXPECT_TRUE(Session().m_tempFiles.Contains("notes.txt"));
    EXPECT_TRUE(m_prompter.Entries("info: ").isEmpty());
}

// The wire order comes from the kind first and the list second. Each entry's file has to be in the
// store beforehand, because sending reads the bytes from there.
TEST_F(Messages, AttachmentsGoWhiteboardsThenSoundsThenFilesInListOrder) {
    PutStoreFile("sketch b", "BB");
    PutStoreFile("sketch a", "A");
    PutStoreFile("memo.au.gsm", "GSM!");
    PutStoreFile("data.bin", "0123456789");
    StartDraft("Hello", "x", {0, 2});
    // "sketch b" is added first, yet "sketch a" is sent first: the list sorts its rows and sending
    // follows the rows.
    ASSERT_TRUE(Session().Messages().AddDraftListEntry(ATTACH_WHITEBOARD, "sketch b"));
    ASSERT_TRUE(Session().Messages().AddDraftListEntry(ATTACH_WHITEBOARD, "sketch a"));
    // A sound is added by the name the list shows; sending appends .au.gsm to find memo.au.gsm in
    // the store and to name it on the wire.
    ASSERT_TRUE(Session().Messages().AddDraftListEntry(ATTACH_SOUND, "memo"));
    ASSERT_TRUE(Session().Messages().AddDraftListEntry(ATTACH_FILE, "data.bin"));
    // Removing ignores case and counts only what was there.
    ASSERT_TRUE(Session().Messages().AddDraftListEntry(ATTACH_FILE, "gone.txt"));
    // GONE.TXT takes gone.txt away and lowers the count. The second call finds no such entry,
    // returns false and must leave the count at 1, or the header would announce a wrong number of
    // files.
    EXPECT_TRUE(Session().Messages().RemoveDraftListEntry(ATTACH_FILE, "GONE.TXT"));
    EXPECT_FALSE(Session().Messages().RemoveDraftListEntry(ATTACH_FILE, "gone.txt"));
    EXPECT_EQ(Compose().Count(ATTACH_FILE), 1);
    Button(Compose().Window(), 1052)->click();

    // Two whiteboards, one sound and one file give the tag 2_1_1_ and the total 4. The sizes 1, 2,
    // 4 and 10 all differ, so bytes put under the wrong header would show.
    const std::string expected = SendHeader(4, "cat,amy", "Hello~2_1_1_") + "2\nx" +
                                 std::string(1, '\0') + "sketch a\n1\n1\nA" + "sketch b\n1\n2\nBB" +
                                 "memo.au.gsm\n2\n4\nGSM!" + "data.bin\n3\n10\n0123456789";
    SyncBytes();
    EXPECT_EQ(Bytes().substr(0, expected.size()), expected);
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

// Runs each refusal on a fresh draft. The byte check comes once, after the last case, and so
// covers all of them.
TEST_F(Messages, EveryRefusalOfSendShowsItsTextAndSendsNothing) {
    PutStoreFile("here.txt", "x");
    // One way for Send to refuse. The prepare step runs after the window is open and filled, since
    // entries can't be added to a draft that doesn't exist.
    struct Case {
        const char* what;
        QString subject, body;
        std::vector<int> rows;
        std::function<void(CSession&)> prepare;
        QString shown;
    };
    const auto noop = [](CSession&) {};
    // Each row breaks one rule and keeps the others, so just one text can appear. For the sound
    // name, 73 characters and the 7 of .au.gsm make 80, one more than the header takes. In the
    // last row here.txt is in the store, but as a sound it is looked for as here.txt.au.gsm, which
    // isn't.
    const Case cases[] = {
        {"no subject", "", "b", {0}, noop, "warning: You must have a subject."},
        {"no text", "s", "", {0}, noop, "warning: There must be some text in this message."},
        {"no recipient", "s", "b", {}, noop, "warning: You must choose at least one recipient."},
        {"a whiteboard not yet attached",
         "s",
         "b",
         {0},
         [](CSession& t) { t.Whiteboard().m_whiteboardSlots[4].state = 2; },
         "warning: You have open Whiteboards. Please attach or cancel these before sending "
         "your message."},
        {"an attachment gone from the store",
         "s",
         "b",
         {0},
         [](CSession& t) {
             // One attachment is present and one isn't. The message has to be refused as a whole,
             // before its header or the good file goes out.
             t.Messages().AddDraftListEntry(ATTACH_FILE, "here.txt");
             t.Messages().AddDraftListEntry(ATTACH_FILE, "missing.txt");
         },
         "info: The message had an error. File name did not exist."},
        {"a name that would shift the header",
         "s",
         "b",
         {0},
         [](CSession& t) { t.Messages().AddDraftListEntry(ATTACH_WHITEBOARD, "two\nlines"); },
         "info: The message had an error. File name did not transfer correctly."},
        {"a sound name past 79 characters with its suffix",
         "s",
         "b",
         {0},
         [](CSession& t) { t.Messages().AddDraftListEntry(ATTACH_SOUND, QString(73, 'm')); },
         "info: The attachment name \"" + QString(73, 'm') +
             ".au.gsm\" is too long to send. Please remove it and attach it under a shorter "
             "name."},
        {"a sound whose store file is missing",
         "s",
         "b",
         {0},
         [](CSession& t) { t.Messages().AddDraftListEntry(ATTACH_SOUND, "here.txt"); },
         "info: The message had an error. File name did not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_prompter.shown.clear();
        // Slot 4 may still hold the open whiteboard of an earlier case, which would refuse the
        // next draft for the wrong reason.
        Session().Whiteboard().m_whiteboardSlots[4].state = 0;
        ASSERT_TRUE(Session().Messages().BeginCompose());
        InCompose<QLineEdit>(1054)->setText(c.subject);
        InCompose<QPlainTextEdit>(1050)->setPlainText(c.body);
        for (int r : c.rows)
            InCompose<QListWidget>(1086)->item(r)->setSelected(true);
        c.prepare(Session());
        Button(Compose().Window(), 1052)->click();
        // Compares the whole record of prompts, so a second message box would fail the test as
        // well.
        EXPECT_EQ(m_prompter.shown, QStringList{c.shown});
        EXPECT_TRUE(Compose().Exists()) << "the window stays open";
        // A refused draft stays open, and BeginCompose in the next round would fail if it weren't
        // cancelled.
        Session().Messages().CancelCompose();
    }
    Session().Whiteboard().m_whiteboardSlots[4].state = 0;
    SyncBytes();
    // A single keepalive answer is all the server got during the whole table. Any part of a
    // refused message would stand before it.
    EXPECT_EQ(Bytes(), EncodeFrame(OP_PING, "pat\n")) << "nothing but the keepalive";
}

TEST_F(Messages, FramesThatWouldShiftOrOverflowAreMendedOrRefused) {
    // Pasted newlines become blanks, so every later field stays in place.
    StartDraft("two\nlines\r", "body", {1});
    Button(Compose().Window(), 1052)->click();
    SyncBytes();
    // The line feed and the carriage return each become one blank, so "two\nlines\r" goes out as
    // "two lines " with its trailing blank, still on one line of the header.
    const std::string frame = SendHeader(0, "bob", "two lines ~0_0_0_");
    EXPECT_EQ(Bytes().substr(0, frame.size()), frame);

    // A draft whose lists lost an entry announces nothing.
    MessageDraft draft;
    draft.recipients.PushFront("amy");
    draft.subject = "s";
    draft.body = "b";
    // Announces one whiteboard while the list of whiteboards is empty. Sent like that, the reader
    // would wait for an attachment that never comes.
    draft.whiteboards = 1;
    m_prompter.shown.clear();
    // Moves the mark past the first message and its keepalive answer, so that the three refused
    // drafts are checked alone.
    m_bytesStart = m_server.Received().size();
    Session().Messages().SendComposedMessage(draft);
    // A recipient list that would pass 4096 bytes is refused.
    MessageDraft crowd = draft;
    // The copy still has the false whiteboard count; it goes back to 0 so that the recipients are
    // what this draft fails on.
    crowd.whiteboards = 0;
    crowd.recipients.Clear();
    // Each name is 60 letters and a number of one or two digits, so 100 of them come to 6190
    // characters before any commas, well past 4096. The numbers keep the names distinct.
    for (int i = 0; i < 100; ++i)
        crowd.recipients.PushFront(std::string(60, 'a' + i % 26) + std::to_string(i));
    Session().Messages().SendComposedMessage(crowd);
    // An entry that is nothing but a remark leaves no recipient.
    MessageDraft empty = draft;
    empty.whiteboards = 0;
    empty.recipients.Clear();
    // The recipient list isn't empty, but its one entry yields no name. A check of the list's size
    // alone would let this through.
    empty.recipients.PushFront("");
    Session().Messages().SendComposedMessage(empty);
    // One text for each draft, in the order they were sent: the miscounted one, the crowd, the
    // empty recipient.
    EXPECT_EQ(m_prompter.shown,
              (QStringList{"info: The message had an error. File name did not transfer correctly.",
                           "warning: The list of recipients is too long to send in one message. "
                           "Please choose fewer recipients.",
                           "warning: There was an internal error with the selection of message "
                           "recipients. The message has not been sent yet. Please try "
                           "re-selecting the message recipients"}));
    SyncBytes();
    EXPECT_EQ(Bytes(), EncodeFrame(OP_PING, "pat\n"));
}

TEST_F(Messages, AFileThatShrankStillSendsExactlyTheAnnouncedBytes) {
    // A kernel file announces 4096 bytes and reads far fewer: what a file
    // cut short after its size was taken looks like.
    const char* source = "/sys/devices/system/cpu/online";
    std::error_code ec;
    // The test needs a file whose announced size and readable content differ. Where the kernel
    // gives another size, or really delivers 4096 bytes, there is nothing to check and it is
    // skipped.
    if (std::filesystem::file_size(source, ec) != 4096 || ReadFileBytes(source).size() >= 4096)
        GTEST_SKIP() << "no suitable kernel file";
    // The link puts the kernel file into the store under a plain name, so the client takes its
    // size and reads it like any other attachment.
    std::filesystem::create_symlink(source, *StorePath("cpus"));
    StartDraft("Hello", "x", {0, 2});
    Session().Messages().AddDraftListEntry(ATTACH_FILE, "cpus");
    // The recipients are already selected in the window. Emptying the class list shows that
    // sending goes by the selection: the header still names cat and amy.
    Session().m_classMembers.Clear();
    Button(Compose().Window(), 1052)->click();
    const std::string head = SendHeader(1, "cat,amy", "Hello~0_0_1_") + "2\nx" +
                             std::string(1, '\0') + "cpus\n3\n4096\n";
    // The keepalive answer comes right after exactly 4096 body bytes.
    SyncBytes();
    const std::string got = Bytes();
    // The server was promised 4096 bytes and would count whatever comes next as part of the file,
    // so the missing rest has to be made up. What it is filled with isn't checked, just that the
    // count is right.
    ASSERT_GE(got.size(), head.size() + 4096);
    EXPECT_EQ(got.substr(0, head.size()), head);
    // If the client had stopped at the file's real end, the keepalive answer would stand inside
    // the 4096 bytes and not directly behind them.
    EXPECT_EQ(got.substr(head.size() + 4096), EncodeFrame(OP_PING, "pat\n"));
    EXPECT_EQ(m_prompter.shown,
              QStringList{"info: The attachment \"cpus\" could not be sent whole."});
}

TEST_F(Messages, TheAttachmentListsRemoveByButtonAndKeyAndCancelFreesDraftSlots) {
    StartDraft("s", "b", {0});
    // m_draftAttachments holds names without the sound suffix. It is filled by hand here to see
    // that removing the list entry below takes this one away too.
    Session().Messages().m_draftAttachments.PushFront("memo");
    Session().Messages().AddDraftListEntry(ATTACH_SOUND, "memo");
    Session().Messages().AddDraftListEntry(ATTACH_FILE, "a.txt");
    Session().Messages().AddDraftListEntry(ATTACH_FILE, "b.txt");
    auto* sounds = InCompose<QListWidget>(1075);
    auto* files = InCompose<QListWidget>(1076);
    Button(Compose().Window(), 8)->click(); // nothing selected: nothing happens
    EXPECT_EQ(files->count(), 2);
    files->setCurrentRow(0);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // Delete on the list removes the current row 0, a.txt, and leaves b.txt.
    QCoreApplication::sendEvent(files, &del);
    EXPECT_EQ(Texts(files), QStringList{"b.txt"});
    sounds->setCurrentRow(0);
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(sounds, &back);
    EXPECT_EQ(sounds->count(), 0);
    // Backspace removed the sound from the window's list and from the draft's own names; a name
    // left behind here would outlive its entry.
    EXPECT_TRUE(Session().Messages().m_draftAttachments.Empty());
    files->setCurrentRow(0);
    Button(Compose().Window(), 8)->click();
    EXPECT_EQ(Compose().Count(ATTACH_FILE), 0);

    // Enter does nothing here.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // In many dialogs Enter presses the default button, which here could send or close a
    // half-written message.
    QCoreApplication::sendEvent(InCompose<QLineEdit>(1054), &enter);
    EXPECT_TRUE(Compose().Exists());

    // Only draft slots are freed; a viewed whiteboard stays.
    Session().Whiteboard().m_whiteboardSlots[1] = {2, "drawing"};
    // State 2 is a whiteboard that belongs to the draft, 1 is one opened for viewing, and 0 is a
    // free slot. Cancel goes by this number, so slot 1 is freed and slot 2 stays.
    Session().Whiteboard().m_whiteboardSlots[2] = {1, "viewed"};
    Button(Compose().Window(), 2)->click();
    EXPECT_FALSE(Compose().Exists());
    EXPECT_EQ(Session().Whiteboard().m_whiteboardSlots[1].state, 0);
    EXPECT_EQ(Session().Whiteboard().m_whiteboardSlots[1].text, "Not Created Yet");
    EXPECT_EQ(Session().Whiteboard().m_whiteboardSlots[2].state, 1);
    // With the window gone there is no draft to add to. The call returns false, which callers can
    // rely on when a whiteboard or sound is finished late.
    EXPECT_FALSE(Session().Messages().AddDraftListEntry(ATTACH_FILE, "late.txt"));
    EXPECT_FALSE(Session().Messages().ComposeWindowOpen());
}

TEST_F(Messages, NewWhiteboardsTakeTheLowestFreeSlotAndGiveItBackWhenNothingOpens) {
    ASSERT_TRUE(Session().Messages().BeginCompose());
    // A second draft is refused with a warning and the first one stays open, as the button used
    // next shows.
    EXPECT_FALSE(Session().Messages().BeginCompose());
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"You are already composing a message"});
    // Slot 1 is taken, so the next free one is 2. No whiteboard window opens in this setup, and
    // the slot has to be free again afterwards, or failed attempts would use up the slots.
    Session().Whiteboard().m_whiteboardSlots[1].state = 1;
    Button(Compose().Window(), 3)->click();
    for (int s = 2; s <= 9; ++s)
        EXPECT_EQ(Session().Whiteboard().m_whiteboardSlots[s].state, 0) << s;
    // Slots 1 to 9 are the ones handed out. With all nine in use the button gives the information
    // text and changes nothing.
    for (int s = 1; s <= 9; ++s)
        Session().Whiteboard().m_whiteboardSlots[s].state = 1;
    m_prompter.shown.clear();
    Button(Compose().Window(), 3)->click();
    EXPECT_EQ(
        m_prompter.shown,
        QStringList{"info: Can't open additional whiteboard, all possible windows are open."});
    // Escape is Cancel: the draft slot goes with the window.
    Session().Whiteboard().m_whiteboardSlots[9].state = 2;
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(Compose().Window(), &esc);
    ASSERT_TRUE(waitFor([&] { return !Compose().Exists(); }));
    EXPECT_EQ(Session().Whiteboard().m_whiteboardSlots[9].state, 0);
}

// ---- Reading and replying ----

TEST_F(Messages, ReadingStoresEveryAttachmentAndListsSoundsWithoutTheirSuffix) {
    // Different seeds and sizes, so an attachment stored under another one's name would be
    // noticed.
    const std::string board = Pattern(3000, 1), sound = Pattern(700, 2), file = Pattern(5000, 3);
    // The reply is sent in pieces of 900 bytes. The attachments alone are 8700 bytes, so header
    // lines and files are split at places that have nothing to do with their borders, and the
    // client has to carry its state from one piece to the next.
    m_server.SendInPieces(
        ReadReply("7\namy\nkim\nLab~1_1_1_\nx\ny\n0\n0\n3\n", "Dear amy,\nthe lab.",
                  {{"board.bmp", 1, board}, {"hi.au.gsm", 2, sound}, {"notes.txt", 3, file}}),
        900, 1);
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    EXPECT_EQ(InRead<QLineEdit>(1034)->text(), "amy");
    EXPECT_EQ(InRead<QLineEdit>(1035)->text(), "kim");
    EXPECT_EQ(InRead<QLineEdit>(1036)->text(), "Lab");
    EXPECT_EQ(InRead<QPlainTextEdit>(1037)->toPlainText(), "Dear amy,\nthe lab.");
    EXPECT_EQ(Texts(InRead<QListWidget>(1077)), QStringList{"board.bmp"});
    // The list shows "hi" while the store and the wire say hi.au.gsm. Code that goes from a list
    // row to the file has to put the suffix back.
    EXPECT_EQ(Texts(InRead<QListWidget>(1078)), QStringList{"hi"});
    EXPECT_EQ(Texts(InRead<QListWidget>(1079)), QStringList{"notes.txt"});
    EXPECT_EQ(ReadFileBytes(*StorePath("board.bmp")), board);
    EXPECT_EQ(ReadFileBytes(*StorePath("hi.au.gsm")), sound);
    EXPECT_EQ(ReadFileBytes(*StorePath("notes.txt")), file);
    // Downloads are noted as temporary files under their store names, suffix included.
    for (const char* n : {"board.bmp", "hi.au.gsm", "notes.txt"})
        EXPECT_TRUE(Session().m_tempFiles.Contains(n)) << n;
    EXPECT_EQ(Main()->StatusText(), "Ready");

    // The buttons with nothing selected, then Save File where the user chooses.
    for (int id : {1080, 7, 1081})
        Button(Read().Window(), id)->click();
    EXPECT_EQ(m_prompter.shown, (QStringList{"info: You must select a whiteboard from the list.",
                                             "info: You must select a sound from the list.",
                                             "info: You must select a file from the list."}));
    m_prompter.shown.clear();
    const std::string target = m_dir.Path() + "/saved.txt";
    // The dialog's scripted answer has to be queued before Save File is clicked. The prompt
    // recorded below shows the name that was proposed.
    m_prompter.saveFiles = {QString::fromStdString(target)};
    InRead<QListWidget>(1079)->setCurrentRow(0);
    Button(Read().Window(), 1081)->click();
    EXPECT_EQ(m_prompter.shown, QStringList{"save: notes.txt"});
    EXPECT_EQ(ReadFileBytes(target), file);

    // Forward: the subject, the quoted body, no recipient yet, the three attachments.
    Button(Read().Window(), 1083)->click();
    ASSERT_TRUE(Compose().Exists());
    EXPECT_FALSE(Read().Exists());
    // The tag ~1_1_1_ was taken off the subject when it was read, and it is made anew from the
    // draft's lists on sending, as the last check shows. Left in, the subject would carry two
    // tags.
    EXPECT_EQ(InCompose<QLineEdit>(1054)->text(), "fw: Lab");
    EXPECT_EQ(InCompose<QPlainTextEdit>(1050)->toPlainText(),
              "\n------ Original Message ------\nDear amy,\nthe lab.");
    // The cursor stands before the blank line and the quotation, so typing goes above them.
    EXPECT_EQ(InCompose<QPlainTextEdit>(1050)->textCursor().position(), 0);
    QStringList selected;
    for (auto* item : InCompose<QListWidget>(1086)->selectedItems())
        selected << item->text();
    EXPECT_TRUE(selected.isEmpty());
    // A forwarded message starts without a recipient and would be refused; row 3 is kim.
    InCompose<QListWidget>(1086)->item(3)->setSelected(true); // kim
    EXPECT_EQ(Texts(InCompose<QListWidget>(1074)), QStringList{"board.bmp"});
    EXPECT_EQ(Texts(InCompose<QListWidget>(1075)), QStringList{"hi"});
    EXPECT_EQ(Texts(InCompose<QListWidget>(1076)), QStringList{"notes.txt"});
    EXPECT_EQ(Compose().Count(ATTACH_WHITEBOARD) + Compose().Count(ATTACH_SOUND) + Compose().Count(ATTACH_FILE), 3);
    EXPECT_TRUE(Session().Messages().m_draftAttachments.Contains("hi"));

    // Sending it sends the downloaded files again under their names.
    m_bytesStart = m_server.Received().size();
    Button(Compose().Window(), 1052)->click();
    SyncBytes();
    const std::string all = Bytes();
    // Each expected piece is the header with the full content behind it, so a right name with
    // wrong or shortened bytes isn't found.
    for (std::string h : {"board.bmp\n1\n3000\n" + board, "hi.au.gsm\n2\n700\n" + sound,
                          "notes.txt\n3\n5000\n" + file})
        EXPECT_NE(all.find(h), std::string::npos) << h.substr(0, 12);
    const std::string frame = SendHeader(3, "kim", "fw: Lab~1_1_1_");
    EXPECT_EQ(all.substr(0, frame.size()), frame);
}

// Reply answers the sender, Reply to All the sender and the other
// recipients (never the user); neither carries the attachments, and the
// keyboard starts in the subject.
TEST_F(Messages, ReplyGoesToTheSenderReplyToAllToTheOthersTooAndNeitherCarriesAttachments) {
    struct Case {
        const char* what;
        int button;
        QStringList recipients;
    } cases[] = {
        {"Reply", 4, {"kim"}},
        {"Reply to All", 1082, {"amy", "bob", "kim"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recipients are Amy, pat and bob. Reply to All has to match Amy to the member amy
        // without regard to case, leave out the user pat and add the sender kim, which gives amy,
        // bob and kim.
        m_server.SendBytes(ReadReply("1\nAmy,pat,bob\nkim\nS~0_1_1_\nx\ny\n0\n0\n2\n", "t",
                                     {{"hi.au.gsm", 2, "S1"}, {"notes.txt", 3, "first"}}));
        SyncBytes();
        ASSERT_TRUE(Read().Exists());
        Button(Read().Window(), c.button)->click();
        ASSERT_TRUE(Compose().Exists());
        QStringList selected;
        for (auto* item : InCompose<QListWidget>(1086)->selectedItems())
            selected << item->text();
        // selectedItems() promises no order, so the names are sorted before they are compared.
        selected.sort();
        EXPECT_EQ(selected, c.recipients);
        EXPECT_EQ(InCompose<QLineEdit>(1054)->text(), "re: S");
        EXPECT_EQ(Compose().Window()->focusWidget(), InCompose<QLineEdit>(1054));
        for (int id : {1074, 1075, 1076})
            EXPECT_TRUE(Texts(InCompose<QListWidget>(id)).isEmpty()) << id;
        EXPECT_EQ(Compose().Count(ATTACH_WHITEBOARD) + Compose().Count(ATTACH_SOUND) + Compose().Count(ATTACH_FILE), 0);
        EXPECT_TRUE(Session().Messages().m_draftAttachments.Size() == 0);
        m_bytesStart = m_server.Received().size();
        // Sending also closes the draft; the next round could not open its reply otherwise.
        Button(Compose().Window(), 1052)->click();
        SyncBytes();
        // The lists were empty, and this checks the wire as well: neither name may appear,
        // although the message replied to had both files.
        EXPECT_EQ(Bytes().find("hi.au.gsm"), std::string::npos);
        EXPECT_EQ(Bytes().find("notes.txt"), std::string::npos);
    }
}

TEST_F(Messages, ReplyWaitsForAnOpenDraft) {
    m_server.SendBytes(ReadReply("1\nAmy,kim\nkim\nS\nx\ny\n0\n0\n0\n", "t", {}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    ASSERT_TRUE(Session().Messages().BeginCompose());
    m_prompter.shown.clear();
    // The reply is refused while another draft is open, and the read window has to stay, since the
    // user would otherwise lose the message to be answered.
    Button(Read().Window(), 4)->click();
    EXPECT_EQ(m_prompter.shown, QStringList{"warning: You are already composing a message"});
    EXPECT_TRUE(Read().Exists());
    Session().Messages().CancelCompose();
    // The same button works as soon as the draft is gone.
    Button(Read().Window(), 4)->click();
    EXPECT_TRUE(Compose().Exists());
}

TEST_F(Messages, SameNamesAndNamesTheClientStillNeedsAreKeptApart) {
    // Both names are taken before the reply arrives: one by a picture in the store, the other by a
    // file of the open draft. A download that simply wrote to its own name would replace them.
    PutStoreFile("whiteboard.bmp", "chat picture");
    PutStoreFile("draft.txt", "my draft");
    ASSERT_TRUE(Session().Messages().BeginCompose());
    Session().Messages().AddDraftListEntry(ATTACH_FILE, "draft.txt");
    m_server.SendBytes(ReadReply("1\namy\nkim\nS~1_0_3_\nx\ny\n0\n0\n4\n", "t",
                                 {{"whiteboard.bmp", 1, "W"},
                                  {"notes.txt", 3, "first"},
                                  {"notes.txt", 3, "second"},
                                  {"draft.txt", 3, "theirs"}}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    EXPECT_EQ(ReadFileBytes(*StorePath("whiteboard.bmp")), "chat picture");
    EXPECT_EQ(ReadFileBytes(*StorePath("draft.txt")), "my draft");
    // The window lists the names the attachments came with, even where the store had to use
    // another name.
    EXPECT_EQ(Texts(InRead<QListWidget>(1077)), QStringList{"whiteboard.bmp"});
    EXPECT_EQ(Texts(InRead<QListWidget>(1079)),
              (QStringList{"draft.txt", "notes.txt", "notes.txt"}));
    // Each entry saves its own bytes.
    QStringList saved;
    auto* files = InRead<QListWidget>(1079);
    // Rows 1 and 2 have the same text, so Save File can't go by the name shown; it has to find the
    // store file that belongs to the row.
    for (int row = 0; row < 3; ++row) {
        const std::string target = m_dir.Path() + "/out" + std::to_string(row);
        m_prompter.saveFiles = {QString::fromStdString(target)};
        files->setCurrentRow(row);
        Button(Read().Window(), 1081)->click();
        saved << QString::fromStdString(ReadFileBytes(target));
    }
    // Which of the two notes.txt comes first isn't fixed here, so the contents are compared
    // sorted.
    saved.sort();
    EXPECT_EQ(saved, (QStringList{"first", "second", "theirs"}));

    // A file attached under a name the read window still lists keeps both.
    const std::string source = m_dir.Path() + "/notes.txt";
    WriteFileBytes(source, "attached");
    m_prompter.openFiles = {QString::fromStdString(source)};
    Button(Compose().Window(), 5)->click();
    // The store already holds notes.txt and a second download kept as notes(2).txt, so the new
    // file becomes notes(3).txt and the first keeps its content.
    EXPECT_EQ(Texts(InCompose<QListWidget>(1076)), (QStringList{"draft.txt", "notes(3).txt"}));
    EXPECT_EQ(ReadFileBytes(*StorePath("notes(3).txt")), "attached");
    EXPECT_EQ(ReadFileBytes(*StorePath("notes.txt")), "first");
}

TEST_F(Messages, HostileAndEmptyNamesStayInsideTheStore) {
    // A name that would climb out of the store into the folder above it; unique
    // to this run, so the test never meets (or removes) anyone else's file there.
    const std::string escape = "x-" + std::to_string(::getpid());
    // The folder directly above the store, which is where "../" would lead.
    const std::string parent = std::filesystem::path(g_tempStoreDir).parent_path().string();
    ASSERT_FALSE(std::filesystem::exists(parent + "/" + escape));
    // Four files that test the naming: one with a step upwards, one with a slash, one with no name
    // and one with no bytes.
    m_server.SendBytes(ReadReply("1\namy\nkim\nS~0_0_4_\nx\ny\n0\n0\n4\n", "t",
                                 {{"../" + escape, 3, "up"},
                                  {"a/b", 3, "ab"},
                                  {"", 3, "none"},
                                  {"zero", 3, ""}}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    EXPECT_FALSE(std::filesystem::exists(parent + "/" + escape));
    // Slashes become underscores, so with process number 4321 the name ../x-4321 is stored as
    // .._x-4321, and a/b as a_b. An empty name is stored as "attachment".
    EXPECT_EQ(ReadFileBytes(*StorePath(".._" + escape)), "up");
    EXPECT_EQ(ReadFileBytes(*StorePath("a_b")), "ab");
    EXPECT_EQ(ReadFileBytes(*StorePath("attachment")), "none");
    // The empty file does exist with size 0; a missing one would give -1.
    EXPECT_EQ(StoreFileSize("zero"), 0);
    EXPECT_EQ(Texts(InRead<QListWidget>(1079)),
              (QStringList{QString::fromStdString("../" + escape), "a/b", "attachment", "zero"}));
}

TEST_F(Messages, ClosingTheReadWindowFreesViewedSlotsOnlyAndANewMessageReplacesIt) {
    // Two replies in a row, without closing the first window: the second takes its place.
    m_server.SendBytes(ReadReply("1\namy\nkim\nFirst\nx\ny\n0\n0\n0\n", "one", {}));
    m_server.SendBytes(ReadReply("2\namy\nkim\nSecond\nx\ny\n0\n0\n0\n", "two", {}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    EXPECT_EQ(InRead<QLineEdit>(1036)->text(), "Second");
    // Slot 3 is viewed and slot 5 belongs to a draft. Closing the read window may free the first
    // kind alone, or the whiteboard of a message still being written would be lost.
    Session().Whiteboard().m_whiteboardSlots[3] = {1, "board.bmp"};
    Session().Whiteboard().m_whiteboardSlots[5] = {2, "draft"};
    Button(Read().Window(), 2)->click();
    EXPECT_FALSE(Read().Exists());
    EXPECT_EQ(Session().Whiteboard().m_whiteboardSlots[3].state, 0);
    EXPECT_EQ(Session().Whiteboard().m_whiteboardSlots[3].text, "Not Created Yet");
    EXPECT_EQ(Session().Whiteboard().m_whiteboardSlots[5].state, 2);

    // Escape is Close.
    m_server.SendBytes(ReadReply("3\namy\nkim\nThird\nx\ny\n0\n0\n0\n", "three", {}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    Session().Whiteboard().m_whiteboardSlots[6] = {1, "other.bmp"};
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(Read().Window(), &esc);
    ASSERT_TRUE(waitFor([&] { return !Read().Exists(); }));
    EXPECT_EQ(Session().Whiteboard().m_whiteboardSlots[6].state, 0);
}

TEST_F(Messages, AnAttachmentKeptApartInTheStoreTravelsAndSavesUnderTheNameItArrivedWith) {
    m_server.SendBytes(
        ReadReply("1\namy\nkim\nS~0_1_2_\nx\ny\n0\n0\n3\n", "t",
                  {{"hi.au.gsm", 2, "S1"}, {"notes.txt", 3, "first"}, {"notes.txt", 3, "second"}}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    // The second notes.txt is kept as notes(2).txt, a name meant for the store alone. The checks
    // below make sure that it is neither proposed nor sent.
    ASSERT_EQ(ReadFileBytes(*StorePath("notes(2).txt")), "second");
    // Save File proposes the name each file arrived with.
    auto* files = InRead<QListWidget>(1079);
    for (int row = 0; row < 2; ++row) {
        // An answer of nullopt is the user cancelling the dialog: the proposed name is recorded
        // and nothing is written.
        m_prompter.saveFiles = {std::nullopt};
        files->setCurrentRow(row);
        Button(Read().Window(), 1081)->click();
    }
    EXPECT_EQ(m_prompter.shown, (QStringList{"save: notes.txt", "save: notes.txt"}));

    // Forward lists and sends both under that name, each with its own bytes.
    Button(Read().Window(), 1083)->click();
    ASSERT_TRUE(Compose().Exists());
    EXPECT_EQ(Texts(InCompose<QListWidget>(1076)), (QStringList{"notes.txt", "notes.txt"}));
    InCompose<QListWidget>(1086)->item(0)->setSelected(true);
    m_bytesStart = m_server.Received().size();
    Button(Compose().Window(), 1052)->click();
    SyncBytes();
    const std::string all = Bytes();
    EXPECT_NE(all.find("hi.au.gsm\n2\n2\nS1"), std::string::npos);
    // The sizes 5 and 6 belong to "first" and "second", so both entries go out under one name with
    // their own content.
    EXPECT_NE(all.find("notes.txt\n3\n5\nfirst"), std::string::npos);
    EXPECT_NE(all.find("notes.txt\n3\n6\nsecond"), std::string::npos);
    EXPECT_EQ(all.find("notes(2)"), std::string::npos);
}

// Escape or the close box gives a draft up only after "Discard this
// message?" when anything was entered; an empty one goes at once. The
// keyboard starts in the recipients.
TEST_F(Messages, EscapeAsksBeforeADraftWithAnythingInItIsDiscarded) {
    // One thing entered in the draft, and whether leaving should then ask. A single entry of any
    // of these kinds has to be enough.
    struct Case {
        const char* what;
        std::function<void()> enter;
        bool asks;
    } cases[] = {
        {"nothing", [] {}, false},
        {"a recipient", [&] { InCompose<QListWidget>(1086)->item(1)->setSelected(true); }, true},
        {"a subject", [&] { InCompose<QLineEdit>(1054)->setText("s"); }, true},
        {"text", [&] { InCompose<QPlainTextEdit>(1050)->setPlainText("b"); }, true},
        {"a file", [&] { Session().Messages().AddDraftListEntry(ATTACH_FILE, "notes.txt"); }, true},
    };
    for (const Case& c : cases) {
        for (bool closeBox : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (closeBox ? ", close box" : ", Escape"));
            ASSERT_TRUE(Session().Messages().BeginCompose());
            EXPECT_EQ(Compose().Window()->focusWidget(), InCompose<QListWidget>(1086));
            c.enter();
            m_prompter.shown.clear();
            // The first question is answered No, the second Yes. The answers are set anew in each
            // round, as the empty draft uses none of them.
            m_prompter.yesNo = {false, true};
            auto leave = [&] {
                if (closeBox) {
                    Compose().Window()->close();
                } else {
                    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    // The key goes to the control with the focus, as a real one would, so this
                    // also shows that the controls let Escape through to the window.
                    QApplication::sendEvent(Compose().Window()->focusWidget(), &esc);
                }
                settle(0);
            };
            leave();
            // Where a question is due, the first attempt is answered No and must leave the draft
            // alone; the second is answered Yes and closes it. That makes two prompts in all.
            if (c.asks) {
                EXPECT_EQ(m_prompter.shown, QStringList{"yesno: Discard this message?"});
                ASSERT_TRUE(Compose().Exists()) << "No keeps the draft";
                leave();
                EXPECT_EQ(m_prompter.shown.size(), 2);
            } else {
                EXPECT_TRUE(m_prompter.shown.isEmpty());
            }
            EXPECT_FALSE(Compose().Exists());
        }
    }
}

TEST_F(Messages, RemoveTakesTheSelectedEntryNotOneThatDiffersOnlyInCase) {
    StartDraft("s", "b", {0});
    Session().Messages().AddDraftListEntry(ATTACH_FILE, "Notes.txt");
    Session().Messages().AddDraftListEntry(ATTACH_FILE, "notes.txt");
    auto* files = InCompose<QListWidget>(1076);
    // Finds the row by its exact spelling, because the order of two names that differ in case
    // isn't something to rely on.
    ASSERT_EQ(files->findItems("notes.txt", Qt::MatchExactly | Qt::MatchCaseSensitive).size(), 1);
    files->setCurrentItem(
        files->findItems("notes.txt", Qt::MatchExactly | Qt::MatchCaseSensitive).front());
    // RemoveDraftListEntry ignores case when it is given a name, so the button has to go by the
    // selected row. Going by name it could take Notes.txt instead.
    Button(Compose().Window(), 8)->click();
    EXPECT_EQ(Texts(files), QStringList{"Notes.txt"});
    EXPECT_EQ(Compose().Count(ATTACH_FILE), 1);
}

TEST_F(Messages, DeleteMessageAsksFirstAndTheListHasColumnHeadings) {
    m_server.SendFrame(OP_MESSAGE_LIST, "1\n");
    m_server.SendFrame(OP_MESSAGE_ENTRY, "12\namy,bob\nkim\nLab~1_0_2_\nx\ny\n0\n0\n3\n");
    Sync();
    MessageList()->setCurrentRow(0);
    auto* page = Main()->MessagesPage();
    // One answer for each of the two clicks: No, then Yes. Two questions but one delete request
    // must come of it.
    m_prompter.yesNo = {false, true};
    Button(page, 1028)->click(); // No: nothing is deleted
    Button(page, 1028)->click();
    Sync();
    EXPECT_EQ(m_prompter.shown,
              (QStringList{"yesno: Do you want to delete the selected message?",
                           "yesno: Do you want to delete the selected message?"}));
    EXPECT_EQ(SentTexts(OP_DELETE_MESSAGE), std::vector<std::string>{"cs101\n12\n"});

    // The headings name the columns; the row itself is formed as before.
    QHeaderView* header = page->ColumnHeader();
    ASSERT_NE(header, nullptr);
    QStringList titles;
    for (int i = 0; i < header->count(); ++i)
        titles << header->model()->headerData(i, Qt::Horizontal).toString();
    // The second heading is Date, while the second field of the row's text below is still the
    // recipients. The date isn't part of that text, so the headings don't say how to split a row.
    EXPECT_EQ(titles,
              (QStringList{"No.", "Date", "From", "Subject", "Whiteboards", "Sounds", "Files"}));
    EXPECT_TRUE(header->isVisibleTo(page));
    EXPECT_EQ(MessageList()->item(0)->text(), "12\tamy,bob\tkim\tLab\t1\t0\t2");
}

// The list's Date column and the Read Message window show the sender's date
// (with a time when one came); a message without one shows when it was first
// listed here, saying so, and keeps that time when the list comes again.
TEST_F(Messages, TheListAndTheReadWindowShowEachMessagesDate) {
    const QLocale locale;
    const QString arrivedPrefix = QStringLiteral("arrived ");
    // A value for the entry's fifth field and the date text it should give. "cs101" is no date and
    // 2/30/2026 is no real day, so both fall back to the arrival time.
    struct Case {
        const char* field5;
        QString shown; // empty: the arrival time
    } cases[] = {
        {"5/1/2000", locale.toString(QDate(2000, 5, 1), QLocale::ShortFormat)},
        {"12/31/2026 3:07 PM",
         locale.toString(QDateTime(QDate(2026, 12, 31), QTime(15, 7)), QLocale::ShortFormat)},
        {"12/31/2026 23:59:30",
         locale.toString(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 30)), QLocale::ShortFormat)},
        {"cs101", {}},
        {"2/30/2026", {}},
    };
    int number = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field5);
        // The number goes up before it is used, so the five cases are messages 21 to 25. The
        // arrival time is kept for each message, and a shared number would mix the cases.
        const std::string entry =
            std::to_string(++number) + "\npat\nkim\nLab~0_0_0_\n" + c.field5 + "\n0\n0\n0\n0\n";
        // Sends the same list twice; the second round shows that the arrival time isn't taken
        // afresh.
        for (int round = 0; round < 2; ++round) {
            m_server.SendFrame(OP_MESSAGE_LIST, "1\n");
            m_server.SendFrame(OP_MESSAGE_ENTRY, entry);
            Sync();
            ASSERT_EQ(MessageList()->count(), 1);
            const QString shown = Session().Messages().MessageDateTextOfRow(0);
            if (c.shown.isEmpty()) {
                EXPECT_TRUE(shown.startsWith(arrivedPrefix)) << shown.toStdString();
                // Static, so the text of round 0 is still there in round 1. Round 0 of each case
                // without a date overwrites it, which keeps one case's time out of the next.
                static QString first;
                if (round == 0)
                    first = shown;
                else
                    EXPECT_EQ(shown, first) << "the first arrival is kept";
            } else {
                EXPECT_EQ(shown, c.shown);
            }
            EXPECT_EQ(MessageList()->item(0)->text().toStdString(),
                      std::to_string(number) + "\tpat\tkim\tLab\t0\t0\t0");
        }
        // Whatever the list shows, a sent date or an arrival time, the read window has to show the
        // same text.
        const QString listed = Session().Messages().MessageDateTextOfRow(0);
        m_server.SendBytes(ReadReply(entry, "t", {}));
        Sync();
        ASSERT_TRUE(Read().Exists());
        EXPECT_EQ(InRead<QLineEdit>(1038)->text(), listed);
    }
}

TEST_F(Messages, LocalPathsOf150CharactersOpenAndSaveAndALongNameIsReported) {
    // DeepPath builds folders until the path is long enough, and the check below makes sure that
    // it is. The folder is used again for the second file and for the proposed save path.
    const std::string source = DeepPath(m_dir.Path(), 150, "notes.txt");
    const std::string folder = std::filesystem::path(source).parent_path().string();
    ASSERT_GE(source.size(), 150u);
    WriteFileBytes(source, "deep");
    StartDraft("s", "b", {0});
    m_prompter.openFiles = {QString::fromStdString(source)};
    Button(Compose().Window(), 5)->click();
    EXPECT_EQ(Texts(InCompose<QListWidget>(1076)), QStringList{"notes.txt"});
    EXPECT_EQ(ReadFileBytes(*StorePath("notes.txt")), "deep");

    // A file name that would not fit the attachment header is attached cut, and said so.
    const std::string longName = std::string(90, 'n') + ".txt";
    WriteFileBytes(folder + "/" + longName, "long");
    m_prompter.shown.clear();
    m_prompter.openFiles = {QString::fromStdString(folder + "/" + longName)};
    Button(Compose().Window(), 5)->click();
    // The long name has 90 + 4 = 94 characters. The cut keeps the extension: 75 letters and .txt
    // make exactly 79.
    const QString cut = QString(75, 'n') + ".txt";
    EXPECT_EQ(m_prompter.Entries("info: "),
              QStringList{"The file name \"" + QString::fromStdString(longName) +
                          "\" is longer than 79 characters, the most a message can carry; it is "
                          "attached as \"" +
                          cut + "\"."});
    // The content is stored under the cut name, the one the message will announce.
    EXPECT_EQ(ReadFileBytes(*StorePath(cut.toStdString())), "long");
    Session().Messages().CancelCompose();

    // Save File writes to a path of 150 characters.
    m_server.SendBytes(
        ReadReply("1\namy\nkim\nS~0_0_1_\nx\ny\n0\n0\n1\n", "t", {{"got.txt", 3, "received"}}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    const std::string target = DeepPath(m_dir.Path(), 160, "saved.txt");
    ASSERT_GE(target.size(), 150u);
    m_prompter.shown.clear();
    m_prompter.saveFiles = {QString::fromStdString(target)};
    InRead<QListWidget>(1079)->setCurrentRow(0);
    Button(Read().Window(), 1081)->click();
    // Proposed under the name it arrived with, in the folder last used for files.
    EXPECT_EQ(m_prompter.shown, QStringList{"save: " + QString::fromStdString(folder + "/got.txt")});
    EXPECT_EQ(ReadFileBytes(target), "received");
}

// ---- Replies the client cannot trust ----

TEST_F(Messages, AReplyGivenUpAfterABodyStillTakesEveryAnnouncedByte) {
    // The store folder has gone: the first attachment cannot be kept, so the
    // message is not shown; the second one, named like an opcode, is still
    // body bytes and must not open a TextPad.
    std::filesystem::remove_all(g_tempStoreDir);
    // The subject's tag announces two files. After "first.txt" can't be stored, the client still
    // has to read the second header and its 5 bytes to reach the end of the reply.
    m_server.SendBytes(ReadReply("1\namy\nkim\nS~0_0_2_\nx\ny\n0\n0\n2\n", "t",
                                 {{"first.txt", 3, "one"}, {"x.txt", 3, "hello"}}));
    SyncBytes();
    // Brings the store folder back before anything else needs it.
    std::filesystem::create_directories(g_tempStoreDir);
    EXPECT_FALSE(Read().Exists());
    EXPECT_FALSE(Session().TextPad().m_open);
    // The system's reason is given, in the box and the status line.
    const QString lost = "The message cannot be shown: its attachment \"first.txt\" could not "
                         "be stored: no such file or directory.";
    // One box for the whole reply, naming the attachment that failed and not the one behind it.
    EXPECT_EQ(m_prompter.shown, QStringList{"info: " + lost});
    EXPECT_EQ(Main()->StatusText(), lost);

    // The next reply is read as usual.
    m_server.SendBytes(ReadReply("2\namy\nkim\nNext\nx\ny\n0\n0\n0\n", "t", {}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    EXPECT_EQ(InRead<QLineEdit>(1036)->text(), "Next");
}

// What becomes of the connection after a reply the client cannot show.
enum class After {
    InStep,     // every announced byte was taken; the frames after it are frames
    Dropped,    // it cannot be followed: the connection is ended with the network error
    ServerClose // only the server's close ends it (a body or line still incomplete)
};

// A faulty reply and what should become of the connection. The name in what also becomes part of
// the test's name, so it has to differ from the others even after blanks are replaced.
struct BadReply {
    const char* what;
    std::string bytes;
    After after;
    // For a reply taken whole: why it is not shown.
    QString why = {};
};

// The Messages fixture run once for each BadReply in the table below.
class BadReplies : public Messages, public ::testing::WithParamInterface<BadReply> {};

TEST_P(BadReplies, AreAbandonedWithoutAWindow) {
    const BadReply& c = GetParam();
    // Sets a text that can't be mistaken for the expected one, so "Ready" below must have been put
    // there after the reply.
    Main()->SetStatusText("busy");
    m_server.SendBytes(c.bytes);
    switch (c.after) {
    case After::InStep:
        // The keepalive is answered only if the client took exactly the announced bytes and reads
        // the next one as a frame.
        SyncBytes();
        EXPECT_EQ(Main()->StatusText(), "Ready");
        EXPECT_EQ(m_prompter.shown, QStringList{"info: " + c.why}) << "the user is told why";
        break;
    case After::Dropped:
        // The client ends the connection itself, since without a usable length or count it can't
        // tell where the next frame begins.
        ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
        EXPECT_FALSE(m_app->Link().IsOpen());
        EXPECT_EQ(m_prompter.Warnings(),
                  QStringList{"There has been a network error. The message could not be read."});
        break;
    case After::ServerClose:
        // Only the server's close ends the reply; wherever it falls, it logs
        // the user out.
        m_server.CloseClient();
        ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
        settle(50);
        // Checks the last warning alone, so one shown before it doesn't matter here.
        EXPECT_EQ(m_prompter.Warnings().last(), "The connection to the class server was closed.");
        break;
    }
    // These hold for all three outcomes: no half-read message is shown, the progress bar is back
    // at rest and the program isn't asked to quit.
    EXPECT_FALSE(Read().Exists());
    EXPECT_EQ(Main()->ProgressHigh(), 1);
    EXPECT_FALSE(Session().QuitRequested());
}

namespace {
// A frame that announces one file, for the cases whose fault comes after it.
const std::string kFrame = EncodeFrame(OP_READ_MESSAGE, "1\namy\nkim\nS~0_0_1_\nx\ny\n0\n0\n1\n");
// A correct body of one letter: length 2 with the NUL.
const std::string kBody = "2\nt" + std::string(1, '\0');
} // namespace

// The faults fall into three groups. A name of 80 characters or a body of 1048577 bytes breaks a
// limit, but its length is known and it can be read past. A length, count or size that is
// malformed, negative or absurd can't be followed. A part that is merely cut short looks like a
// slow one, so the client goes on waiting until the server closes.
INSTANTIATE_TEST_SUITE_P(
    Messages, BadReplies,
    ::testing::Values(
        BadReply{"name line of 80 characters",
                 ReadReply("1\na\nk\nS~0_0_1_\nx\ny\n0\n0\n1\n", "t",
                           {{std::string(80, 'n'), 3, "abc"}}),
                 After::InStep,
                 "The message cannot be shown: the name of one of its attachments is longer "
                 "than 79 characters."},
        BadReply{"body over 1 MiB",
                 EncodeFrame(OP_READ_MESSAGE, "1\na\nk\nS~0_0_1_\nx\ny\n0\n0\n1\n") +
                     std::to_string((1 << 20) + 1) + "\n" + std::string((1 << 20) + 1, 'b') +
                     "f\n3\n2\nzz",
                 After::InStep,
                 "The message cannot be shown: its text is longer than 1048576 bytes."},
        BadReply{"length line past 79 characters", kFrame + std::string(85, '1') + "\n",
                 After::Dropped},
        BadReply{"negative length", kFrame + "-5\n", After::Dropped},
        BadReply{"length that is no number", kFrame + "abc\n", After::Dropped},
        BadReply{"absurd count",
                 EncodeFrame(OP_READ_MESSAGE, "1\na\nk\nS~0_0_5000_\nx\ny\n0\n0\n1\n") + kBody,
                 After::Dropped},
        BadReply{"negative count",
                 EncodeFrame(OP_READ_MESSAGE, "1\na\nk\nS~0_-1_0_\nx\ny\n0\n0\n1\n") + kBody,
                 After::Dropped},
        BadReply{"negative size", kFrame + kBody + "f\n3\n-7\n", After::Dropped},
        BadReply{"attachments that never arrive", kFrame + kBody, After::ServerClose},
        BadReply{"body cut short", kFrame + "50\nonly a little", After::ServerClose},
        BadReply{"last attachment cut short", kFrame + kBody + "f\n3\n100\nsome",
                 After::ServerClose}),
    [](const ::testing::TestParamInfo<BadReply>& param) {
        // GoogleTest takes letters, digits and underscores in such a name, so "negative length"
        // becomes negative_length.
        std::string n;
        for (const char* p = param.param.what; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// ---- Sends that fail, and logging out with the windows open ----

namespace {
// The text alone, without the prefix the prompter records; the test puts "warning: " in front.
const QString kSendBroke = QStringLiteral(
    "There has been a network error. The message has not been sent; it stays open so that you "
    "can send it again once you have logged in.");
// Already has the "yesno: " prefix, so it can be compared with a recorded prompt as it is.
const QString kDiscardQuestion = QStringLiteral(
    "yesno: You are no longer logged in, so the message you are writing cannot be sent. Do you "
    "want to discard it? (If you keep it, you can send it once you have logged in again.)");
} // namespace

// Adds a second login to the Messages fixture, for drafts that have to outlive a lost or ended
// connection.
class MessageConnection : public Messages {
protected:
    // The stall limit is global. Putting it back here covers a test that stops at a failed ASSERT
    // before its own reset, so a short limit can't carry over into the next test.
    ~MessageConnection() override { g_bodyStallMs = kBodyStallMs; }
    // Logs in again through the class table, as the Login page would.
    void LogInAgain() {
        // The chosen entry "cs101[Course]" names this class by its id and title; its address and
        // port lead back to the fake server.
        Session().m_classTable = {ClassEntry{"cs101", "Course", "127.0.0.1", m_server.Port(), 5}};
        // Read before Login, so that the wait below is for the new connection and not for an
        // earlier one.
        const int before = m_server.Accepted();
        Session().Login(QStringLiteral("cs101[Course]"), QStringLiteral("pat"),
                        QStringLiteral("pw"));
        ASSERT_TRUE(waitFor(
            [&] { return m_server.Accepted() == before + 1 && !m_server.Frames().empty(); }));
        // Sent once the client's login frame is there; the login is complete when the client has
        // taken this answer.
        m_server.SendFrame(OP_LOGIN_DONE, "");
        ASSERT_TRUE(waitFor([&] { return LoggedIn(Session()); }));
        // Both counters start again with the new connection, so Bytes() now begins with its login
        // frame and the next keepalive answer is the first.
        m_bytesStart = 0;
        m_byteSyncs = 0;
    }
    QPushButton* SendButton() { return Button(Compose().Window(), 1052); }
};

TEST_F(MessageConnection, AStalledAttachmentEndsTheConnectionAndTheDraftWaitsForTheNextLogin) {
    // At 6 MiB the file is far larger than what the sockets can hold while the server isn't
    // reading, so the send has to stop part of the way.
    const std::string content = Pattern(6 << 20, 4);
    const std::string source = m_dir.Path() + "/big.bin";
    WriteFileBytes(source, content);
    StartDraft("Hello", "the text", {0});
    m_prompter.openFiles = {QString::fromStdString(source)};
    Button(Compose().Window(), 5)->click();
    // The server stops reading: the attachment stalls once the buffers are full.
    const int small = 16 << 10;
    ::setsockopt(m_app->Link().Socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    m_server.SetReading(false);
    // Shortens the time a body may stand still to 300 ms, so the test needn't wait for the usual
    // limit.
    g_bodyStallMs = 300;
    m_prompter.shown.clear();
    SendButton()->click();
    // The message goes out from the event loop; the stall is noticed there.
    ASSERT_TRUE(waitFor([&] { return !m_prompter.shown.isEmpty(); }));
    // Put back as soon as the stall has been seen, because the same large file is sent again below
    // and should have the usual time.
    g_bodyStallMs = kBodyStallMs;

    EXPECT_EQ(m_prompter.shown, QStringList{"warning: " + kSendBroke});
    EXPECT_EQ(Session().m_state, STATE_LOGGED_OUT);
    EXPECT_FALSE(m_app->Link().IsOpen());
    EXPECT_NE(Main()->StatusText(), "Ready");
    // A keepalive that arrives now finds nothing to answer on.
    m_server.SendFrame(OP_PING, "pat\n");
    m_server.SetReading(true);
    // The server learns of the closed connection by reading up to its end, so reading has to be on
    // again before this wait.
    ASSERT_TRUE(waitFor([&] { return !m_server.ClientConnected(); }));
    const std::string sent = Bytes();
    // "the text" has 8 characters and is announced as 9 with the NUL.
    const std::string expected = SendHeader(1, "amy", "Hello~0_0_1_") + "9\nthe text" +
                                 std::string(1, '\0') + "big.bin\n3\n" +
                                 std::to_string(content.size()) + "\n" + content;
    // The bytes must be a true beginning of the message: shorter than the whole and the same up to
    // where they stop. An answer to the late keepalive would show as a difference.
    ASSERT_LT(sent.size(), expected.size());
    EXPECT_EQ(sent, expected.substr(0, sent.size())) << "nothing but the message went out";

    // The draft is all there, asks nothing, and cannot be sent while logged out.
    settle(50);
    ASSERT_TRUE(Compose().Exists());
    // The failure had its one warning. The question whether to discard the draft, asked after
    // other logouts, must not follow it.
    EXPECT_EQ(m_prompter.shown.size(), 1);
    EXPECT_EQ(InCompose<QLineEdit>(1054)->text(), "Hello");
    EXPECT_EQ(InCompose<QPlainTextEdit>(1050)->toPlainText(), "the text");
    EXPECT_EQ(Texts(InCompose<QListWidget>(1076)), QStringList{"big.bin"});
    // The draft stays but can't be sent without a connection; logging in enables the button again,
    // as checked below.
    EXPECT_FALSE(SendButton()->isEnabled());

    // Logged in again, the same draft goes out whole.
    LogInAgain();
    EXPECT_TRUE(SendButton()->isEnabled());
    SendButton()->click();
    SyncBytes();
    EXPECT_EQ(Bytes().substr(0, 1), std::string(1, static_cast<char>(OP_LOGIN)));
    // Looked for anywhere in the bytes, since the login frame comes first. The file goes from its
    // beginning again and doesn't resume where it stalled.
    EXPECT_NE(Bytes().find(expected), std::string::npos);
    EXPECT_FALSE(Compose().Exists()) << "closed once the last byte has gone";
    EXPECT_EQ(Main()->StatusText(), "Ready");
}

TEST_F(MessageConnection, LoggingOutClosesTheWindowsAndAsksBeforeADraftIsLost) {
    PutStoreFile("mine.txt", "my file");
    m_server.SendBytes(ReadReply("1\namy\nkim\nS~0_0_1_\nx\ny\n0\n0\n1\n", "t",
                                 {{"theirs.txt", 3, "their file"}}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    StartDraft("s", "", {});
    Session().Messages().AddDraftListEntry(ATTACH_FILE, "mine.txt");
    m_prompter.shown.clear();
    // One answer, for the first logout. The second logout below finds none left, and the prompter
    // then takes Yes.
    m_prompter.yesNo = {false}; // keep it
    // The logout button on the Users page.
    Button(Main()->UsersPage(), 1040)->click();
    EXPECT_FALSE(Read().Exists()) << "a read message closes at once";
    // The question comes after the click has returned, once the logout is finished, while the read
    // window is already closed by then.
    ASSERT_TRUE(waitFor([&] { return !m_prompter.shown.isEmpty(); }));
    EXPECT_EQ(m_prompter.shown, QStringList{kDiscardQuestion});
    ASSERT_TRUE(Compose().Exists());
    EXPECT_FALSE(SendButton()->isEnabled());
    // Whatever reaches Send while logged out sends nothing and ends nothing.
    m_prompter.shown.clear();
    // Called directly because the button is disabled. Send has to check the login itself, as it
    // can be reached by other ways than the button.
    Session().Messages().SendCompose();
    EXPECT_EQ(m_prompter.shown, QStringList{"warning: You must be logged in to send a message."});
    EXPECT_FALSE(Session().QuitRequested());

    // A draft kept once is asked about again at the next logout; Yes discards
    // it with its store files.
    LogInAgain();
    m_prompter.shown.clear();
    Button(Main()->UsersPage(), 1040)->click();
    ASSERT_TRUE(waitFor([&] { return !Compose().Exists(); }));
    EXPECT_EQ(m_prompter.shown, QStringList{kDiscardQuestion});
    // A size of -1 means that the file is gone: discarding the draft also deleted its attachment
    // from the store.
    EXPECT_EQ(StoreFileSize("mine.txt"), -1);
    EXPECT_FALSE(Session().QuitRequested());
}

TEST_F(MessageConnection, ALostServerClosesTheWindowsAndAnEmptyDraftGoesWithoutAQuestion) {
    m_server.SendBytes(ReadReply("1\namy\nkim\nS\nx\ny\n0\n0\n0\n", "t", {}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    ASSERT_TRUE(Session().Messages().BeginCompose());
    m_prompter.shown.clear();
    m_server.CloseClient();
    ASSERT_TRUE(waitFor([&] { return !Compose().Exists(); }));
    EXPECT_FALSE(Read().Exists());
    // Just the warning of the lost connection. A question about the empty draft would be a second
    // entry.
    EXPECT_EQ(m_prompter.shown,
              QStringList{"warning: The connection to the class server was closed."});

    // With a draft: the warning first, then the question; Yes closes it.
    // (Without a login kept for this run, so the loss is said by the warning
    // rather than by the Reconnecting window.)
    LogInAgain();
    Session().ForgetLogin();
    // Text alone, without a subject or recipient, is enough to bring up the question.
    StartDraft("", "some text", {});
    m_prompter.shown.clear();
    m_server.CloseClient();
    ASSERT_TRUE(waitFor([&] { return !Compose().Exists(); }));
    EXPECT_EQ(
        m_prompter.shown,
        (QStringList{"warning: The connection to the class server was closed.", kDiscardQuestion}));
}

// A read reply with a large attachment arriving slowly: the window goes on,
// Cancel beside the progress bar drains the rest without keeping it (nothing
// is shown or stored) and says so, and the stream stays in step.
TEST_F(Messages, CancellingAReadReplyDrainsTheRestAndKeepsNothing) {
    // 4 MiB in pieces of 32 KiB make 128 pieces, which leaves time to press Cancel while the
    // attachment is still coming in.
    const std::string big(4 << 20, 'a');
    const std::string reply = ReadReply("7\nkim\npat\nBig~0_0_1_\nx\ny\n0\n0\n1\n", "the text",
                                        {{"big.bin", 3, big}});
    // Where the attachment's own bytes begin. The part before it goes out at once, so the client
    // is at the download stage right away.
    const std::size_t head = reply.size() - big.size();
    m_server.SendBytes(reply.substr(0, head));
    m_server.SendInPieces(reply.substr(head), 32 << 10, 3);
    // Stands directly behind the attachment. It is read as a frame only if the drain ends on the
    // last announced byte.
    m_server.SendFrame(OP_PING, "pat\n");
    ASSERT_TRUE(waitFor([&] { return Main()->StatusText() == "Downloading File Attachment ..."; }));
    // The Cancel button beside the progress bar. It is enabled while a reply is coming in and must
    // be disabled again afterwards.
    auto* cancel = findControlAs<QPushButton>(Main(), 1012);
    ASSERT_TRUE(cancel->isEnabled());
    cancel->click();
    // The rest still has to arrive and be thrown away, because the server doesn't stop sending;
    // hence the long limit.
    ASSERT_TRUE(waitFor([&] { return !Session().ReceivingBody(); }, 30000));
    EXPECT_EQ(Main()->StatusText(), "Reading the message was cancelled.");
    EXPECT_FALSE(Read().Exists());
    EXPECT_FALSE(std::filesystem::exists(*StorePath("big.bin")));
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
    // The answer to that ping is already in the server's record, so SyncBytes has to wait for a
    // second one. Counting from 0 it would be satisfied by the first.
    m_byteSyncs = 1; // the ping sent behind the reply
    SyncBytes();
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
}
