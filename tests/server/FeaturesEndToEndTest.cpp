// Two real clients (their real windows, offscreen, in one process) against
// the real server: alice and bob share TextPad edits (in a chat and in a
// group, with the token passed, taken and found by a late joiner) and
// whiteboard shapes and pictures, and a stored message with a file and a
// whiteboard goes from alice to bob, who reads it, saves the file and views
// the whiteboard, also while a chat file is coming in.
#include "TwoClientsFixture.h"

#include "collab/ChatPage.h"
#include "collab/LeaderDlg.h"
#include "login/LoginPage.h"
#include "login/UsersPage.h"
#include "messages/ComposeDlg.h"
#include "messages/MessagesPage.h"
#include "messages/ReadMsgDlg.h"
#include "net/NetworkWindow.h"
#include "net/WireText.h"
#include "store/TempStore.h"
#include "support/BmpWrite.h"
#include "support/ClientFixture.h"
#include "textpad/TextPadDlg.h"
#include "whiteboard/BmpFile.h"
#include "whiteboard/WbDraw.h"
#include "whiteboard/Whiteboard.h"
#include "whiteboard/WhiteboardDlg.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

namespace {

constexpr QRgb kRed = 0xFFFF0000u;
constexpr QRgb kWhite = 0xFFFFFFFFu;

QStringList Texts(const QListWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}

QPushButton* Button(const QObject* root, int id) {
    auto* b = findControlAs<QPushButton>(root, id);
    EXPECT_TRUE(b) << "no button " << id;
    return b;
}

// Real mouse events on a whiteboard canvas, in picture coordinates.
void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
    const QPointF local = QPointF(p) + QPointF(1, 1); // the canvas's one-pixel border
    QMouseEvent e(type, local, w->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void Drag(QWidget* w, std::initializer_list<QPoint> points) {
    auto it = points.begin();
    Mouse(w, QEvent::MouseButtonPress, *it, Qt::LeftButton);
    for (++it; it != points.end(); ++it)
        Mouse(w, QEvent::MouseMove, *it, Qt::LeftButton);
    Mouse(w, QEvent::MouseButtonRelease, *(points.end() - 1), Qt::NoButton);
}
// A click released on a palette's row.
void PickRow(QWidget* palette, int row) {
    const QPointF local(10, 1 + row * 20 + 10);
    QMouseEvent e(QEvent::MouseButtonRelease, local, palette->mapToGlobal(local), Qt::LeftButton,
                  Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(palette, &e);
}

// Alice is the fixture's client; bob is a second client in the same process,
// with his own prompter. Both log in through their Login pages, over TLS.
class TwoClientsAgainstServer : public TwoClientsOnTestServer {
protected:
    // Both clients started and logged in; each lists the other.
    void StartBoth() {
        TrustTestServer(srv); // both clients talk to the server over TLS
        ASSERT_NO_FATAL_FAILURE(TwoClientsOnTestServer::StartBoth());
        ASSERT_EQ(Main()->SecurityText(), "Encrypted");
        ASSERT_EQ(bob->MainWindow()->SecurityText(), "Encrypted");
        m_prompter.shown.clear();
        bobAsks.shown.clear();
    }

    // Alice asks bob through the Users page; bob's client asks him, he says yes.
    void StartChat() {
        ASSERT_NO_FATAL_FAILURE(StartBoth());
        ASSERT_NO_FATAL_FAILURE(AliceChatsWithBob());
        EXPECT_EQ(bobAsks.Entries("yesno: "),
                  QStringList{"alice wishes to connect to you. Do you want to allow him "
                              "or her?"});
        bobAsks.shown.clear();
    }

    // The server relays in order: once a chat line sent after them reaches
    // the other client, everything the sender did before has been handled.
    void Fence(CApp& from, CApp& to) {
        const QString marker = QStringLiteral("fence %1").arg(++m_fences);
        from.Session().SendChatLine(marker);
        auto* transcript = to.MainWindow()->ChatPage()->Transcript();
        ASSERT_TRUE(waitFor([&] { return transcript->toPlainText().contains(marker); }, 10000))
            << marker.toStdString();
    }

    int m_fences = 0;
};

// ---- TextPad ----

class TextPadAgainstServer : public TwoClientsAgainstServer {
protected:
    static CTextPadDlg& Pad(CApp& app) { return app.TextPadDialog(); }
    static QPlainTextEdit* Field(CApp& app) {
        return findControlAs<QPlainTextEdit>(Pad(app).Window(), 1041);
    }
    static QString Holder(CApp& app) {
        return findControlAs<QLineEdit>(Pad(app).Window(), 1043)->text();
    }
    static QString Caption(CApp& app) { return Button(Pad(app).Window(), 1042)->text(); }
    // The holder's and the other's copies hold the same bytes.
    void ExpectSame(CApp& holder, CApp& other, const char* step) {
        ASSERT_NO_FATAL_FAILURE(Fence(holder, other));
        EXPECT_EQ(ToWire(Pad(other).Text()), ToWire(Pad(holder).Text())) << "after " << step;
    }
};

TEST_F(TextPadAgainstServer, TheHolderTypesAndTheOtherCopyFollowsThenTheTokenPasses) {
    ASSERT_NO_FATAL_FAILURE(StartChat());
    // Alice opens the TextPad from the Chat page: it opens for bob too, held by no one.
    Button(Main()->ChatPage(), 1039)->click();
    ASSERT_TRUE(waitFor([&] { return Pad(*bob).Exists(); }));
    ASSERT_TRUE(Pad(*m_app).Exists());
    ASSERT_TRUE(waitFor([&] { return Holder(*bob) == "No One is in control."; }))
        << Holder(*bob).toStdString();
    EXPECT_TRUE(Field(*bob)->isReadOnly());

    // Alice requests control and gets it; both windows show her as the holder.
    Button(Pad(*m_app).Window(), 1042)->click();
    ASSERT_TRUE(waitFor([&] { return !Field(*m_app)->isReadOnly(); }));
    ASSERT_TRUE(waitFor([&] { return Holder(*bob) == "alice is in control."; }));
    EXPECT_EQ(Holder(*m_app), "I am in control.");
    EXPECT_EQ(Caption(*m_app), "Release Control");
    EXPECT_TRUE(Field(*bob)->isReadOnly());

    // She types, with line breaks, a correction and a tab.
    QWidget* field = Field(*m_app);
    field->setFocus();
    QTest::keyClicks(field, "Dear class,");
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, "the lab is on Fridat");
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, "y.");
    QTest::keyClick(field, Qt::Key_Tab);
    QTest::keyClicks(field, "(room 4)");
    ASSERT_NO_FATAL_FAILURE(ExpectSame(*m_app, *bob, "typing"));
    EXPECT_EQ(Pad(*bob).Text(), "Dear class,\nthe lab is on Friday.\t(room 4)");
    // A selection typed over, and a selection deleted.
    QTest::keyClick(field, Qt::Key_Left);
    QTest::keyClick(field, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClicks(field, "5");
    QTest::keyClick(field, Qt::Key_Up);
    QTest::keyClick(field, Qt::Key_Home);
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(field, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    ASSERT_NO_FATAL_FAILURE(ExpectSame(*m_app, *bob, "selections"));
    EXPECT_EQ(Pad(*bob).Text(), "class,\nthe lab is on Friday.\t(room 5)");

    // Keys bob presses while alice holds the token change nothing anywhere.
    QTest::keyClicks(Field(*bob), "zzz");
    ASSERT_NO_FATAL_FAILURE(ExpectSame(*m_app, *bob, "bob's keys without the token"));
    EXPECT_FALSE(Pad(*m_app).Text().contains("zzz"));

    // Bob asks for the token and waits; alice releases it and bob has it.
    Button(Pad(*bob).Window(), 1042)->click();
    ASSERT_TRUE(waitFor([&] { return Caption(*bob) == "Cancel Request"; }));
    Button(Pad(*m_app).Window(), 1042)->click();
    ASSERT_TRUE(waitFor([&] { return !Field(*bob)->isReadOnly(); }));
    ASSERT_TRUE(waitFor([&] { return Holder(*m_app) == "bob is in control."; }));
    EXPECT_EQ(Holder(*bob), "I am in control.");
    EXPECT_TRUE(Field(*m_app)->isReadOnly());

    // Bob's edits at the end of the text and at its start reach alice.
    QWidget* bobsField = Field(*bob);
    bobsField->setFocus();
    QTest::keyClick(bobsField, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(bobsField, Qt::Key_Return);
    QTest::keyClicks(bobsField, "Thanks!");
    QTest::keyClick(bobsField, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(bobsField, Qt::Key_Delete);
    QTest::keyClicks(bobsField, "d");
    ASSERT_NO_FATAL_FAILURE(ExpectSame(*bob, *m_app, "bob's edits"));
    EXPECT_EQ(Pad(*m_app).Text(), "dlass,\nthe lab is on Friday.\t(room 5)\nThanks!");
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_TRUE(bobAsks.Warnings().isEmpty()) << bobAsks.shown.join("|").toStdString();
}

TEST_F(TextPadAgainstServer, AFileTheHolderOpensReplacesTheOtherCopyAndTypingGoesOn) {
    ASSERT_NO_FATAL_FAILURE(StartChat());
    Button(Main()->ChatPage(), 1039)->click();
    ASSERT_TRUE(waitFor([&] { return Pad(*bob).Exists(); }));
    Button(Pad(*m_app).Window(), 1042)->click();
    ASSERT_TRUE(waitFor([&] { return !Field(*m_app)->isReadOnly(); }));
    QTest::keyClicks(Field(*m_app), "to be replaced");
    ASSERT_NO_FATAL_FAILURE(ExpectSame(*m_app, *bob, "typing"));

    // A text file of many lines, with Windows line ends, larger than one
    // receive of the body.
    std::string file;
    for (int i = 0; file.size() < 60000; ++i)
        file += "line " + std::to_string(i) + " of the lab notes\r\n";
    std::filesystem::create_directory(m_dir.Path() + "/from-alice");
    const std::string source = m_dir.Path() + "/from-alice/notes.txt";
    WriteFileBytes(source, file);
    std::string expected = file;
    for (std::size_t p; (p = expected.find('\r')) != std::string::npos;)
        expected.erase(p, 1);
    m_prompter.openFiles = {QString::fromStdString(source)};
    auto* open = findControlAs<QAction>(Pad(*m_app).Window(), 32776);
    ASSERT_TRUE(open);
    open->trigger();
    EXPECT_EQ(ToWire(Pad(*m_app).Text()), expected);
    ASSERT_NO_FATAL_FAILURE(ExpectSame(*m_app, *bob, "opening the file"));
    // She keeps the token and goes on typing at the end.
    EXPECT_EQ(Holder(*m_app), "I am in control.");
    EXPECT_EQ(Holder(*bob), "alice is in control.");
    QWidget* field = Field(*m_app);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(field, "the end");
    ASSERT_NO_FATAL_FAILURE(ExpectSame(*m_app, *bob, "typing after the file"));
    EXPECT_EQ(ToWire(Pad(*bob).Text()), expected + "the end");
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_TRUE(bobAsks.Warnings().isEmpty()) << bobAsks.shown.join("|").toStdString();
}

TEST_F(TextPadAgainstServer, InAGroupTheLeaderTakesControlFromTheHolder) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    // Alice creates a group from the Users page; bob joins it through his.
    m_prompter.texts = {QStringLiteral("Optics")};
    Button(Main()->UsersPage(), 1039)->click();
    ASSERT_TRUE(waitFor([&] { return Session().m_isLeader != 0 && Session().m_leaderGroup == 1; }));
    auto* groups = bob->MainWindow()->UsersPage()->Groups();
    ASSERT_TRUE(waitFor([&] { return groups->count() == 2; }));
    groups->setCurrentRow(1);
    Button(bob->MainWindow()->UsersPage(), 1022)->click();
    ASSERT_TRUE(waitFor([&] { return bob->Session().m_state == STATE_IN_CHAT; }));
    EXPECT_TRUE(m_prompter.Entries("yesno: ").contains(
        "bob wishes to connect to this group. Do you want to allow him or her?"));

    // Bob opens the TextPad and takes the free token; only the leader's
    // window offers Take Control.
    Button(bob->MainWindow()->ChatPage(), 1039)->click();
    ASSERT_TRUE(waitFor([&] { return Pad(*m_app).Exists(); }));
    ASSERT_TRUE(Pad(*bob).Exists());
    ASSERT_TRUE(waitFor([&] { return Holder(*m_app) == "No One is in control."; }))
        << Holder(*m_app).toStdString();
    EXPECT_TRUE(Button(Pad(*m_app).Window(), 1046)->isEnabled());
    EXPECT_FALSE(Button(Pad(*bob).Window(), 1046)->isEnabled());
    Button(Pad(*bob).Window(), 1042)->click();
    ASSERT_TRUE(waitFor([&] { return !Field(*bob)->isReadOnly(); }));
    Field(*bob)->setFocus();
    QTest::keyClicks(Field(*bob), "Lenses");
    ASSERT_NO_FATAL_FAILURE(ExpectSame(*bob, *m_app, "bob's typing"));
    EXPECT_EQ(Pad(*m_app).Text(), "Lenses");

    // The leader takes it: bob's copy turns read-only and follows hers.
    Button(Pad(*m_app).Window(), 1046)->click();
    ASSERT_TRUE(waitFor([&] { return !Field(*m_app)->isReadOnly(); }));
    ASSERT_TRUE(waitFor([&] { return Field(*bob)->isReadOnly(); }));
    ASSERT_TRUE(waitFor([&] { return Holder(*bob) == "alice is in control."; }));
    EXPECT_EQ(Caption(*bob), "Request Control");
    QWidget* field = Field(*m_app);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(field, " and mirrors");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(ExpectSame(*m_app, *bob, "the leader's typing"));
    EXPECT_EQ(Pad(*bob).Text(), "Lenses and mirrors\n");
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_TRUE(bobAsks.Warnings().isEmpty()) << bobAsks.shown.join("|").toStdString();
}

TEST_F(TextPadAgainstServer, AMemberJoiningAGroupWithAnOpenTextPadGetsItsWindowAndToken) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    m_prompter.texts = {QStringLiteral("Optics")};
    Button(Main()->UsersPage(), 1039)->click();
    ASSERT_TRUE(waitFor([&] { return Session().m_leaderGroup == 1; }));
    // Alone in her group, alice opens the TextPad and holds it.
    Button(Main()->ChatPage(), 1039)->click();
    ASSERT_TRUE(Pad(*m_app).Exists());
    Button(Pad(*m_app).Window(), 1042)->click();
    ASSERT_TRUE(waitFor([&] { return !Field(*m_app)->isReadOnly(); }));

    // Bob joins later: his TextPad opens with alice shown as its holder.
    auto* groups = bob->MainWindow()->UsersPage()->Groups();
    ASSERT_TRUE(waitFor([&] { return groups->count() == 2; }));
    groups->setCurrentRow(1);
    Button(bob->MainWindow()->UsersPage(), 1022)->click();
    ASSERT_TRUE(waitFor([&] { return Pad(*bob).Exists(); }));
    ASSERT_TRUE(waitFor([&] { return Holder(*bob) == "alice is in control."; }))
        << Holder(*bob).toStdString();
    EXPECT_TRUE(Field(*bob)->isReadOnly());
    EXPECT_EQ(Holder(*m_app), "I am in control.");
    // What alice types from now on reaches him.
    QTest::keyClicks(Field(*m_app), "Agenda");
    ASSERT_NO_FATAL_FAILURE(ExpectSame(*m_app, *bob, "typing after the join"));
    EXPECT_EQ(Pad(*bob).Text(), "Agenda");
}

// ---- Whiteboard ----

// ---- Groups ----

// With the project's server (which gives the leader's own row the group
// number 0): the leader sees who comes and goes, the joiner who is there,
// and a leader left alone leaves without being asked to hand over.
TEST_F(TwoClientsAgainstServer, TheLeaderSeesComingsAndGoingsAndLeavesAloneWithoutAQuestion) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    m_prompter.texts = {QStringLiteral("Optics")};
    Button(Main()->UsersPage(), 1039)->click();
    ASSERT_TRUE(waitFor([&] { return Session().m_leaderGroup == 1; }));
    auto* groups = bob->MainWindow()->UsersPage()->Groups();
    ASSERT_TRUE(waitFor([&] { return groups->count() == 2; }));
    groups->setCurrentRow(1);
    Button(bob->MainWindow()->UsersPage(), 1022)->click();
    ASSERT_TRUE(waitFor([&] { return bob->Session().m_state == STATE_IN_CHAT; }));
    auto* aliceLines = Main()->ChatPage()->Transcript();
    auto* bobLines = bob->MainWindow()->ChatPage()->Transcript();
    ASSERT_TRUE(waitFor([&] {
        return aliceLines->toPlainText().contains("bob joined the group.");
    })) << aliceLines->toPlainText().toStdString();
    EXPECT_TRUE(bobLines->toPlainText().contains("Already in the group: alice."))
        << bobLines->toPlainText().toStdString();

    Button(bob->MainWindow()->ChatPage(), 1040)->click();
    ASSERT_TRUE(waitFor([&] { return bob->Session().m_state == STATE_LOGGED_IN; }));
    ASSERT_TRUE(waitFor([&] { return aliceLines->toPlainText().contains("bob left the group."); }))
        << aliceLines->toPlainText().toStdString();
    EXPECT_EQ(aliceLines->toPlainText().count("joined the group."), 1);
    EXPECT_EQ(aliceLines->toPlainText().count("left the group."), 1);

    m_prompter.shown.clear();
    Button(Main()->ChatPage(), 1040)->click();
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_IN; }));
    EXPECT_TRUE(m_prompter.Entries("yesno: ").isEmpty())
        << m_prompter.shown.join("|").toStdString();
    EXPECT_FALSE(m_app->LeaderDialog().Exists());
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_TRUE(bobAsks.Warnings().isEmpty()) << bobAsks.shown.join("|").toStdString();
}

