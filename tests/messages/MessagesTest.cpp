// Stored messages on the real windows against the fake server: the
// Messages tab, the Compose Message window and what Send puts on the wire,
// the Read Message window with its downloads, and Reply.
#include "collab/ChatFixture.h"
#include "messages/ComposeDlg.h"
#include "messages/MessageFormat.h"
#include "messages/MessagesPage.h"
#include "messages/ReadMsgDlg.h"
#include "messages/TempStore.h"

#include <QDate>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <filesystem>

namespace {
std::string Pattern(std::size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7 + 3) & 0xff);
    return s;
}

std::string Today() {
    QDate d = QDate::currentDate();
    return std::to_string(d.month()) + "/" + std::to_string(d.day()) + "/" +
           std::to_string(d.year());
}

void PutStoreFile(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(CreateStoreFile(name));
    ASSERT_TRUE(AppendStoreFile(name, bytes.data(), bytes.size()));
}

QStringList Texts(QListWidget* list) {
    QStringList out;
    for (int i = 0; list && i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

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
    for (const Attachment& a : attachments)
        out += a.name + "\n" + std::to_string(a.kind) + "\n" + std::to_string(a.bytes.size()) +
               "\n" + a.bytes;
    return out;
}
} // namespace

class Messages : public ChatTest {
protected:
    void SetUp() override {
        StartLoggedIn();
        Session().m_className = "cs101";
        for (const char* m : {"bob", "cat", "amy", "kim"})
            Session().m_classMembers.PushFront(m);
        m_bytesStart = m_server.Received().size();
    }
    std::string Bytes() { return m_server.Received().substr(m_bytesStart); }
    // A keepalive answered after everything sent before it was handled; works
    // while raw bodies are in the byte stream.
    void SyncBytes() {
        m_server.SendFrame(OP_PING, "pat\n");
        const std::string answer = EncodeFrame(OP_PING, "pat\n");
        const std::size_t want = ++m_byteSyncs;
        ASSERT_TRUE(waitFor([&] {
            std::string all = m_server.Received();
            std::size_t n = 0;
            for (std::size_t p = all.find(answer); p != std::string::npos;
                 p = all.find(answer, p + 1))
                ++n;
            return n >= want;
        })) << "the stream is out of step";
    }
    QListWidget* MessageList() { return Main()->MessagesPage()->MessageList(); }
    CComposeDlg& Compose() { return m_app->ComposeDialog(); }
    CReadMsgDlg& Read() { return m_app->ReadDialog(); }
    template <typename T> T* InCompose(int id) { return findControlAs<T>(Compose().Window(), id); }
    template <typename T> T* InRead(int id) { return findControlAs<T>(Read().Window(), id); }
    // Opens the compose window with a subject, a body and recipients (rows of
    // the sorted list: amy, bob, cat, kim).
    void StartDraft(const QString& subject, const QString& body, std::initializer_list<int> rows) {
        ASSERT_TRUE(Session().BeginCompose());
        InCompose<QLineEdit>(1054)->setText(subject);
        InCompose<QPlainTextEdit>(1050)->setPlainText(body);
        for (int r : rows)
            InCompose<QListWidget>(1086)->item(r)->setSelected(true);
    }
    std::string SendHeader(int total, const std::string& recipients = "cat,amy",
                           const std::string& subject = "Hello~0_0_0_") {
        return EncodeFrame(OP_SEND_MESSAGE, recipients + "\npat\n" + subject + "\ncs101\n" +
                                                Today() + "\n0\n0\n" + std::to_string(total) +
                                                "\n");
    }

    std::size_t m_bytesStart = 0;
    std::size_t m_byteSyncs = 0;
};

// ---- The list ----

