// Two real clients in one chat, each against its own fake server; what one client sends is
// handed to the other as its server would relay it.
#include "WhiteboardFixture.h"

#include <QDir>
#include <QPushButton>

namespace {
constexpr QRgb kRed = 0xFFFF0000u;
constexpr QRgb kWhite = 0xFFFFFFFFu;
} // namespace

class TwoClients : public WhiteboardTest {
protected:
    void StartBoth() {
        StartWbChat();
        WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(m_server2.Port()));
        m_app2 = std::make_unique<CApp>(&m_prompter2);
        ASSERT_TRUE(m_app2->Start());
        ASSERT_TRUE(waitFor([&] { return !m_server2.Frames().empty(); }));
        CSession& kim = m_app2->Session();
        kim.m_state = STATE_LOGGED_IN;
        kim.m_userName = "kim";
        kim.ApplyUiState(STATE_LOGGED_IN);
        kim.EnterChat("pat");
        m_relayed = m_server.Frames().size();
    }
    CWhiteboardDlg& KimsBoard() { return m_app2->Session().Whiteboard().WhiteboardDlg(0); }
    // A keepalive round trip with kim: every frame sent to kim before it has been handled.
    void SyncKim() {
        m_server2.SendFrame(OP_PING, "kim\n");
        const std::size_t want = ++m_kimPings;
        EXPECT_TRUE(waitFor([&] {
            std::size_t n = 0;
            for (const auto& f : m_server2.Frames())
                n += f.opcode == OP_PING && f.text == "kim\n" ? 1 : 0;
            return n >= want;
        }));
    }
    // Hands every whiteboard frame pat sent since the last call to kim, and waits until kim
    // has handled them. Returns what was relayed.
    std::vector<WireMessage> Relay() {
        Sync();
        std::vector<WireMessage> out;
        const auto frames = m_server.Frames();
        for (std::size_t i = m_relayed; i < frames.size(); ++i)
            if (IsWhiteboardFrame(frames[i].opcode)) {
                out.push_back(frames[i]);
                m_server2.SendFrame(frames[i].opcode, frames[i].text);
            }
        m_relayed = frames.size();
        SyncKim();
        return out;
    }

    // Hands every whiteboard frame kim sent since the last call to pat, and waits until pat
    // has handled them.
    std::vector<WireMessage> RelayBack() {
        SyncKim();
        std::vector<WireMessage> out;
        const auto frames = m_server2.Frames();
        for (std::size_t i = m_relayedBack; i < frames.size(); ++i)
            if (IsWhiteboardFrame(frames[i].opcode)) {
                out.push_back(frames[i]);
                m_server.SendFrame(frames[i].opcode, frames[i].text);
            }
        m_relayedBack = frames.size();
        Sync();
        return out;
    }
    // Kim starts a blank whiteboard.
    void KimStartsBlank() {
        m_prompter2.selections.push_back(1);
        findControlAs<QPushButton>(m_app2->MainWindow()->ChatPage(), 1029)->click();
    }
    // Both hold the same whiteboard, or neither holds one.
    void ExpectSameOrNone() {
        ASSERT_EQ(Board().Exists(), KimsBoard().Exists());
        EXPECT_EQ(Slot().state == WB_SLOT_CHAT, m_app2->Session().Whiteboard().m_whiteboardSlots[0].state ==
                                                    WB_SLOT_CHAT);
        if (Board().Exists()) {
            EXPECT_EQ(Board().Picture(), KimsBoard().Picture());
        }
    }

    FakeServer m_server2;
    ScriptedPrompter m_prompter2;
    std::unique_ptr<CApp> m_app2;
    std::size_t m_relayed = 0;
    std::size_t m_kimPings = 0;
    std::size_t m_relayedBack = 0;
};