TEST_F(TwoClientsAgainstServer, AWhiteboardOpenedByOneAppearsOnTheOtherWithItsShapes) {
    ASSERT_NO_FATAL_FAILURE(StartChat());
    // Alice opens a blank whiteboard from the Chat page.
    m_prompter.selections.push_back(1);
    Button(Main()->ChatPage(), 1029)->click();
    CWhiteboardDlg& hers = Session().Whiteboard().WhiteboardDlg(0);
    CWhiteboardDlg& his = bob->Session().Whiteboard().WhiteboardDlg(0);
    ASSERT_TRUE(waitFor([&] { return his.Exists() && his.LaidOut(); }));
    ASSERT_TRUE(hers.Exists());
    EXPECT_EQ(his.Picture().size(), hers.Picture().size());
    EXPECT_EQ(bob->Session().Whiteboard().m_whiteboardSlots[0].state, WB_SLOT_CHAT);

    // A red filled rectangle drawn by alice shows red pixels on bob's picture.
    PickRow(hers.ToolPalette(), TOOL_FILLED_RECT - 1);
    PickRow(hers.ColorPalette(), WbColorRow(1));
    Drag(hers.Canvas(), {{10, 10}, {35, 20}, {60, 40}});
    ASSERT_TRUE(waitFor([&] { return his.Picture().pixel(30, 25) == kRed; }));
    EXPECT_EQ(his.Picture().pixel(11, 11), kRed);
    EXPECT_EQ(his.Picture().pixel(58, 38), kRed);
    EXPECT_EQ(his.Picture().pixel(8, 8), kWhite);
    EXPECT_EQ(his.Picture().pixel(62, 42), kWhite);

    // Bob draws back on the same board: a freehand stroke reaches alice, and
    // the two pictures are the same.
    PickRow(his.ToolPalette(), TOOL_FREEHAND - 1);
    PickRow(his.ColorPalette(), WbColorRow(2));
    Drag(his.Canvas(), {{100, 100}, {120, 110}, {140, 100}});
    ASSERT_NO_FATAL_FAILURE(Fence(*bob, *m_app));
    EXPECT_EQ(hers.Picture().pixel(110, 105), 0xFF0000FFu);
    EXPECT_EQ(hers.Picture(), his.Picture());

    // Alice closes hers: bob's closes and his slot is free again.
    hers.Window()->close();
    ASSERT_TRUE(waitFor([&] { return !his.Exists(); }));
    EXPECT_EQ(bob->Session().Whiteboard().m_whiteboardSlots[0].state, WB_SLOT_FREE);

    // Bob starts the next one from a picture file: alice gets every pixel.
    QImage picture(180, 120, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 37) & 255, (y * 11) & 255, ((x + y) * 5) & 255));
    const std::string path = m_dir.Path() + "/stripes.bmp";
    WriteFileBytes(path, EncodeBitmap(picture, 32).toStdString());
    bobAsks.selections.push_back(2);
    bobAsks.openFiles = {QString::fromStdString(path)};
    Button(bob->MainWindow()->ChatPage(), 1029)->click();
    ASSERT_TRUE(his.Exists());
    ASSERT_TRUE(waitFor([&] { return hers.Exists() && hers.LaidOut(); }));
    ASSERT_NO_FATAL_FAILURE(Fence(*bob, *m_app));
    EXPECT_EQ(hers.Picture().size(), picture.size());
    EXPECT_EQ(hers.Picture().convertToFormat(QImage::Format_RGB32), picture);
    EXPECT_EQ(hers.Picture(), his.Picture());
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_TRUE(bobAsks.Warnings().isEmpty()) << bobAsks.shown.join("|").toStdString();
}