TEST_F(Messages, TheListShowsRowsAndReadAndDeleteSendTheNumber) {
    m_server.SendFrame(OP_MESSAGE_LIST, "3\n");
    m_server.SendFrame(OP_MESSAGE_ENTRY, "12\namy,bob\nkim\nLab~1_0_2_\nx\ny\n0\n0\n3\n");
    m_server.SendFrame(OP_MESSAGE_ENTRY, "13\namy\nbob\nPlain\nx\ny\n4\n5\n6\n");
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
    EXPECT_EQ(Main()->ProgressHigh(), 1);
    EXPECT_EQ(Main()->StatusText(), "Ready");

    // Nothing selected: the warning, nothing sent.
    auto* page = Main()->MessagesPage();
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
    Button(page, 1028)->click();
    Sync();
    EXPECT_EQ(SentTexts(OP_READ_MESSAGE),
              (std::vector<std::string>{"cs101\n14\n", "cs101\n13\n", "cs101\n13\n"}));
    EXPECT_EQ(SentTexts(OP_DELETE_MESSAGE), std::vector<std::string>{"cs101\n12\n"});
    EXPECT_EQ(MessageList()->count(), 3) << "the row stays until the next list";

    m_server.SendFrame(OP_MESSAGE_LIST, "0\n");
    Sync();
    EXPECT_EQ(MessageList()->count(), 0);
    EXPECT_EQ(Main()->ProgressHigh(), 0);
}

// The Messages tab counts the listed messages not read yet on this computer;
// their rows are bold. What was read is kept in the settings folder.
TEST_F(Messages, UnreadMessagesAreCountedOnTheTabAndMarked) {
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
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(MessageList()->item(i)->font().bold()) << i;
    MessageList()->setCurrentRow(1);
    Button(Main()->MessagesPage(), 1026)->click();
    EXPECT_EQ(tabs->tabText(TAB_MESSAGES), "Messages (2)");
    EXPECT_FALSE(MessageList()->item(1)->font().bold());
    // The next list (and the next run) remembers it.
    sendList();
    EXPECT_EQ(tabs->tabText(TAB_MESSAGES), "Messages (2)");
    EXPECT_FALSE(MessageList()->item(1)->font().bold());
    EXPECT_TRUE(ReadFileBytes("read-messages.txt").ends_with("\t13\n"));
    // Logging out empties the list and the count.
    Session().Logout();
    EXPECT_EQ(tabs->tabText(TAB_MESSAGES), "Messages");
}

// ---- Composing and sending ----

TEST_F(Messages, SendPutsTheFrameTheBodyAndAFileOnTheWireByteForByte) {
    const std::string content = Pattern(5000);
    const std::string source = m_dir.Path() + "/notes.txt";
    WriteFileBytes(source, content);
    StartDraft("Hello", QString(1000, QChar('b')), {0, 2});
    m_prompter.openFiles = {QString::fromStdString(source)};
    Button(Compose().Window(), 5)->click();
    EXPECT_EQ(Texts(InCompose<QListWidget>(1076)), QStringList{"notes.txt"});
    Button(Compose().Window(), 1052)->click();

    const std::string expected = SendHeader(1, "cat,amy", "Hello~0_0_1_") + "1001\n" +
                                 std::string(1000, 'b') + std::string(1, '\0') +
                                 "notes.txt\n3\n5000\n" + content;
    ASSERT_TRUE(waitFor([&] { return Bytes().size() >= expected.size(); }));
    SyncBytes();
    EXPECT_EQ(Bytes().substr(0, expected.size()), expected);
    EXPECT_FALSE(Compose().Exists());
    EXPECT_EQ(Main()->StatusText(), "Ready");
    EXPECT_TRUE(Session().m_tempFiles.Contains("notes.txt"));
    EXPECT_TRUE(m_prompter.Entries("info: ").isEmpty());
}

