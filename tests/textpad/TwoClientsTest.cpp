// Two real clients in one chat, each against its own fake server, with
// everything the holder sends relayed to the other: after every edit of the
// holder (typing, Enter, Tab, Backspace, Delete, paste, cut, undo, redo, drag
// and drop) the other's text equals the holder's, byte for byte.
#include "app/App.h"
#include "app/MainDlg.h"
#include "collab/ChatPage.h"
#include "collab/OpenUrl.h"
#include "net/NetworkWindow.h"
#include "net/WireText.h"
#include "store/TempStore.h"
#include "support/ClientFixture.h"
#include "support/FakeServer.h"
#include "support/ScriptedPrompter.h"
#include "support/TestHelpers.h"
#include "textpad/TextPadDlg.h"
#include "textpad/TextPadFormat.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <random>

namespace {
std::size_t Count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t p = haystack.find(needle); p != std::string::npos;
         p = haystack.find(needle, p + 1))
        ++n;
    return n;
}

void Key(QWidget* to, int key, const QString& text = QString(),
         Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(to, &release);
}
} // namespace

class TwoClients : public ::testing::Test {
protected:
    struct Client {
        FakeServer server;
        ScriptedPrompter prompter;
        std::unique_ptr<CApp> app;
        std::size_t pings = 0;
        std::string name;
    };

    TwoClients() {
        g_tempStoreDir.clear();
        g_openUrl = [](const QUrl&) { return UrlOpenResult::Opened; };
    }
    ~TwoClients() override {
        for (Client* c : {&m_holder, &m_other})
            c->app.reset();
        g_openUrl = OpenUrlWithDesktop;
    }

    void Start(Client& c, const char* name, const char* partner) {
        WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(c.server.Port()));
        c.app = std::make_unique<CApp>(&c.prompter);
        ASSERT_TRUE(c.app->Start());
        ASSERT_TRUE(waitFor([&] { return !c.server.Frames().empty(); }));
        ASSERT_TRUE(WaitForWorker(*c.app));
        c.name = name;
        CSession& s = c.app->Session();
        s.m_state = STATE_LOGGED_IN;
        s.m_userName = name;
        s.ApplyUiState(STATE_LOGGED_IN);
        s.EnterChat(partner);
    }

    // A keepalive round trip: once answered, the client has handled every
    // frame sent to it before, and the server has everything it sent before.
    void Sync(Client& c) {
        const std::string answer = EncodeFrame(OP_PING, c.name + "\n");
        c.server.SendFrame(OP_PING, c.name + "\n");
        const std::size_t want = ++c.pings;
        ASSERT_TRUE(waitFor([&] { return Count(c.server.Received(), answer) >= want; }));
    }

    // Hands everything the holder has sent so far to the other client, as
    // the class server would, and waits until it is handled.
    void Relay() {
        Sync(m_holder);
        const std::string all = m_holder.server.Received();
        m_other.server.SendBytes(all.substr(m_relayed));
        m_relayed = all.size();
        Sync(m_other);
    }

    void Announce(std::uint8_t op, const std::string& text) {
        for (Client* c : {&m_holder, &m_other})
            c->server.SendFrame(op, text);
    }

    void StartChatWithTextPad() {
        Start(m_holder, "pat", "kim");
        Start(m_other, "kim", "pat");
        findControlAs<QPushButton>(m_holder.app->MainWindow()->ChatPage(), 1039)->click();
        Relay();
        ASSERT_TRUE(OtherPad().Exists()) << "the open reached the other client";
        Announce(OP_TP_CONTROLLER, "pat\n");
        Relay();
        ASSERT_FALSE(Field()->isReadOnly());
    }

    CTextPadDlg& HolderPad() { return m_holder.app->TextPadDialog(); }
    CTextPadDlg& OtherPad() { return m_other.app->TextPadDialog(); }
    QPlainTextEdit* Field() { return HolderPad().Field(); }
    void Type(const QString& text) {
        for (QChar c : text) {
            if (c == '\n')
                Key(Field(), Qt::Key_Return, "\r");
            else if (c == '\t')
                Key(Field(), Qt::Key_Tab, "\t");
            else
                Key(Field(),
                    c.isLetter() && c.unicode() < 0x80 ? int(c.toUpper().unicode())
                                                       : int(Qt::Key_unknown),
                    QString(c));
        }
    }
    void Chord(int key, Qt::KeyboardModifiers mods) { Key(Field(), key, QString(), mods); }

    // After the step, both copies hold the same bytes.
    void ExpectInStep(const char* step) {
        Relay();
        EXPECT_EQ(ToWire(OtherPad().Text()), ToWire(HolderPad().Text())) << "after " << step;
    }

    Client m_holder;
    Client m_other;
    std::size_t m_relayed = 0;
    ScratchDir m_dir;
};