TEST_F(TwoClients, SharedWhiteboardFromOpenToClose) {
    StartBoth();
    // A blank whiteboard.
    m_prompter.selections.push_back(1);
    Button(Chat(), 1029)->click();
    auto relayed = Relay();
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].opcode, OP_WB_BLANK);
    const QSize size = Board().Picture().size();
    EXPECT_EQ(relayed[0].text,
              std::to_string(size.width()) + "\n" + std::to_string(size.height()) + "\n");
    ASSERT_TRUE(KimsBoard().Exists());
    EXPECT_EQ(KimsBoard().Picture().size(), size);
    EXPECT_EQ(m_app2->Session().Whiteboard().m_whiteboardSlots[0].state, WB_SLOT_CHAT);

    // A red filled rectangle from (10, 10) to (60, 40).
    QWidget* canvas = Board().Canvas();
    PickTool(TOOL_FILLED_RECT);
    PickColor(1);
    Drag(canvas, {{10, 10}, {35, 20}, {60, 40}});
    relayed = Relay();
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].opcode, OP_WB_FILLED_RECT);
    EXPECT_EQ(relayed[0].text, "10\n10\n60\n40\n1\n2\n");
    const QImage& theirs = KimsBoard().Picture();
    EXPECT_EQ(theirs.pixel(11, 11), kRed);
    EXPECT_EQ(theirs.pixel(58, 38), kRed);
    EXPECT_EQ(theirs.pixel(8, 8), kWhite);
    EXPECT_EQ(theirs.pixel(62, 42), kWhite);

    // A freehand stroke: one OP_WB_LINE per movement and one for the release.
    PickTool(TOOL_FREEHAND);
    PickColor(2);
    Drag(canvas, {{100, 100}, {120, 110}, {140, 100}, {160, 120}});
    relayed = Relay();
    ASSERT_EQ(relayed.size(), 4u);
    for (const auto& f : relayed)
        EXPECT_EQ(f.opcode, OP_WB_LINE);
    EXPECT_EQ(relayed[0].text, "100\n100\n120\n110\n2\n2\n");
    EXPECT_EQ(KimsBoard().Picture().pixel(110, 105), 0xFF0000FFu);
    EXPECT_EQ(KimsBoard().Picture(), Board().Picture());

    // "Hi!" typed with Shift on a German layout.
    PickTool(TOOL_TEXT);
    Mouse(canvas, QEvent::MouseButtonPress, {150, 20}, Qt::LeftButton);
    Key(canvas, Qt::Key_H, "H", Qt::ShiftModifier);
    Key(canvas, Qt::Key_I, "i");
    Key(canvas, Qt::Key_Exclam, "!", Qt::ShiftModifier);
    Key(canvas, Qt::Key_Return, "\r");
    relayed = Relay();
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].opcode, OP_WB_TEXT);
    EXPECT_EQ(relayed[0].text, "150\n20\nHi!\n2\n");
    EXPECT_EQ(KimsBoard().Picture(), Board().Picture());

    // Closing sends OP_WB_CLOSE and the other side's window closes.
    Board().Window()->close();
    relayed = Relay();
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].opcode, OP_WB_CLOSE);
    EXPECT_EQ(EncodeFrame(relayed[0].opcode, relayed[0].text).size(), 2u);
    EXPECT_FALSE(KimsBoard().Exists());
    EXPECT_EQ(m_app2->Session().Whiteboard().m_whiteboardSlots[0].state, WB_SLOT_FREE);
    EXPECT_TRUE(m_prompter2.Warnings().isEmpty());
}

// Whoever closes the shared whiteboard, everyone whose board changed (by their own drawing
// or another's) is offered to save it as it was; an untouched board goes without a word.
TEST_F(TwoClients, ClosingTheSharedWhiteboardOffersEveryoneWhoseBoardChangedASave) {
    StartBoth();
    m_relayedBack = m_server2.Frames().size();
    const QString offer =
        "yesno: The whiteboard is closing. Would you like to save the whiteboard?";
    const QString everyone = "yesno: This will close the whiteboard for everyone you are "
                             "chatting with. Do you want to continue?";
    struct Case {
        const char* what;
        bool draw;
        bool patCloses;
    } cases[] = {
        {"untouched, pat closes", false, true},
        {"drawn on, pat closes", true, true},
        {"drawn on, kim closes", true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_prompter.selections.push_back(1);
        Button(Chat(), 1029)->click();
        Relay();
        ASSERT_TRUE(KimsBoard().Exists());
        if (c.draw) {
            PickTool(TOOL_FILLED_RECT);
            PickColor(1);
            Drag(Board().Canvas(), {{10, 10}, {35, 20}, {60, 40}});
            Relay();
        }
        const QImage drawn = Board().Picture();
        m_prompter.shown.clear();
        m_prompter2.shown.clear();
        const std::string patFile = m_dir.Path() + "/pat" + std::to_string(n) + ".bmp";
        const std::string kimFile = m_dir.Path() + "/kim" + std::to_string(n++) + ".bmp";
        m_prompter.saveFiles = {QString::fromStdString(patFile)};
        m_prompter2.saveFiles = {QString::fromStdString(kimFile)};
        if (c.patCloses) {
            Board().Window()->close();
            Relay();
        } else {
            KimsBoard().Window()->close();
            RelayBack();
        }
        EXPECT_FALSE(Board().Exists());
        EXPECT_FALSE(KimsBoard().Exists());
        QStringList patAsked = m_prompter.shown, kimAsked = m_prompter2.shown;
        patAsked.removeAll(everyone);
        kimAsked.removeAll(everyone);
        if (!c.draw) {
            EXPECT_TRUE(patAsked.isEmpty()) << patAsked.join('|').toStdString();
            EXPECT_TRUE(kimAsked.isEmpty()) << kimAsked.join('|').toStdString();
            continue;
        }
        ASSERT_FALSE(patAsked.isEmpty());
        ASSERT_FALSE(kimAsked.isEmpty());
        EXPECT_EQ(patAsked.front(), offer);
        EXPECT_EQ(kimAsked.front(), offer);
        for (const std::string& file : {patFile, kimFile}) {
            QImage saved(QString::fromStdString(file));
            ASSERT_FALSE(saved.isNull()) << file;
            EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32),
                      drawn.convertToFormat(QImage::Format_RGB32))
                << file;
        }
    }
}

TEST_F(TwoClients, WhiteboardsStartedAtOnceLeaveEveryoneTheSameOrNone) {
    StartBoth();
    m_relayedBack = m_server2.Frames().size();
    const QString conflict = QStringLiteral(
        "Multiple people attempted to send a whiteboard.\nClosing everyone's whiteboard.");
    // 0. Kim's blank arrives while pat chooses an area to capture, and pat gives up: pat
    // takes kim's.
    KimStartsBlank();
    m_prompter.selections.push_back(0);
    m_prompter.onShow = [&](const QString& e) {
        if (e.startsWith("area: "))
            RelayBack();
    };
    Button(Chat(), 1029)->click(); // no drag: the area selection ends with nothing
    m_prompter.onShow = nullptr;
    Relay();
    ASSERT_TRUE(Board().Exists());
    ExpectSameOrNone();
    EXPECT_TRUE(m_prompter.Entries("info: ").isEmpty());
    Board().Window()->close();
    Relay();
    ExpectSameOrNone();
    ASSERT_FALSE(KimsBoard().Exists());

    // 1. Kim's blank arrives while pat's area selection is still up.
    KimStartsBlank();
    m_prompter.selections.push_back(0);
    m_prompter.areas.push_back(CPrompter::AreaDrag{{0, 0}, {50, 40}});
    m_prompter.onShow = [&](const QString& e) {
        if (e.startsWith("area: "))
            RelayBack();
    };
    Button(Chat(), 1029)->click();
    m_prompter.onShow = nullptr;
    Relay();
    RelayBack();
    ExpectSameOrNone();
    EXPECT_FALSE(Board().Exists());
    EXPECT_EQ(m_prompter.Entries("info: "), QStringList{conflict});
    // Afterwards a whiteboard either one starts reaches the other.
    m_prompter.selections.push_back(1);
    Button(Chat(), 1029)->click();
    Relay();
    ASSERT_TRUE(KimsBoard().Exists());
    Board().DrawShape(0, 0, 60, 30, 1, TOOL_LINE, 2, true);
    Relay();
    ExpectSameOrNone();
    m_prompter.yesNo.push_back(true); // closing a drawing for everyone asks
    Board().Window()->close();
    Relay();
    ExpectSameOrNone();

    // 2. Both announce at once: each one's blank arrives when its own is already out.
    m_prompter.shown.clear();
    KimStartsBlank();
    m_prompter.selections.push_back(1);
    Button(Chat(), 1029)->click();
    ASSERT_TRUE(Board().Exists());
    ASSERT_TRUE(KimsBoard().Exists());
    Relay();
    RelayBack();
    Relay();
    ExpectSameOrNone();
    EXPECT_FALSE(Board().Exists());
    EXPECT_EQ(m_prompter.Entries("info: "), QStringList{conflict});
    EXPECT_TRUE(m_prompter2.Entries("info: ").contains(conflict));
}