TEST_F(Messages, AttachmentsGoWhiteboardsThenSoundsThenFilesInListOrder) {
    PutStoreFile("sketch b", "BB");
    PutStoreFile("sketch a", "A");
    PutStoreFile("memo.au.gsm", "GSM!");
    PutStoreFile("data.bin", "0123456789");
    StartDraft("Hello", "x", {0, 2});
    ASSERT_TRUE(Session().AddDraftListEntry(ATTACH_WHITEBOARD, "sketch b"));
    ASSERT_TRUE(Session().AddDraftListEntry(ATTACH_WHITEBOARD, "sketch a"));
    ASSERT_TRUE(Session().AddDraftListEntry(ATTACH_SOUND, "memo"));
    ASSERT_TRUE(Session().AddDraftListEntry(ATTACH_FILE, "data.bin"));
    // Removing ignores case and counts only what was there.
    ASSERT_TRUE(Session().AddDraftListEntry(ATTACH_FILE, "gone.txt"));
    EXPECT_TRUE(Session().RemoveDraftListEntry(ATTACH_FILE, "GONE.TXT"));
    EXPECT_FALSE(Session().RemoveDraftListEntry(ATTACH_FILE, "gone.txt"));
    EXPECT_EQ(Compose().m_fileCount, 1);
    Button(Compose().Window(), 1052)->click();

    const std::string expected = SendHeader(4, "cat,amy", "Hello~2_1_1_") + "2\nx" +
                                 std::string(1, '\0') + "sketch a\n1\n1\nA" + "sketch b\n1\n2\nBB" +
                                 "memo.au.gsm\n2\n4\nGSM!" + "data.bin\n3\n10\n0123456789";
    SyncBytes();
    EXPECT_EQ(Bytes().substr(0, expected.size()), expected);
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

TEST_F(Messages, EveryRefusalOfSendShowsItsTextAndSendsNothing) {
    PutStoreFile("here.txt", "x");
    struct Case {
        const char* what;
        QString subject, body;
        std::vector<int> rows;
        std::function<void(CSession&)> prepare;
        QString shown;
    };
    const auto noop = [](CSession&) {};
    const Case cases[] = {
        {"no subject", "", "b", {0}, noop, "warning: You must have a subject."},
        {"no text", "s", "", {0}, noop, "warning: There must be some text in this message."},
        {"no recipient", "s", "b", {}, noop, "warning: You must choose at least one recipient."},
        {"a whiteboard not yet attached",
         "s",
         "b",
         {0},
         [](CSession& t) { t.m_whiteboardSlots[4].state = 2; },
         "warning: You have open Whiteboards. Please attach or cancel these before sending "
         "your message."},
        {"an attachment gone from the store",
         "s",
         "b",
         {0},
         [](CSession& t) {
             t.AddDraftListEntry(ATTACH_FILE, "here.txt");
             t.AddDraftListEntry(ATTACH_FILE, "missing.txt");
         },
         "info: The message had an error. File name did not exist."},
        {"a name that would shift the header",
         "s",
         "b",
         {0},
         [](CSession& t) { t.AddDraftListEntry(ATTACH_WHITEBOARD, "two\nlines"); },
         "info: The message had an error. File name did not transfer correctly."},
        {"a sound name past 79 characters with its suffix",
         "s",
         "b",
         {0},
         [](CSession& t) { t.AddDraftListEntry(ATTACH_SOUND, QString(73, 'm')); },
         "info: The attachment name \"" + QString(73, 'm') +
             ".au.gsm\" is too long to send. Please remove it and attach it under a shorter "
             "name."},
        {"a sound whose store file is missing",
         "s",
         "b",
         {0},
         [](CSession& t) { t.AddDraftListEntry(ATTACH_SOUND, "here.txt"); },
         "info: The message had an error. File name did not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_prompter.shown.clear();
        Session().m_whiteboardSlots[4].state = 0;
        ASSERT_TRUE(Session().BeginCompose());
        InCompose<QLineEdit>(1054)->setText(c.subject);
        InCompose<QPlainTextEdit>(1050)->setPlainText(c.body);
        for (int r : c.rows)
            InCompose<QListWidget>(1086)->item(r)->setSelected(true);
        c.prepare(Session());
        Button(Compose().Window(), 1052)->click();
        EXPECT_EQ(m_prompter.shown, QStringList{c.shown});
        EXPECT_TRUE(Compose().Exists()) << "the window stays open";
        Session().CancelCompose();
    }
    Session().m_whiteboardSlots[4].state = 0;
    SyncBytes();
    EXPECT_EQ(Bytes(), EncodeFrame(OP_PING, "pat\n")) << "nothing but the keepalive";
}

TEST_F(Messages, FramesThatWouldShiftOrOverflowAreMendedOrRefused) {
    // Pasted newlines become blanks, so every later field stays in place.
    StartDraft("two\nlines\r", "body", {1});
    Button(Compose().Window(), 1052)->click();
    SyncBytes();
    const std::string frame = SendHeader(0, "bob", "two lines ~0_0_0_");
    EXPECT_EQ(Bytes().substr(0, frame.size()), frame);

    // A draft whose lists lost an entry announces nothing.
    MessageDraft draft;
    draft.recipients.PushFront("amy");
    draft.subject = "s";
    draft.body = "b";
    draft.whiteboards = 1;
    m_prompter.shown.clear();
    m_bytesStart = m_server.Received().size();
    Session().SendComposedMessage(draft);
    // A recipient list that would pass 4096 bytes is refused.
    MessageDraft crowd = draft;
    crowd.whiteboards = 0;
    crowd.recipients.Clear();
    for (int i = 0; i < 100; ++i)
        crowd.recipients.PushFront(std::string(60, 'a' + i % 26) + std::to_string(i));
    Session().SendComposedMessage(crowd);
    // An entry that is nothing but a remark leaves no recipient.
    MessageDraft empty = draft;
    empty.whiteboards = 0;
    empty.recipients.Clear();
    empty.recipients.PushFront("");
    Session().SendComposedMessage(empty);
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
    if (std::filesystem::file_size(source, ec) != 4096 || ReadFileBytes(source).size() >= 4096)
        GTEST_SKIP() << "no suitable kernel file";
    std::filesystem::create_symlink(source, *StorePath("cpus"));
    StartDraft("Hello", "x", {0, 2});
    Session().AddDraftListEntry(ATTACH_FILE, "cpus");
    Session().m_classMembers.Clear();
    Button(Compose().Window(), 1052)->click();
    const std::string head = SendHeader(1, "cat,amy", "Hello~0_0_1_") + "2\nx" +
                             std::string(1, '\0') + "cpus\n3\n4096\n";
    // The keepalive answer comes right after exactly 4096 body bytes.
    SyncBytes();
    const std::string got = Bytes();
    ASSERT_GE(got.size(), head.size() + 4096);
    EXPECT_EQ(got.substr(0, head.size()), head);
    EXPECT_EQ(got.substr(head.size() + 4096), EncodeFrame(OP_PING, "pat\n"));
    EXPECT_EQ(m_prompter.shown,
              QStringList{"info: The attachment \"cpus\" could not be sent whole."});
}

TEST_F(Messages, TheAttachmentListsRemoveByButtonAndKeyAndCancelFreesDraftSlots) {
    StartDraft("s", "b", {0});
    Session().m_draftAttachments.PushFront("memo");
    Session().AddDraftListEntry(ATTACH_SOUND, "memo");
    Session().AddDraftListEntry(ATTACH_FILE, "a.txt");
    Session().AddDraftListEntry(ATTACH_FILE, "b.txt");
    auto* sounds = InCompose<QListWidget>(1075);
    auto* files = InCompose<QListWidget>(1076);
    Button(Compose().Window(), 8)->click(); // nothing selected: nothing happens
    EXPECT_EQ(files->count(), 2);
    files->setCurrentRow(0);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(files, &del);
    EXPECT_EQ(Texts(files), QStringList{"b.txt"});
    sounds->setCurrentRow(0);
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(sounds, &back);
    EXPECT_EQ(sounds->count(), 0);
    EXPECT_TRUE(Session().m_draftAttachments.Empty());
    files->setCurrentRow(0);
    Button(Compose().Window(), 8)->click();
    EXPECT_EQ(Compose().m_fileCount, 0);

    // Enter does nothing here.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(InCompose<QLineEdit>(1054), &enter);
    EXPECT_TRUE(Compose().Exists());

    // Only draft slots are freed; a viewed whiteboard stays.
    Session().m_whiteboardSlots[1] = {2, "drawing"};
    Session().m_whiteboardSlots[2] = {1, "viewed"};
    Button(Compose().Window(), 2)->click();
    EXPECT_FALSE(Compose().Exists());
    EXPECT_EQ(Session().m_whiteboardSlots[1].state, 0);
    EXPECT_EQ(Session().m_whiteboardSlots[1].text, "Not Created Yet");
    EXPECT_EQ(Session().m_whiteboardSlots[2].state, 1);
    EXPECT_FALSE(Session().AddDraftListEntry(ATTACH_FILE, "late.txt"));
    EXPECT_FALSE(Session().ComposeWindowOpen());
}

TEST_F(Messages, NewWhiteboardsTakeTheLowestFreeSlotAndGiveItBackWhenNothingOpens) {
    ASSERT_TRUE(Session().BeginCompose());
    EXPECT_FALSE(Session().BeginCompose());
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"You are already composing a message"});
    Session().m_whiteboardSlots[1].state = 1;
    Button(Compose().Window(), 3)->click();
    for (int s = 2; s <= 9; ++s)
        EXPECT_EQ(Session().m_whiteboardSlots[s].state, 0) << s;
    for (int s = 1; s <= 9; ++s)
        Session().m_whiteboardSlots[s].state = 1;
    m_prompter.shown.clear();
    Button(Compose().Window(), 3)->click();
    EXPECT_EQ(
        m_prompter.shown,
        QStringList{"info: Can't open additional whiteboard, all possible windows are open."});
    // Escape is Cancel: the draft slot goes with the window.
    Session().m_whiteboardSlots[9].state = 2;
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(Compose().Window(), &esc);
    ASSERT_TRUE(waitFor([&] { return !Compose().Exists(); }));
    EXPECT_EQ(Session().m_whiteboardSlots[9].state, 0);
}