TEST_F(TwoClients, TheOtherCopyFollowsEveryKindOfEdit) {
    StartChatWithTextPad();
    Type("a");
    ExpectInStep("a");
    Type("\n");
    ExpectInStep("Enter");
    Type("b");
    ExpectInStep("b");
    EXPECT_EQ(OtherPad().Text(), "a\nb");
    Chord(Qt::Key_Home, Qt::ControlModifier);
    Chord(Qt::Key_Delete, Qt::NoModifier);
    ExpectInStep("Delete");
    EXPECT_EQ(OtherPad().Text(), "\nb");

    QApplication::clipboard()->setText("first pasted line\nsecond pasted line\n");
    Chord(Qt::Key_V, Qt::ControlModifier);
    ExpectInStep("paste of two lines");
    EXPECT_EQ(OtherPad().Text(), "first pasted line\nsecond pasted line\n\nb");
    Chord(Qt::Key_Z, Qt::ControlModifier);
    ExpectInStep("undo of the paste");
    EXPECT_EQ(OtherPad().Text(), "\nb");
    Field()->redo();
    ExpectInStep("redo");

    Type("\tx");
    ExpectInStep("Tab");
    Chord(Qt::Key_Left, Qt::ShiftModifier);
    Chord(Qt::Key_Left, Qt::ShiftModifier);
    Chord(Qt::Key_X, Qt::ControlModifier);
    ExpectInStep("cut");
    Chord(Qt::Key_Backspace, Qt::NoModifier);
    ExpectInStep("Backspace");
    Chord(Qt::Key_End, Qt::ControlModifier);
    Chord(Qt::Key_V, Qt::ControlModifier);
    ExpectInStep("paste of what was cut");

    QMimeData dragged;
    dragged.setText("dropped");
    QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Field()->viewport(), &enter);
    QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Field()->viewport(), &drop);
    ExpectInStep("drag and drop");
    EXPECT_NE(HolderPad().Text().indexOf("dropped"), -1);

    // Characters without a Windows-1252 byte are not put in, so nothing
    // differs; those with one go as their byte.
    QApplication::clipboard()->setText(QString::fromUtf8("caf\u00e9 \u20ac \u03a9 \u4e2d"));
    Chord(Qt::Key_V, Qt::ControlModifier);
    ExpectInStep("paste with characters that cannot travel");
    EXPECT_EQ(HolderPad().Text().indexOf(QChar(0x03A9)), -1);
    EXPECT_NE(HolderPad().Text().indexOf(QString::fromUtf8("caf\u00e9 \u20ac")), -1);

    Chord(Qt::Key_A, Qt::ControlModifier);
    Chord(Qt::Key_X, Qt::ControlModifier);
    ExpectInStep("cut of everything");
    EXPECT_EQ(OtherPad().Text(), "");
    Chord(Qt::Key_Z, Qt::ControlModifier);
    ExpectInStep("undo of a large cut");
    EXPECT_FALSE(OtherPad().Text().isEmpty());
}

// A long run of the holder's keys, chosen at random from every kind of edit
// and move; the copies never drift apart.
TEST_F(TwoClients, ARandomRunOfKeysNeverLetsTheCopiesDrift) {
    StartChatWithTextPad();
    std::mt19937 rng(8);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const QString letters = QStringLiteral("aab e\u00e9");
    for (int step = 0; step < 150; ++step) {
        switch (pick(12)) {
        case 0:
        case 1:
        case 2:
            Type(QString(letters[pick(static_cast<int>(letters.size()))]));
            break;
        case 3:
            Type(pick(2) ? "\n" : "\t");
            break;
        case 4:
            Chord(Qt::Key_Backspace, Qt::NoModifier);
            break;
        case 5:
            Chord(Qt::Key_Delete, Qt::NoModifier);
            break;
        case 6:
            Chord(pick(2) ? Qt::Key_Left : Qt::Key_Up,
                  pick(2) ? Qt::ShiftModifier : Qt::NoModifier);
            break;
        case 7:
            Chord(pick(2) ? Qt::Key_Home : Qt::Key_End, Qt::NoModifier);
            break;
        case 8:
            Chord(Qt::Key_X, Qt::ControlModifier);
            break;
        case 9:
            Chord(Qt::Key_V, Qt::ControlModifier);
            break;
        case 10:
            Chord(Qt::Key_Z, Qt::ControlModifier);
            break;
        case 11:
            Field()->redo();
            break;
        }
        Relay();
        ASSERT_EQ(ToWire(OtherPad().Text()), ToWire(HolderPad().Text())) << "step " << step;
    }
}

