// Whiteboards of stored messages through the real windows: drawn for a draft from the compose
// window's Add, attached, refused by Send while open, sent as attachments with the bitmap's
// bytes, reopened from the compose list, freed by Cancel; viewed from the read window and freed
// when it closes; and what happens when all nine message slots are busy.
#include "messages/ComposeDlg.h"
#include "messages/ReadMsgDlg.h"
#include "store/TempStore.h"
#include "support/BmpWrite.h"
#include "whiteboard/BmpFile.h"
#include "whiteboard/PictureHelpers.h"
#include "whiteboard/WhiteboardFixture.h"

#include <QDate>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>

namespace {
constexpr QRgb kRed = 0xFFFF0000u;
constexpr QRgb kBlue = 0xFF0000FFu;
constexpr QRgb kWhite = 0xFFFFFFFFu;
const QString kOpenBoards = QStringLiteral(
    "warning: You have open Whiteboards. Please attach or cancel these before sending your "
    "message.");
const QString kAskName =
    QStringLiteral("text: What would you like to name this whiteboard attachment?");
const QString kNoNewSlot =
    QStringLiteral("info: Can't open additional whiteboard, all possible windows are open.");
const QString kNoStoredSlot = QStringLiteral(
    "info: Can't open an additional whiteboard, the limit on open whiteboards has been exceeded.");

QStringList Texts(QListWidget* list) {
    QStringList out;
    for (int i = 0; list && i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// A double-click on the entry: the press makes it current, then the list reports it.
void DoubleClick(QListWidget* list, const QString& text) {
    const auto items = list->findItems(text, Qt::MatchExactly);
    ASSERT_FALSE(items.isEmpty()) << text.toStdString();
    list->setCurrentItem(items.front());
    emit list->itemDoubleClicked(items.front());
}

std::string Today() {
    const QDate d = QDate::currentDate();
    return std::to_string(d.month()) + "/" + std::to_string(d.day()) + "/" +
           std::to_string(d.year());
}

// The bytes of a bitmap file as the client writes it.
std::string BitmapBytes(const QImage& img) {
    return EncodeBitmap(img, 32).toStdString();
}

// A server's reply to OP_READ_MESSAGE with whiteboard attachments only.
std::string ReadReply(const std::vector<std::pair<std::string, std::string>>& boards) {
    std::string out =
        EncodeFrame(OP_READ_MESSAGE, "4\namy\nkim\nLook~" + std::to_string(boards.size()) +
                                         "_0_0_\nx\ny\n0\n0\n" + std::to_string(boards.size()) +
                                         "\n") +
        "5\nlook" + std::string(1, '\0');
    for (const auto& [name, bytes] : boards)
        out += name + "\n1\n" + std::to_string(bytes.size()) + "\n" + bytes;
    return out;
}
} // namespace

class MessageWhiteboards : public WhiteboardTest {
protected:
    void SetUp() override {
        StartLoggedIn();
        Session().m_className = "cs101";
        for (const char* m : {"bob", "amy"})
            Session().m_classMembers.PushFront(m);
        m_startBytes = m_server.Received().size();
    }
    CComposeDlg& Compose() { return m_app->ComposeDialog(); }
    CReadMsgDlg& Read() { return m_app->ReadDialog(); }
    QListWidget* ComposeList(int id) { return findControlAs<QListWidget>(Compose().Window(), id); }
    QListWidget* ReadList(int id) { return findControlAs<QListWidget>(Read().Window(), id); }
    // A draft to amy with a subject and a one-letter body.
    void StartDraft() {
        ASSERT_TRUE(Session().Messages().BeginCompose());
        findControlAs<QLineEdit>(Compose().Window(), 1054)->setText("Hello");
        findControlAs<QPlainTextEdit>(Compose().Window(), 1050)->setPlainText("x");
        findControlAs<QListWidget>(Compose().Window(), 1086)->item(0)->setSelected(true);
    }
    // Add under Whiteboards, answered "Blank WhiteBoard".
    void AddBlankBoard() {
        m_prompter.selections.push_back(1);
        Button(Compose().Window(), 3)->click();
    }
    // The slots 1 to 9 whose state is `state`.
    std::vector<int> SlotsIn(std::int32_t state) {
        std::vector<int> out;
        for (int s = 1; s <= 9; ++s)
            if (Slot(s).state == state)
                out.push_back(s);
        return out;
    }
};

TEST_F(MessageWhiteboards, DrawnForADraftAttachedReopenedAndSent) {
    StartDraft();
    // A cancelled selection leaves the slot free and no window.
    m_prompter.selections.push_back(std::nullopt);
    Button(Compose().Window(), 3)->click();
    EXPECT_EQ(m_prompter.Entries("select: ").size(), 1);
    EXPECT_FALSE(Board(1).Exists());
    EXPECT_EQ(Slot(1).state, WB_SLOT_FREE);

    // Add opens a blank whiteboard in the lowest free slot, asking for no area.
    Slot(1) = WhiteboardSlot{WB_SLOT_VIEW, "viewed elsewhere"};
    AddBlankBoard();
    Slot(1) = WhiteboardSlot{};
    ASSERT_TRUE(Board(2).Exists());
    EXPECT_EQ(Slot(2).state, WB_SLOT_DRAFT);
    EXPECT_EQ(Slot(2).text, "Not Created Yet");
    EXPECT_TRUE(Board(2).AttachAction()->isEnabled());
    EXPECT_TRUE(m_prompter.Entries("area: ").isEmpty());
    const QSize blank = Board(2).Picture().size();
    EXPECT_EQ(blank, QSize(640, 480).boundedTo(Main()->screen()->availableGeometry().size() -
                                               QSize(160, 120)));
    EXPECT_TRUE(Compose().Exists());
    EXPECT_TRUE(Compose().Window()->isVisible());
    PickTool(TOOL_FILLED_RECT, 2);
    PickColor(1, 2);
    Drag(Board(2).Canvas(), {{0, 0}, {20, 30}});

    // Send waits for the open whiteboard.
    m_prompter.shown.clear();
    Button(Compose().Window(), 1052)->click();
    EXPECT_EQ(m_prompter.shown, QStringList{kOpenBoards});
    EXPECT_TRUE(Compose().Exists());

    // Attaching asks the name (cancel keeps everything), lists it and stores the picture.
    m_prompter.shown.clear();
    m_prompter.texts = {std::nullopt, QString("sketch")};
    Board(2).AttachAction()->trigger();
    EXPECT_TRUE(Board(2).Exists());
    EXPECT_EQ(Slot(2).state, WB_SLOT_DRAFT);
    EXPECT_TRUE(Texts(ComposeList(1074)).isEmpty());
    Board(2).AttachAction()->trigger();
    EXPECT_EQ(m_prompter.shown, (QStringList{kAskName, kAskName}));
    EXPECT_FALSE(Board(2).Exists());
    EXPECT_EQ(Slot(2).state, WB_SLOT_FREE);
    EXPECT_EQ(Slot(2).text, "Not Created Yet");
    EXPECT_EQ(Texts(ComposeList(1074)), QStringList{"sketch"});
    EXPECT_EQ(Compose().Count(ATTACH_WHITEBOARD), 1);
    std::optional<QImage> stored = ReadBitmapFile(*StorePath("sketch"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), blank);
    EXPECT_EQ(stored->pixel(10, 15), kRed);
    EXPECT_EQ(stored->pixel(30, 15), kWhite);

    // A double-click on the list opens it again as a draft (the lowest free slot), with its
    // picture; attaching saves it under its name without asking.
    DoubleClick(ComposeList(1074), "sketch");
    ASSERT_TRUE(Board(1).Exists());
    EXPECT_EQ(Slot(1).state, WB_SLOT_DRAFT);
    EXPECT_EQ(Slot(1).text, "sketch");
    EXPECT_TRUE(Board(1).AttachAction()->isEnabled());
    EXPECT_EQ(Board(1).Picture().pixel(10, 15), kRed);
    // A second double-click opens no second copy.
    DoubleClick(ComposeList(1074), "sketch");
    EXPECT_FALSE(Board(2).Exists());
    PickTool(TOOL_FILLED_RECT, 1);
    PickColor(2, 1);
    Drag(Board(1).Canvas(), {{20, 0}, {40, 30}});
    m_prompter.shown.clear();
    Button(Compose().Window(), 1052)->click();
    EXPECT_EQ(m_prompter.shown, QStringList{kOpenBoards});
    Board(1).AttachAction()->trigger();
    EXPECT_FALSE(Board(1).Exists());
    EXPECT_EQ(Texts(ComposeList(1074)), QStringList{"sketch"}) << "listed once";
    EXPECT_EQ(Compose().Count(ATTACH_WHITEBOARD), 1);
    stored = ReadBitmapFile(*StorePath("sketch"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pixel(10, 15), kRed);
    EXPECT_EQ(stored->pixel(30, 15), kBlue);

    // A second whiteboard cannot take a name that is listed already or that the client keeps
    // for itself: the first picture stays as it was.
    AddBlankBoard();
    ASSERT_TRUE(Board(1).Exists());
    m_prompter.shown.clear();
    m_prompter.texts = {QString("sketch"), QString("whiteboard.bmp")};
    Board(1).AttachAction()->trigger();
    Board(1).AttachAction()->trigger();
    EXPECT_EQ(m_prompter.Warnings(),
              (QStringList{"There is already an attachment named \"sketch\". Please choose another "
                           "name for this whiteboard.",
                           "There is already an attachment named \"whiteboard.bmp\". Please "
                           "choose another name for this whiteboard."}));
    EXPECT_TRUE(Board(1).Exists());
    EXPECT_EQ(Slot(1).text, "Not Created Yet");
    EXPECT_EQ(ReadBitmapFile(*StorePath("sketch"))->size(), blank);
    EXPECT_FALSE(StoreFileSize("whiteboard.bmp") > 0);
    m_prompter.yesNo = {true};
    Board(1).Window()->close();
    ASSERT_FALSE(Board(1).Exists());
    m_prompter.shown.clear();

    // Send: the whiteboard goes as attachment kind 1 with the bitmap file's bytes.
    const std::string file = ReadFileBytes(*StorePath("sketch"));
    Button(Compose().Window(), 1052)->click();
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_FALSE(Compose().Exists());
    const std::string expected =
        EncodeFrame(OP_SEND_MESSAGE, "amy\npat\nHello~1_0_0_\ncs101\n" + Today() + "\n0\n0\n1\n") +
        "2\nx" + std::string(1, '\0') + "sketch\n1\n" + std::to_string(file.size()) + "\n" + file;
    SyncBytes();
    EXPECT_EQ(BytesWithoutPings(), expected);
    EXPECT_EQ(DecodeBitmap(file.data(), file.size())->size(), blank);
    EXPECT_TRUE(Session().m_tempFiles.Contains("sketch"));
}

TEST_F(MessageWhiteboards, CancelFreesTheDraftsWhiteboardsWithoutAsking) {
    WriteBitmapToPath(*StorePath("seen.bmp"), Stripes(12, 8), 32);
    Session().Whiteboard().OpenStoredWhiteboard("seen.bmp", 1);
    ASSERT_TRUE(Board(1).Exists());
    StartDraft();
    AddBlankBoard();
    AddBlankBoard();
    ASSERT_TRUE(Board(2).Exists());
    ASSERT_TRUE(Board(3).Exists());
    Drag(Board(2).Canvas(), {{0, 0}, {10, 10}}); // changed, still nobody asks
    m_prompter.shown.clear();
    Button(Compose().Window(), 2)->click();
    EXPECT_FALSE(Compose().Exists());
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
    for (int s : {2, 3}) {
        EXPECT_FALSE(Board(s).Exists()) << s;
        EXPECT_EQ(Slot(s).state, WB_SLOT_FREE) << s;
        EXPECT_EQ(Slot(s).text, "Not Created Yet") << s;
    }
    // A whiteboard being viewed is not the draft's.
    EXPECT_TRUE(Board(1).Exists());
    EXPECT_EQ(Slot(1).state, WB_SLOT_VIEW);
    // The next draft starts with every draft slot free again.
    StartDraft();
    AddBlankBoard();
    EXPECT_TRUE(Board(2).Exists());
    EXPECT_EQ(SlotsIn(WB_SLOT_DRAFT), std::vector<int>{2});
    Sync();
    EXPECT_TRUE(Sent().empty()) << "message whiteboards send no frames";
}

TEST_F(MessageWhiteboards, ViewedFromTheReadWindowAndFreedWhenItCloses) {
    const QImage first = Stripes(30, 20), second = Stripes(17, 9);
    // A name equal to the free slots' name is still a whiteboard of its own.
    m_server.SendBytes(
        ReadReply({{"board.bmp", BitmapBytes(first)}, {"Not Created Yet", BitmapBytes(second)}}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    ASSERT_EQ(Texts(ReadList(1077)), (QStringList{"Not Created Yet", "board.bmp"}));
    ReadList(1077)->setCurrentItem(ReadList(1077)->findItems("board.bmp", Qt::MatchExactly)[0]);
    Button(Read().Window(), 1080)->click();
    ASSERT_TRUE(Board(1).Exists());
    EXPECT_EQ(Slot(1).state, WB_SLOT_VIEW);
    EXPECT_EQ(Slot(1).text, "board.bmp");
    EXPECT_EQ(Board(1).Picture(), first);
    EXPECT_FALSE(Board(1).AttachAction()->isEnabled());
    // Viewing it again opens no second copy; the other one takes the next slot.
    DoubleClick(ReadList(1077), "board.bmp");
    EXPECT_FALSE(Board(2).Exists());
    DoubleClick(ReadList(1077), "Not Created Yet");
    ASSERT_TRUE(Board(2).Exists());
    EXPECT_EQ(Slot(2).state, WB_SLOT_VIEW);
    EXPECT_EQ(Board(2).Picture(), second);
    // A draft whiteboard drawn meanwhile is not the read window's.
    StartDraft();
    AddBlankBoard();
    ASSERT_TRUE(Board(3).Exists());
    EXPECT_TRUE(m_prompter.Entries("warning: ").isEmpty());

    Button(Read().Window(), 2)->click();
    EXPECT_FALSE(Read().Exists());
    for (int s : {1, 2}) {
        EXPECT_FALSE(Board(s).Exists()) << s;
        EXPECT_EQ(Slot(s).state, WB_SLOT_FREE) << s;
        EXPECT_EQ(Slot(s).text, "Not Created Yet") << s;
    }
    EXPECT_TRUE(Board(3).Exists());
    EXPECT_EQ(Slot(3).state, WB_SLOT_DRAFT);
    EXPECT_TRUE(m_prompter.Entries("yesno: ").isEmpty());
}

TEST_F(MessageWhiteboards, AllNineSlotsBusy) {
    WriteBitmapToPath(*StorePath("old"), Stripes(8, 8), 32);
    m_server.SendBytes(ReadReply({{"board.bmp", BitmapBytes(Stripes(9, 9))}}));
    SyncBytes();
    ASSERT_TRUE(Read().Exists());
    StartDraft();
    ASSERT_TRUE(Session().Messages().AddDraftListEntry(ATTACH_WHITEBOARD, "old"));
    for (int i = 0; i < 9; ++i)
        AddBlankBoard();
    EXPECT_EQ(SlotsIn(WB_SLOT_DRAFT).size(), 9u);
    for (int s = 1; s <= 9; ++s)
        EXPECT_TRUE(Board(s).Exists()) << s;

    // A tenth new whiteboard asks nothing and opens nothing; neither does a stored one.
    m_prompter.shown.clear();
    m_prompter.selections = {1};
    Button(Compose().Window(), 3)->click();
    DoubleClick(ComposeList(1074), "old");
    ReadList(1077)->setCurrentRow(0);
    Button(Read().Window(), 1080)->click();
    EXPECT_EQ(m_prompter.shown, (QStringList{kNoNewSlot, kNoStoredSlot, kNoStoredSlot}));
    EXPECT_EQ(m_prompter.selections.size(), 1u) << "the selection was not asked";

    // One slot given back (its window's close box, answered Yes) serves the next opening.
    m_prompter.shown.clear();
    Board(4).Window()->close();
    EXPECT_EQ(m_prompter.shown, QStringList{"yesno: Close without saving changes?"});
    EXPECT_EQ(Slot(4).state, WB_SLOT_FREE);
    Button(Read().Window(), 1080)->click();
    EXPECT_EQ(Slot(4).state, WB_SLOT_VIEW);
    EXPECT_EQ(Slot(4).text, "board.bmp");
    EXPECT_TRUE(Board(4).Exists());

    // Cancel frees the eight drafts, closing the read window the viewed one.
    Button(Compose().Window(), 2)->click();
    EXPECT_EQ(SlotsIn(WB_SLOT_DRAFT).size(), 0u);
    EXPECT_EQ(SlotsIn(WB_SLOT_VIEW), std::vector<int>{4});
    Button(Read().Window(), 2)->click();
    EXPECT_EQ(SlotsIn(WB_SLOT_FREE).size(), 9u);
    for (int s = 1; s <= 9; ++s)
        EXPECT_FALSE(Board(s).Exists()) << s;
}