// ---- Reading and replying ----

TEST_F(Messages, ReadingStoresEveryAttachmentAndListsSoundsWithoutTheirSuffix) {
    const std::string board = Pattern(3000, 1), sound = Pattern(700, 2), file = Pattern(5000, 3);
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
    EXPECT_EQ(Texts(InRead<QListWidget>(1078)), QStringList{"hi"});
    EXPECT_EQ(Texts(InRead<QListWidget>(1079)), QStringList{"notes.txt"});
    EXPECT_EQ(ReadFileBytes(*StorePath("board.bmp")), board);
    EXPECT_EQ(ReadFileBytes(*StorePath("hi.au.gsm")), sound);
    EXPECT_EQ(ReadFileBytes(*StorePath("notes.txt")), file);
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
    m_prompter.saveFiles = {QString::fromStdString(target)};
    InRead<QListWidget>(1079)->setCurrentRow(0);
    Button(Read().Window(), 1081)->click();
    EXPECT_EQ(m_prompter.shown, QStringList{"save: notes.txt"});
    EXPECT_EQ(ReadFileBytes(target), file);

    // Reply: the subject, the quoted body, the sender added, the three attachments.
    Button(Read().Window(), 4)->click();
    ASSERT_TRUE(Compose().Exists());
    EXPECT_FALSE(Read().Exists());
    EXPECT_EQ(InCompose<QLineEdit>(1054)->text(), "re: Lab");
    EXPECT_EQ(InCompose<QPlainTextEdit>(1050)->toPlainText(),
              "\n------ Original Message ------\nDear amy,\nthe lab.");
    EXPECT_EQ(InCompose<QPlainTextEdit>(1050)->textCursor().position(), 0);
    QStringList selected;
    for (auto* item : InCompose<QListWidget>(1086)->selectedItems())
        selected << item->text();
    selected.sort();
    EXPECT_EQ(selected, (QStringList{"amy", "kim"}));
    EXPECT_EQ(Texts(InCompose<QListWidget>(1074)), QStringList{"board.bmp"});
    EXPECT_EQ(Texts(InCompose<QListWidget>(1075)), QStringList{"hi"});
    EXPECT_EQ(Texts(InCompose<QListWidget>(1076)), QStringList{"notes.txt"});
    EXPECT_EQ(Compose().m_whiteboardCount + Compose().m_soundCount + Compose().m_fileCount, 3);
    EXPECT_TRUE(Session().m_draftAttachments.Contains("hi"));

    // Sending the answer sends the downloaded files again under their names.
    m_bytesStart = m_server.Received().size();
    Button(Compose().Window(), 1052)->click();
    SyncBytes();
    const std::string all = Bytes();
    for (std::string h : {"board.bmp\n1\n3000\n" + board, "hi.au.gsm\n2\n700\n" + sound,
                          "notes.txt\n3\n5000\n" + file})
        EXPECT_NE(all.find(h), std::string::npos) << h.substr(0, 12);
    const std::string frame = SendHeader(3, "kim,amy", "re: Lab~1_1_1_");
    EXPECT_EQ(all.substr(0, frame.size()), frame);
}