// A whole text of one 16 MiB line, opened by the holder from a file, reaches
// the other client intact: the keepalive sent right behind it is answered
// within the usual wait, so neither window freezes. Edits in the long line,
// at its pieces' edges too, keep both copies equal.
TEST_F(TwoClients, ASixteenMiBTextOfOneLineArrivesAndBothWindowsKeepAnswering) {
    StartChatWithTextPad();
    struct Case {
        const char* what;
        std::string word; // repeated up to 16 MiB, no line break anywhere
    };
    const Case cases[] = {
        {"words", "the quick brown fox jumps over the lazy dog \xe9 "},
        {"not one blank", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        text.reserve(static_cast<std::size_t>(kMaxTextPadText) + c.word.size());
        while (text.size() < static_cast<std::size_t>(kMaxTextPadText))
            text += c.word;
        text.resize(static_cast<std::size_t>(kMaxTextPadText));
        WriteFileBytes("one line.txp", text);
        m_holder.prompter.openFiles = {QString::fromStdString(m_dir.Path() + "/one line.txp")};
        if (HolderPad().Field()->document()->characterCount() > 1)
            m_holder.prompter.yesNo = {true};
        findControlAs<QAction>(HolderPad().Window(), 32776)->trigger();
        Relay();
        ASSERT_TRUE(OtherPad().Text().size() == kMaxTextPadText);
        EXPECT_TRUE(ToWire(OtherPad().Text()) == text);
        EXPECT_TRUE(ToWire(HolderPad().Text()) == text);
        EXPECT_EQ(OtherPad().Field()->textCursor().position(), 0);

        // The holder types at the end, in the middle and right at the first
        // cut between the field's pieces of the line, and deletes over it.
        Chord(Qt::Key_End, Qt::ControlModifier);
        Type("!\n");
        ExpectInStep("typing at the end");
        const int cut = static_cast<int>(
            TextPadPieceStarts(FromWire(text.substr(0, 2 * kTextPadPieceChars))).front());
        HolderPad().Select(cut, cut);
        Chord(Qt::Key_Delete, Qt::NoModifier);
        ExpectInStep("delete at the cut");
        // Each arrow key moves the caret by one character of the text, also over the cut.
        HolderPad().Select(cut - 1, cut - 1);
        Chord(Qt::Key_Right, Qt::NoModifier);
        Chord(Qt::Key_Right, Qt::NoModifier);
        Type("y");
        ExpectInStep("typing after the cut");
        EXPECT_EQ(HolderPad().Text().mid(cut - 1, 3), FromWire(text.substr(cut - 1, 1)) +
                                                          FromWire(text.substr(cut + 1, 1)) + "y");
        Chord(Qt::Key_Left, Qt::NoModifier);
        Chord(Qt::Key_Left, Qt::ShiftModifier);
        Chord(Qt::Key_Left, Qt::ShiftModifier);
        Type("z");
        ExpectInStep("a selection over the cut replaced");
        EXPECT_EQ(HolderPad().Text().mid(cut - 2, 3),
                  FromWire(text.substr(cut - 2, 1)) + "zy");
        for (int at : {cut, cut + 1, kMaxTextPadText / 2}) {
            HolderPad().Select(at, at);
            Key(Field(), Qt::Key_Left);
            Chord(Qt::Key_Backspace, Qt::NoModifier);
            ExpectInStep("backspace");
            Type("x\n");
            ExpectInStep("typing inside the line");
            Chord(Qt::Key_Backspace, Qt::NoModifier);
            Chord(Qt::Key_Delete, Qt::NoModifier);
            ExpectInStep("delete");
        }
        ASSERT_EQ(ToWire(OtherPad().Text()).size(), text.size() + 2 - 1 - 3 + 1 - 1);
    }
}

// A long line that grows in the holder's own field (a paste of 1 MiB without
// a blank) neither freezes it nor lets the copies differ.
TEST_F(TwoClients, APastedLineOfOneMiBKeepsTheHoldersWindowAnswering) {
    StartChatWithTextPad();
    Type("ab");
    ExpectInStep("ab");
    Chord(Qt::Key_Left, Qt::NoModifier);
    QApplication::clipboard()->setText(QString(1 << 20, QChar('q')));
    Chord(Qt::Key_V, Qt::ControlModifier);
    ExpectInStep("the paste");
    EXPECT_EQ(HolderPad().Text(), "a" + QString(1 << 20, QChar('q')) + "b");
    Chord(Qt::Key_A, Qt::ControlModifier);
    Chord(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), HolderPad().Text()) << "a copy holds the text";
    Chord(Qt::Key_End, Qt::ControlModifier);
    Type("\nc");
    ExpectInStep("a new line after the long one");
    Chord(Qt::Key_Z, Qt::ControlModifier);
    Chord(Qt::Key_Z, Qt::ControlModifier);
    Chord(Qt::Key_Z, Qt::ControlModifier);
    ExpectInStep("undo of the paste");
    EXPECT_EQ(OtherPad().Text(), "ab");
}