// ---- Stored messages ----

TEST_F(TwoClientsAgainstServer,
       AMessageWithAFileAndAWhiteboardIsListedReadAndSavedWithTheSameBytes) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    auto* bobsList = bob->MainWindow()->MessagesPage()->MessageList();
    ASSERT_EQ(bobsList->count(), 0);

    // Alice writes to bob from the Messages page and attaches a file.
    const std::string content = PatternBytes(150000, 21);
    std::filesystem::create_directory(m_dir.Path() + "/from-alice");
    const std::string source = m_dir.Path() + "/from-alice/report.bin";
    WriteFileBytes(source, content);
    Button(Main()->MessagesPage(), 1027)->click();
    CComposeDlg& compose = m_app->ComposeDialog();
    ASSERT_TRUE(compose.Exists());
    findControlAs<QLineEdit>(compose.Window(), 1054)->setText("Lab report");
    findControlAs<QPlainTextEdit>(compose.Window(), 1050)->setPlainText("Dear bob,\nmy report.");
    auto* recipients = findControlAs<QListWidget>(compose.Window(), 1086);
    const auto bobRows = recipients->findItems("bob", Qt::MatchExactly);
    ASSERT_EQ(bobRows.size(), 1) << Texts(recipients).join("|").toStdString();
    bobRows[0]->setSelected(true);
    m_prompter.openFiles = {QString::fromStdString(source)};
    Button(compose.Window(), 5)->click();
    EXPECT_EQ(Texts(findControlAs<QListWidget>(compose.Window(), 1076)), QStringList{"report.bin"});
    // ... and a whiteboard with a red rectangle, attached as "sketch".
    m_prompter.selections.push_back(1);
    Button(compose.Window(), 3)->click();
    CWhiteboardDlg& draft = Session().Whiteboard().WhiteboardDlg(1);
    ASSERT_TRUE(draft.Exists());
    const QSize drawn = draft.Picture().size();
    PickRow(draft.ToolPalette(), TOOL_FILLED_RECT - 1);
    PickRow(draft.ColorPalette(), WbColorRow(1));
    Drag(draft.Canvas(), {{0, 0}, {20, 30}});
    m_prompter.texts = {QStringLiteral("sketch")};
    draft.AttachAction()->trigger();
    ASSERT_FALSE(draft.Exists());
    EXPECT_EQ(Texts(findControlAs<QListWidget>(compose.Window(), 1074)), QStringList{"sketch"});
    Button(compose.Window(), 1052)->click();
    ASSERT_TRUE(waitFor([&] { return !compose.Exists(); }, 10000));

    // Both clients keep their files in one store folder in this process:
    // alice's copy goes, so what bob saves can only have come from the server.
    ASSERT_TRUE(waitFor([&] { return Main()->StatusText() == "Ready"; }, 10000));
    DeleteStoreFile("report.bin");
    DeleteStoreFile("sketch");

    // The server lists it for bob at once.
    ASSERT_TRUE(waitFor([&] { return bobsList->count() == 1; }, 10000));
    const QString row = bobsList->item(0)->text();
    EXPECT_TRUE(row.contains("\tbob\talice\tLab report\t1\t0\t1")) << row.toStdString();
    EXPECT_EQ(Main()->MessagesPage()->MessageList()->count(), 0) << "alice is no recipient";

    // Bob reads it through the page's Read button and saves the file.
    bobsList->setCurrentRow(0);
    Button(bob->MainWindow()->MessagesPage(), 1026)->click();
    CReadMsgDlg& read = bob->ReadDialog();
    ASSERT_TRUE(waitFor([&] { return read.Exists(); }, 10000));
    EXPECT_EQ(findControlAs<QLineEdit>(read.Window(), 1034)->text(), "bob");
    EXPECT_EQ(findControlAs<QLineEdit>(read.Window(), 1035)->text(), "alice");
    EXPECT_EQ(findControlAs<QLineEdit>(read.Window(), 1036)->text(), "Lab report");
    EXPECT_EQ(findControlAs<QPlainTextEdit>(read.Window(), 1037)->toPlainText(),
              "Dear bob,\nmy report.");
    auto* files = findControlAs<QListWidget>(read.Window(), 1079);
    ASSERT_EQ(Texts(files), QStringList{"report.bin"});
    const std::string target = m_dir.Path() + "/saved-by-bob.bin";
    bobAsks.saveFiles = {QString::fromStdString(target)};
    files->setCurrentRow(0);
    Button(read.Window(), 1081)->click();
    // Proposed under its own name, in the folder files were last chosen in
    // (the two clients share one working folder here, so one settings file).
    ASSERT_EQ(bobAsks.Entries("save: ").size(), 1);
    EXPECT_EQ(QFileInfo(bobAsks.Entries("save: ")[0]).fileName(), "report.bin");
    EXPECT_EQ(ReadFileBytes(target), content);
    // The whiteboard opens from the read window with alice's picture.
    auto* boards = findControlAs<QListWidget>(read.Window(), 1077);
    ASSERT_EQ(Texts(boards), QStringList{"sketch"});
    boards->setCurrentRow(0);
    Button(read.Window(), 1080)->click();
    CWhiteboardDlg& viewed = bob->Session().Whiteboard().WhiteboardDlg(1);
    ASSERT_TRUE(viewed.Exists());
    EXPECT_EQ(viewed.Picture().size(), drawn);
    EXPECT_EQ(viewed.Picture().pixel(10, 15), kRed);
    EXPECT_EQ(viewed.Picture().pixel(30, 15), kWhite);
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_TRUE(bobAsks.Warnings().isEmpty()) << bobAsks.shown.join("|").toStdString();

    // Bob deletes it: his list is empty again.
    Button(read.Window(), 2)->click();
    bobsList->setCurrentRow(0);
    Button(bob->MainWindow()->MessagesPage(), 1028)->click();
    ASSERT_TRUE(waitFor([&] { return bobsList->count() == 0; }, 10000));
}

// A message read while the other member's chat line and chat file come in:
// each arrives whole, whatever order the server puts them in.
TEST_F(TwoClientsAgainstServer, AMessageReadDuringAChatFileArrivesWholeBesideIt) {
    ASSERT_NO_FATAL_FAILURE(StartChat());
    const std::string attachment = PatternBytes(300000, 31);
    std::filesystem::create_directory(m_dir.Path() + "/from-alice");
    const std::string source = m_dir.Path() + "/from-alice/data.bin";
    WriteFileBytes(source, attachment);
    Button(Main()->MessagesPage(), 1027)->click();
    CComposeDlg& compose = m_app->ComposeDialog();
    ASSERT_TRUE(compose.Exists());
    findControlAs<QLineEdit>(compose.Window(), 1054)->setText("Data");
    findControlAs<QPlainTextEdit>(compose.Window(), 1050)->setPlainText("see the file");
    auto* recipients = findControlAs<QListWidget>(compose.Window(), 1086);
    ASSERT_EQ(recipients->findItems("bob", Qt::MatchExactly).size(), 1);
    recipients->findItems("bob", Qt::MatchExactly)[0]->setSelected(true);
    m_prompter.openFiles = {QString::fromStdString(source)};
    Button(compose.Window(), 5)->click();
    Button(compose.Window(), 1052)->click();
    ASSERT_TRUE(waitFor([&] { return !compose.Exists(); }, 10000));
    ASSERT_TRUE(waitFor([&] { return Main()->StatusText() == "Ready"; }, 10000));
    DeleteStoreFile("data.bin");
    auto* bobsList = bob->MainWindow()->MessagesPage()->MessageList();
    ASSERT_TRUE(waitFor([&] { return bobsList->count() == 1; }, 10000));

    // Bob asks to read it; before his client sees the answer, alice sends a
    // chat line and a 2 MB file in the chat.
    const std::string chatFile = PatternBytes(2 << 20, 32);
    const std::string chatSource = m_dir.Path() + "/from-alice/big.bin";
    WriteFileBytes(chatSource, chatFile);
    const std::string chatTarget = m_dir.Path() + "/chat-file-bob.bin";
    const std::string savedTarget = m_dir.Path() + "/attachment-bob.bin";
    bobAsks.saveFiles = {QString::fromStdString(chatTarget)};
    bobsList->setCurrentRow(0);
    Button(bob->MainWindow()->MessagesPage(), 1026)->click();
    Session().SendChatLine("before the file");
    m_prompter.openFiles = {QString::fromStdString(chatSource)};
    Button(Main()->ChatPage(), 1038)->click();
    Session().SendChatLine("after the file");

    CReadMsgDlg& read = bob->ReadDialog();
    auto* transcript = bob->MainWindow()->ChatPage()->Transcript();
    ASSERT_TRUE(waitFor([&] { return read.Exists(); }, 10000));
    ASSERT_TRUE(
        waitFor([&] { return transcript->toPlainText().contains("after the file"); }, 10000));
    EXPECT_TRUE(transcript->toPlainText().contains("alice: before the file"));
    // The file waits in bob's transcript until he saves it.
    ASSERT_TRUE(clickTranscriptLink(transcript, "Save"));
    EXPECT_EQ(ReadFileBytes(chatTarget), chatFile);
    EXPECT_EQ(findControlAs<QPlainTextEdit>(read.Window(), 1037)->toPlainText(), "see the file");
    auto* files = findControlAs<QListWidget>(read.Window(), 1079);
    ASSERT_EQ(Texts(files), QStringList{"data.bin"});
    bobAsks.saveFiles = {QString::fromStdString(savedTarget)};
    files->setCurrentRow(0);
    Button(read.Window(), 1081)->click();
    EXPECT_EQ(ReadFileBytes(savedTarget), attachment);
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_TRUE(bobAsks.Warnings().isEmpty()) << bobAsks.shown.join("|").toStdString();
    EXPECT_TRUE(bobAsks.Entries("info: ").isEmpty()) << bobAsks.shown.join("|").toStdString();
}

} // namespace