TEST_F(Messages, ReplyKeepsASenderWhoIsListedAndWaitsForAnOpenDraft) {
    m_server.SendBytes(ReadReply("1\nAmy,kim\nkim\nS\nx\ny\n0\n0\n0\n", "t", {}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    ASSERT_TRUE(Session().BeginCompose());
    m_prompter.shown.clear();
    Button(Read().Window(), 4)->click();
    EXPECT_EQ(m_prompter.shown, QStringList{"warning: You are already composing a message"});
    EXPECT_TRUE(Read().Exists());
    Session().CancelCompose();
    Button(Read().Window(), 4)->click();
    QStringList selected;
    for (auto* item : InCompose<QListWidget>(1086)->selectedItems())
        selected << item->text();
    selected.sort();
    EXPECT_EQ(selected, (QStringList{"amy", "kim"})) << "kim is not added twice";
}

TEST_F(Messages, SameNamesAndNamesTheClientStillNeedsAreKeptApart) {
    PutStoreFile("whiteboard.bmp", "chat picture");
    PutStoreFile("draft.txt", "my draft");
    ASSERT_TRUE(Session().BeginCompose());
    Session().AddDraftListEntry(ATTACH_FILE, "draft.txt");
    m_server.SendBytes(ReadReply("1\namy\nkim\nS~1_0_3_\nx\ny\n0\n0\n4\n", "t",
                                 {{"whiteboard.bmp", 1, "W"},
                                  {"notes.txt", 3, "first"},
                                  {"notes.txt", 3, "second"},
                                  {"draft.txt", 3, "theirs"}}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    EXPECT_EQ(ReadFileBytes(*StorePath("whiteboard.bmp")), "chat picture");
    EXPECT_EQ(ReadFileBytes(*StorePath("draft.txt")), "my draft");
    EXPECT_EQ(Texts(InRead<QListWidget>(1077)), QStringList{"whiteboard.bmp"});
    EXPECT_EQ(Texts(InRead<QListWidget>(1079)),
              (QStringList{"draft.txt", "notes.txt", "notes.txt"}));
    // Each entry saves its own bytes.
    QStringList saved;
    auto* files = InRead<QListWidget>(1079);
    for (int row = 0; row < 3; ++row) {
        const std::string target = m_dir.Path() + "/out" + std::to_string(row);
        m_prompter.saveFiles = {QString::fromStdString(target)};
        files->setCurrentRow(row);
        Button(Read().Window(), 1081)->click();
        saved << QString::fromStdString(ReadFileBytes(target));
    }
    saved.sort();
    EXPECT_EQ(saved, (QStringList{"first", "second", "theirs"}));

    // A file attached under a name the read window still lists keeps both.
    const std::string source = m_dir.Path() + "/notes.txt";
    WriteFileBytes(source, "attached");
    m_prompter.openFiles = {QString::fromStdString(source)};
    Button(Compose().Window(), 5)->click();
    EXPECT_EQ(Texts(InCompose<QListWidget>(1076)), (QStringList{"draft.txt", "notes(3).txt"}));
    EXPECT_EQ(ReadFileBytes(*StorePath("notes(3).txt")), "attached");
    EXPECT_EQ(ReadFileBytes(*StorePath("notes.txt")), "first");
}

TEST_F(Messages, HostileAndEmptyNamesStayInsideTheStore) {
    const std::string parent = std::filesystem::path(g_tempStoreDir).parent_path().string();
    std::filesystem::remove(parent + "/x");
    m_server.SendBytes(
        ReadReply("1\namy\nkim\nS~0_0_4_\nx\ny\n0\n0\n4\n", "t",
                  {{"../x", 3, "up"}, {"a/b", 3, "ab"}, {"", 3, "none"}, {"zero", 3, ""}}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    EXPECT_FALSE(std::filesystem::exists(parent + "/x"));
    EXPECT_EQ(ReadFileBytes(*StorePath(".._x")), "up");
    EXPECT_EQ(ReadFileBytes(*StorePath("a_b")), "ab");
    EXPECT_EQ(ReadFileBytes(*StorePath("attachment")), "none");
    EXPECT_EQ(StoreFileSize("zero"), 0);
    EXPECT_EQ(Texts(InRead<QListWidget>(1079)), (QStringList{"../x", "a/b", "attachment", "zero"}));
}

TEST_F(Messages, ClosingTheReadWindowFreesViewedSlotsOnlyAndANewMessageReplacesIt) {
    m_server.SendBytes(ReadReply("1\namy\nkim\nFirst\nx\ny\n0\n0\n0\n", "one", {}));
    m_server.SendBytes(ReadReply("2\namy\nkim\nSecond\nx\ny\n0\n0\n0\n", "two", {}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    EXPECT_EQ(InRead<QLineEdit>(1036)->text(), "Second");
    Session().m_whiteboardSlots[3] = {1, "board.bmp"};
    Session().m_whiteboardSlots[5] = {2, "draft"};
    Button(Read().Window(), 2)->click();
    EXPECT_FALSE(Read().Exists());
    EXPECT_EQ(Session().m_whiteboardSlots[3].state, 0);
    EXPECT_EQ(Session().m_whiteboardSlots[3].text, "Not Created Yet");
    EXPECT_EQ(Session().m_whiteboardSlots[5].state, 2);

    // Escape is Close.
    m_server.SendBytes(ReadReply("3\namy\nkim\nThird\nx\ny\n0\n0\n0\n", "three", {}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    Session().m_whiteboardSlots[6] = {1, "other.bmp"};
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(Read().Window(), &esc);
    ASSERT_TRUE(waitFor([&] { return !Read().Exists(); }));
    EXPECT_EQ(Session().m_whiteboardSlots[6].state, 0);
}

// ---- Replies the client cannot trust ----

struct BadReply {
    const char* what;
    std::string bytes;
    // True when the frames after the reply are still read as frames.
    bool inStep;
};

class BadReplies : public Messages, public ::testing::WithParamInterface<BadReply> {};

TEST_P(BadReplies, AreAbandonedWithoutAWindow) {
    const BadReply& c = GetParam();
    Main()->SetStatusText("busy");
    m_server.SendBytes(c.bytes);
    if (c.inStep) {
        SyncBytes();
        EXPECT_EQ(Main()->StatusText(), "Ready");
    } else {
        // Only the server's close ends the reply. A close that cuts a body
        // short is a failed receive; one between fields logs the user out.
        m_server.CloseClient();
        ASSERT_TRUE(waitFor([&] {
            return Main()->StatusText() == "Ready" || Session().m_state == STATE_LOGGED_OUT;
        }));
        settle(50);
        if (Session().m_state == STATE_LOGGED_OUT)
            EXPECT_EQ(m_prompter.Warnings(),
                      QStringList{"The connection to the class server was closed."});
        else
            EXPECT_EQ(Main()->StatusText(), "Ready");
    }
    EXPECT_FALSE(Read().Exists());
    EXPECT_EQ(Main()->ProgressHigh(), 1);
    EXPECT_FALSE(Session().QuitRequested());
}

namespace {
const std::string kFrame = EncodeFrame(OP_READ_MESSAGE, "1\namy\nkim\nS~0_0_1_\nx\ny\n0\n0\n1\n");
const std::string kBody = "2\nt" + std::string(1, '\0');
} // namespace

INSTANTIATE_TEST_SUITE_P(
    Messages, BadReplies,
    ::testing::Values(
        BadReply{"name line of 80 characters",
                 ReadReply("1\na\nk\nS~0_0_1_\nx\ny\n0\n0\n1\n", "t",
                           {{std::string(80, 'n'), 3, "abc"}}),
                 true},
        BadReply{"body over 1 MiB",
                 EncodeFrame(OP_READ_MESSAGE, "1\na\nk\nS~0_0_1_\nx\ny\n0\n0\n1\n") +
                     std::to_string((1 << 20) + 1) + "\n" + std::string((1 << 20) + 1, 'b') +
                     "f\n3\n2\nzz",
                 true},
        BadReply{"length line past 79 characters", kFrame + std::string(85, '1') + "\n", false},
        BadReply{"negative length", kFrame + "-5\n", false},
        BadReply{"length that is no number", kFrame + "abc\n", false},
        BadReply{"absurd count",
                 EncodeFrame(OP_READ_MESSAGE, "1\na\nk\nS~0_0_5000_\nx\ny\n0\n0\n1\n") + kBody,
                 false},
        BadReply{"negative count",
                 EncodeFrame(OP_READ_MESSAGE, "1\na\nk\nS~0_-1_0_\nx\ny\n0\n0\n1\n") + kBody,
                 false},
        BadReply{"negative size", kFrame + kBody + "f\n3\n-7\n", false},
        BadReply{"attachments that never arrive", kFrame + kBody, false},
        BadReply{"body cut short", kFrame + "50\nonly a little", false},
        BadReply{"last attachment cut short", kFrame + kBody + "f\n3\n100\nsome", false}),
    [](const ::testing::TestParamInfo<BadReply>& param) {
        std::string n;
        for (const char* p = param.param.what; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });
