// The whiteboard slots and their windows, and the shared whiteboard's frames both ways.
#include "whiteboard/Whiteboard.h"

#include "app/Prompter.h"
#include "net/Opcodes.h"
#include "net/WireProtocol.h"
#include "net/WireText.h"
#include "session/SessionCore.h"
#include "store/TempStore.h"
#include "whiteboard/BmpFile.h"
#include "whiteboard/WbDraw.h"
#include "whiteboard/WhiteboardDlg.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace {
// Under a window manager a window shown again gets its frame only a moment later, and
// until then a move places the window itself, not its frame, where the frame was: the
// window would come back lower and further right by its frame's width. This puts the
// frame back once the window manager has framed the window (for two seconds at most).
class CFramePlaceKeeper : public QObject {
public:
    CFramePlaceKeeper(QWidget* window, QPoint framePos, QSize size)
        : QObject(window), m_window(window), m_pos(framePos), m_size(size) {
        window->installEventFilter(this);
        QTimer::singleShot(2000, this, [this] { deleteLater(); });
    }
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type t = event->type();
        if (t != QEvent::Move && t != QEvent::Resize && t != QEvent::Show)
            return false;
        const bool framed = m_window->frameGeometry() != m_window->geometry();
        if (!framed)
            return false;
        if (m_window->size() != m_size)
            m_window->resize(m_size);
        if (m_window->frameGeometry().topLeft() != m_pos)
            m_window->move(m_pos);
        else
            deleteLater(); // back where it was, frame and all
        return false;
    }

private:
    QWidget* m_window;
    QPoint m_pos;
    QSize m_size;
};
} // namespace

// Windows of other features hidden during a screen capture, to be shown again, and where
// every hidden window was, so each comes back exactly there.
struct HiddenWindows {
    std::vector<QPointer<QWidget>> windows;
    struct Place {
        QPointer<QWidget> window;
        QPoint pos; // of the frame
        QSize size;
    };
    std::vector<Place> places;

    void Hide(QWidget* w) {
        if (w->isVisible())
            places.push_back({w, w->pos(), w->size()});
        w->hide();
    }
    // Shows the window where it was hidden. The screen-fit rule that runs when it is shown
    // may move it (it allows for a frame it cannot see yet): it goes back afterwards.
    void Show(QWidget* w) {
        const auto place = std::find_if(places.begin(), places.end(),
                                        [&](const Place& p) { return p.window == w; });
        const bool restore = place != places.end() &&
                             !(w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
        if (restore) {
            w->resize(place->size);
            w->move(place->pos);
        }
        w->show();
        if (restore && (w->pos() != place->pos || w->size() != place->size)) {
            w->resize(place->size);
            w->move(place->pos);
        }
        if (restore)
            new CFramePlaceKeeper(w, place->pos, place->size); // owned by the window
    }
};

namespace {
const char kSentName[] = "whiteboard.bmp";
const QString kUnreadableBitmap = QStringLiteral("Can't read bitmap file.");
const char kReceivedName[] = "whiteboard_received.bmp";

bool ValidSlot(int slot) {
    return slot >= 0 && slot < kWhiteboardSlots;
}

// The store file's path as the window reads and writes it.
QString StoreFilePath(const std::string& name) {
    auto path = StorePath(name);
    return path ? QString::fromStdString(*path) : QString();
}
} // namespace

CWhiteboard::CWhiteboard(CSessionCore& core)
    : m_core(core), m_hiddenWindows(std::make_unique<HiddenWindows>()) {}

CWhiteboard::~CWhiteboard() = default;

CWhiteboardDlg& CWhiteboard::WhiteboardDlg(int slot) {
    auto& dlg = m_whiteboardDlgs[static_cast<std::size_t>(slot)];
    if (!dlg) {
        dlg = std::make_shared<CWhiteboardDlg>(m_core.Prompter(), slot);
        CWhiteboardDlg* d = dlg.get();
        // What the user does in the window; the connections go with the window object, which
        // the controller owns.
        QObject::connect(d, &CWhiteboardDlg::cancelRequested, d,
                         [this, slot] { CloseWhiteboard(slot); });
        QObject::connect(d, &CWhiteboardDlg::attachRequested, d,
                         [this, slot] { AttachWhiteboard(slot); });
        QObject::connect(d, &CWhiteboardDlg::saveRequested, d, [this, d] {
            if (!m_core.QuitRequested())
                d->SaveToLocalDisk();
        });
        QObject::connect(d, &CWhiteboardDlg::aboutToShow, d,
                         [this, d, slot] { d->SetCaption(WhiteboardTitle(slot)); });
        QObject::connect(d, &CWhiteboardDlg::shapeDrawn, d,
                         [this, slot](std::int32_t x1, std::int32_t y1, std::int32_t x2,
                                      std::int32_t y2, std::int32_t color, std::int32_t tool,
                                      std::int32_t width) {
                             SendShape(x1, y1, x2, y2, color, tool, width, slot);
                         });
        QObject::connect(d, &CWhiteboardDlg::textPut, d,
                         [this, slot](std::int32_t x, std::int32_t y, const std::string& text,
                                      std::int32_t color) { SendText(x, y, text, color, slot); });
    }
    return *dlg;
}

bool CWhiteboard::WindowExists(int slot) const {
    const auto& dlg = m_whiteboardDlgs[static_cast<std::size_t>(slot)];
    return dlg && dlg->Exists();
}

namespace {
const QString kConflictText = QStringLiteral(
    "Multiple people attempted to send a whiteboard.\nClosing everyone's whiteboard.");
} // namespace

void CWhiteboard::NoteChatWhiteboard(bool opened, By by) {
    if (m_core.m_state != STATE_IN_CHAT)
        return;
    const QString unknown = opened ? QStringLiteral("A whiteboard was opened.")
                                   : QStringLiteral("The whiteboard was closed.");
    const QString did =
        opened ? QStringLiteral("opened a whiteboard.") : QStringLiteral("closed the whiteboard.");
    if (by == By::NoOne) {
        if (eventText)
            eventText(unknown);
    } else
        m_core.AddEventLine(by == By::Self, did, unknown);
}

// --- Opening ---

// Each window says whose whiteboard it shows: the chat's, the message being written, or
// which received message it came with.
QString CWhiteboard::WhiteboardTitle(int slot) const {
    const QString base = QStringLiteral("WhiteBoard");
    if (!ValidSlot(slot))
        return base;
    if (slot == 0)
        return base + QStringLiteral(" - shared in the chat");
    const WhiteboardSlot& entry = m_whiteboardSlots[static_cast<std::size_t>(slot)];
    const bool named = entry.text != kWbFreeSlotName;
    const QString name = QString::fromStdString(entry.text);
    switch (entry.state) {
    case WB_SLOT_DRAFT:
        return named ? base + QStringLiteral(" - %1, for the message you are writing").arg(name)
                     : base + QStringLiteral(" - for the message you are writing");
    case WB_SLOT_VIEW: {
        const QString from = viewedMessageSender ? viewedMessageSender() : QString();
        return from.isEmpty() ? base + QStringLiteral(" - %1, from a message").arg(name)
                              : base + QStringLiteral(" - %1, from %2's message").arg(name, from);
    }
    default:
        return base;
    }
}

void CWhiteboard::StartChatWhiteboard() {
    if (m_whiteboardSlots[0].state == WB_SLOT_CHAT)
        return;
    if (OpenWhiteboardWindow(std::nullopt, 0)) {
        m_whiteboardSlots[0].state = WB_SLOT_CHAT;
        return;
    }
    m_whiteboardSlots[0].state = WB_SLOT_FREE;
    // Given up while another participant's whiteboard arrived: that one is everyone's now.
    CWhiteboardDlg& dlg = WhiteboardDlg(0);
    const std::optional<CWhiteboardDlg::Announced> announced = dlg.m_announced;
    dlg.m_announced.reset();
    if (!announced || dlg.Exists())
        return;
    m_whiteboardSlots[0].state = WB_SLOT_CHAT;
    if (announced->image)
        OpenWhiteboardWindow(std::string(kReceivedName), 0);
    else
        OpenBlankWhiteboard(announced->size.width(), announced->size.height(), 0);
}

bool CWhiteboard::OpenWhiteboardWindow(const std::optional<std::string>& storeName, int slot) {
    if (!ValidSlot(slot))
        return false;
    CWhiteboardDlg& dlg = WhiteboardDlg(slot);
    if (dlg.Exists()) {
        // Only a shared picture arriving while the chat whiteboard is still being made is a
        // conflict; any other second opening just leaves the open window alone.
        if (slot == 0 && dlg.m_making) {
            m_whiteboardConflict = true;
            dlg.m_announced = CWhiteboardDlg::Announced{true, QSize()};
        }
        return false;
    }
    if (!dlg.Create(m_core.OwnerWindow(), WhiteboardTitle(slot)))
        return false;
    dlg.m_slot = slot;
    const unsigned generation = dlg.Generation();
    // Frames are handled while the questions are up; give up only the window made here.
    auto giveUp = [&] {
        if (dlg.Exists() && dlg.Generation() == generation) {
            dlg.Destroy();
            if (slot == 0)
                m_whiteboardConflict = false;
        }
        return false;
    };
    if (storeName) {
        if (dlg.LoadBitmapFile(StoreFilePath(*storeName)))
            return true;
        m_core.ShowWarningLater(kUnreadableBitmap);
        return giveUp();
    }
    dlg.m_making = true;
    const std::optional<int> choice =
        m_core.QuitRequested() ? std::nullopt : m_core.Prompter().WhiteboardSelection();
    if (!choice || !dlg.Exists() || dlg.Generation() != generation)
        return giveUp();
    const std::int32_t kind =
        *choice == 0 ? PICTURE_CAPTURE : (*choice == 1 ? PICTURE_BLANK : PICTURE_FILE);
    if (kind != PICTURE_FILE)
        return StartWhiteboardPicture(slot, kind) ? true : giveUp();
    std::optional<QString> path = m_core.ChooseOpenFile(QString(), QStringLiteral("All Files (*)"));
    if (!path || !dlg.Exists() || dlg.Generation() != generation)
        return giveUp();
    if (!dlg.LoadBitmapFile(*path)) {
        m_core.ShowWarningLater(kUnreadableBitmap);
        return giveUp();
    }
    SendWhiteboard(PICTURE_CAPTURE, dlg.m_width, dlg.m_height, slot);
    // The picture may have been refused as a conflict, which took the window.
    return dlg.Exists() && dlg.Generation() == generation;
}

void CWhiteboard::OpenBlankWhiteboard(std::int32_t width, std::int32_t height, int slot) {
    CWhiteboardDlg& dlg = WhiteboardDlg(slot);
    if (dlg.Exists()) {
        dlg.Focus();
        return;
    }
    if (!dlg.Create(m_core.OwnerWindow(), WhiteboardTitle(slot)))
        return;
    dlg.m_slot = slot;
    dlg.MakeBlankPicture(width, height);
}

// The first picture of a new whiteboard: a blank one opens at once; one from the screen is
// taken with the client's windows hidden, then laid out and announced.
bool CWhiteboard::StartWhiteboardPicture(int slot, std::int32_t kind) {
    CWhiteboardDlg& dlg = WhiteboardDlg(slot);
    const unsigned generation = dlg.Generation();
    auto stillMine = [&] { return dlg.Exists() && dlg.Generation() == generation; };
    if (kind == PICTURE_BLANK) {
        // Nothing on the screen decides a blank picture: it opens at once, and nothing
        // else is hidden meanwhile.
        dlg.m_pictureType = kind;
        dlg.MakeScreenBlankPicture();
        SendWhiteboard(dlg.m_pictureType, dlg.m_width, dlg.m_height, slot);
        return stillMine();
    }
    HideClientWindows();
    dlg.m_pictureType = kind;
    if (kind != PICTURE_BLANK && kind != PICTURE_CAPTURE) {
        m_core.ShowWarning(QStringLiteral("Not a valid WhiteBoard type selection."));
        ShowClientWindows();
        return false;
    }
    switch (dlg.CapturePicture(kind == PICTURE_BLANK)) {
    case CWhiteboardDlg::Capture::NoScreen:
        // Nothing to copy: no picture is made and nothing is sent.
        ShowClientWindows();
        m_core.ShowWarning(QStringLiteral("The screen could not be captured."));
        return false;
    case CWhiteboardDlg::Capture::NoArea:
        // Nothing to show: the caller gives the window up.
        ShowClientWindows();
        return false;
    case CWhiteboardDlg::Capture::Taken:
        break;
    }
    WhiteboardPictureDone(slot);
    return stillMine();
}

void CWhiteboard::WhiteboardPictureDone(int slot) {
    CWhiteboardDlg& dlg = WhiteboardDlg(slot);
    ShowClientWindows();
    dlg.LayoutWindow();
    SendWhiteboard(dlg.m_pictureType, dlg.m_width, dlg.m_height, slot);
}

void CWhiteboard::OpenStoredWhiteboard(const std::string& storeName, int purpose) {
    // A free slot's name is not a whiteboard's, even when a store file bears that name.
    for (int slot = 1; slot < kWhiteboardSlots; ++slot)
        if (m_whiteboardSlots[static_cast<std::size_t>(slot)].state != WB_SLOT_FREE &&
            m_whiteboardSlots[static_cast<std::size_t>(slot)].text == storeName) {
            OpenWhiteboardWindow(storeName, slot);
            return;
        }
    int slot = 1;
    while (slot < kWhiteboardSlots &&
           m_whiteboardSlots[static_cast<std::size_t>(slot)].state != WB_SLOT_FREE)
        ++slot;
    if (slot == kWhiteboardSlots) {
        m_core.ShowInfo(QStringLiteral("Can't open an additional whiteboard, the limit on open "
                                "whiteboards has been exceeded."));
        return;
    }
    auto& entry = m_whiteboardSlots[static_cast<std::size_t>(slot)];
    entry.state = purpose == 1 ? WB_SLOT_VIEW : WB_SLOT_DRAFT;
    entry.text = storeName;
    if (!OpenWhiteboardWindow(storeName, slot))
        entry = WhiteboardSlot{};
    if (entry.state == WB_SLOT_DRAFT)
        EnableAttachCommand(slot);
}

void CWhiteboard::EnableAttachCommand(int slot) {
    if (ValidSlot(slot) && WindowExists(slot))
        WhiteboardDlg(slot).EnableAttach();
}

void CWhiteboard::DestroyWhiteboardWindow(int slot) {
    if (ValidSlot(slot) && WindowExists(slot))
        WhiteboardDlg(slot).Destroy();
}

void CWhiteboard::CloseChatWhiteboard() {
    // The chat is ending: a drawing on the shared whiteboard is offered for saving first, as
    // the TextPad and the transcript are.
    const bool ask = m_whiteboardSlots[0].state == WB_SLOT_CHAT && WindowExists(0) &&
                     WhiteboardDlg(0).HoldsDrawing();
    WhiteboardDlg(0).m_announced.reset();
    m_whiteboardConflict = false;
    m_whiteboardSlots[0] = WhiteboardSlot{};
    if (!ask) {
        DestroyWhiteboardWindow(0);
        return;
    }
    // Asked without waiting (a reconnection goes on meanwhile); the window
    // and its drawing stay until the answer.
    m_core.AskYesNoLater(QStringLiteral("The connection is closing. Would you like to save the "
                                 "whiteboard?"),
                  [this](bool yes) {
                      // A chat whiteboard started since has taken the window over.
                      if (m_whiteboardSlots[0].state == WB_SLOT_CHAT)
                          return;
                      if (yes && WindowExists(0) && !m_core.QuitRequested())
                          WhiteboardDlg(0).SaveToLocalDisk();
                      DestroyWhiteboardWindow(0);
                  });
}

// Two whiteboards were announced at once: nobody keeps one, so that nobody draws on a picture
// the others do not have. The others are told to close theirs.
void CWhiteboard::CloseEveryonesWhiteboard() {
    WhiteboardDlg(0).m_announced.reset();
    DestroyWhiteboardWindow(0);
    m_whiteboardSlots[0] = WhiteboardSlot{};
    m_whiteboardConflict = false;
    if (m_core.m_state == STATE_IN_CHAT)
        m_core.SendFrame(OP_WB_CLOSE, std::string_view());
    NoteChatWhiteboard(false, By::NoOne);
    m_core.ShowInfoLater(kConflictText);
}

// --- Closing and attaching ---

namespace {
const QString kSaveClosingBoard =
    QStringLiteral("The whiteboard is closing. Would you like to save the whiteboard?");
} // namespace

// The shared whiteboard closes for everyone: whoever changed it here is offered to save it,
// as the TextPad does. The window goes first, so a whiteboard that opens while the
// question is up opens as it does for everyone else; what is saved is the picture as it
// was when it closed.
void CWhiteboard::OfferToSaveClosingWhiteboard(bool changed, const QImage& picture) {
    if (!changed || picture.isNull() || m_core.QuitRequested())
        return;
    // Asked without waiting: the frames behind the close go on meanwhile.
    m_core.AskYesNoLater(kSaveClosingBoard, [this, picture](bool yes) {
        if (yes && !m_core.QuitRequested())
            WhiteboardDlg(0).SavePictureToLocalDisk(picture);
    });
}

bool CWhiteboard::CloseWhiteboard(int slot) {
    if (!ValidSlot(slot))
        return false;
    auto& entry = m_whiteboardSlots[static_cast<std::size_t>(slot)];
    switch (entry.state) {
    case WB_SLOT_VIEW:
        break;
    case WB_SLOT_DRAFT:
        if (!m_core.AskYesNo(QStringLiteral("Close without saving changes?")))
            return false;
        break;
    case WB_SLOT_CHAT:
        if (WindowExists(slot) && WhiteboardDlg(slot).HoldsDrawing()) {
            if (!m_core.AskYesNo(QStringLiteral("This will close the whiteboard for everyone you are "
                                         "chatting with. Do you want to continue?")))
                return false;
            // Frames keep arriving while the question is up: it may have closed meanwhile.
            if (entry.state != WB_SLOT_CHAT)
                return false;
        }
        m_core.SendFrame(OP_WB_CLOSE, std::string_view());
        NoteChatWhiteboard(false, By::Self);
        break;
    default:
        return false;
    }
    const bool shared = entry.state == WB_SLOT_CHAT;
    const bool changed = shared && WhiteboardDlg(slot).Changed();
    const QImage picture = changed ? WhiteboardDlg(slot).Picture() : QImage();
    entry = WhiteboardSlot{};
    DestroyWhiteboardWindow(slot);
    OfferToSaveClosingWhiteboard(changed, picture);
    return true;
}

void CWhiteboard::AttachWhiteboard(int slot) {
    if (!ValidSlot(slot))
        return;
    auto& entry = m_whiteboardSlots[static_cast<std::size_t>(slot)];
    if (entry.state != WB_SLOT_DRAFT)
        return;
    if (entry.text == kWbFreeSlotName) {
        QString name;
        if (!m_core.AskText(QStringLiteral("What would you like to name this whiteboard attachment?"),
                     name))
            return;
        // Store names are file-system names; one that could leave the store is refused.
        const std::string fileName = name.toStdString();
        if (!StorePath(fileName) || fileName.size() > kMaxText) {
            m_core.ShowWarning(QStringLiteral("Can't use that name for a whiteboard attachment."));
            return;
        }
        // Saving under a name a window still lists would replace that attachment's picture or
        // file (or a store file the client keeps for itself) with this one.
        if (m_core.StoreNameTaken(fileName)) {
            m_core.ShowWarning(QStringLiteral("There is already an attachment named \"%1\". Please choose "
                                       "another name for this whiteboard.")
                            .arg(name));
            return;
        }
        // Listed only once its picture is written whole; a failed write keeps the window,
        // its drawing and the question for the next try.
        if (!SaveWhiteboardToStore(fileName, slot))
            return;
        m_core.m_tempFiles.PushFront(fileName);
        entry.text = fileName;
        if (addDraftWhiteboard)
            addDraftWhiteboard(name);
    } else if (!SaveWhiteboardToStore(entry.text, slot)) {
        return; // the attachment keeps its earlier picture; the window stays
    }
    entry = WhiteboardSlot{};
    DestroyWhiteboardWindow(slot);
}

// --- Sending ---

bool CWhiteboard::TakeWhiteboardConflict() {
    const bool was = m_whiteboardConflict;
    m_whiteboardConflict = false;
    return was;
}

void CWhiteboard::SendWhiteboard(std::int32_t kind, std::int32_t width, std::int32_t height,
                              int slot) {
    if (!ValidSlot(slot))
        return;
    if (WindowExists(slot))
        WhiteboardDlg(slot).m_making = false;
    // The conflict belongs to the chat whiteboard; a message whiteboard never sees it.
    if (slot == 0 && TakeWhiteboardConflict()) {
        CloseEveryonesWhiteboard();
        return;
    }
    const std::int32_t state = m_whiteboardSlots[static_cast<std::size_t>(slot)].state;
    if (state == WB_SLOT_VIEW || state == WB_SLOT_DRAFT)
        return;
    if (kind == PICTURE_BLANK) {
        m_core.SendFrame(OP_WB_BLANK, FormatWbBlank(width, height));
        if (slot == 0)
            NoteChatWhiteboard(true, By::Self);
    } else if (kind == PICTURE_CAPTURE) {
        // The picture is encoded once, written whole into the store and sent from the bytes
        // written. One not written whole is not sent: the file may still hold an earlier one.
        std::optional<BitmapBlocks> blocks;
        if (WindowExists(slot))
            blocks = WhiteboardDlg(slot).EncodePicture();
        const QString path = StoreFilePath(kSentName);
        const bool saved =
            blocks && !path.isEmpty() && WhiteboardDlg(slot).WriteBlocks(path, *blocks);
        const std::int32_t size = saved ? StoreFileSize(kSentName) : 0;
        if (size <= 0) {
            m_core.ShowWarning(QStringLiteral("Error Saving Bitmap"));
        } else {
            ShowStatus(QStringLiteral("Uploading Whiteboard..."));
            if (!m_core.m_tempFiles.Contains(kSentName))
                m_core.m_tempFiles.PushFront(kSentName);
            m_core.SendFrame(OP_WB_IMAGE, std::to_string(size) + '\n');
            // The body goes from the bytes just written, as the socket takes them; the
            // picture counts as sent only once its last byte has left.
            std::string body;
            body.reserve(static_cast<std::size_t>(size));
            for (const QByteArray* block : {&blocks->fileHeader, &blocks->info, &blocks->pixels})
                body.append(block->constData(), static_cast<std::size_t>(block->size()));
            sendPicture(std::move(body), [this, slot](std::optional<QString> cut) {
                m_core.ResetProgress();
                if (cut) {
                    TransferText(
                        QStringLiteral("The whiteboard picture could not be sent: %1.").arg(*cut));
                    return;
                }
                ShowStatus(QStringLiteral("Finished Uploading Whiteboard"));
                if (slot == 0)
                    NoteChatWhiteboard(true, By::Self);
                // Sent: the store's copy has served. Taking it away now (it stays listed)
                // spares the next picture sent the replacing of a large file on its way out.
                DeleteStoreFile(kSentName);
                ShowStatus(QStringLiteral("Ready"));
            });
            return;
        }
    }
    m_core.ResetProgress();
    ShowStatus(QStringLiteral("Ready"));
}

bool CWhiteboard::SaveWhiteboardToStore(const std::string& storeName, int slot) {
    if (!ValidSlot(slot) || !WindowExists(slot))
        return false;
    const QString path = StoreFilePath(storeName);
    return !path.isEmpty() && WhiteboardDlg(slot).WriteBitmapFile(path);
}

void CWhiteboard::SendShape(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                         std::int32_t color, std::int32_t tool, std::int32_t width, int slot) {
    if (!ValidSlot(slot) || m_whiteboardSlots[static_cast<std::size_t>(slot)].state != WB_SLOT_CHAT)
        return;
    const std::optional<std::uint8_t> op = WbShapeOpcode(tool);
    if (op)
        m_core.SendFrame(*op, FormatWbShape(WbShape{x1, y1, x2, y2, color, width}));
}

void CWhiteboard::SendText(std::int32_t x, std::int32_t y, const std::string& text, std::int32_t color,
                        int slot) {
    if (!ValidSlot(slot) || m_whiteboardSlots[static_cast<std::size_t>(slot)].state != WB_SLOT_CHAT)
        return;
    // The canvas keeps a text within one frame; a longer one is never built.
    if (WbTextFits(x, y, text, color))
        m_core.SendFrame(OP_WB_TEXT, FormatWbText(x, y, text, color));
}

// --- Receiving ---

void CWhiteboard::ApplyReceivedShape(std::int32_t x1, std::int32_t y1, std::int32_t x2,
                                  std::int32_t y2, std::int32_t color, std::int32_t tool,
                                  std::int32_t width, int slot) {
    if (ValidSlot(slot) && WindowExists(slot))
        WhiteboardDlg(slot).DrawShape(x1, y1, x2, y2, color, tool, width, false);
}

void CWhiteboard::ApplyReceivedText(std::int32_t x, std::int32_t y, const std::string& text,
                                 std::int32_t color, int slot) {
    if (ValidSlot(slot) && WindowExists(slot))
        WhiteboardDlg(slot).PutText(x, y, text, color, false);
}

void CWhiteboard::OnWbBlank(const WireMessage& frame) {
    // The size comes from another client: a picture of 0, negative or huge sides is refused.
    const std::optional<QSize> size = ParseWbBlank(frame.text);
    if (!size)
        return;
    // Another whiteboard announced while this client makes or shows its own: two pictures
    // would be drawn on, so nobody keeps one.
    if (WindowExists(0)) {
        m_whiteboardSlots[0].state = WB_SLOT_CHAT;
        if (WhiteboardDlg(0).m_making) {
            m_whiteboardConflict = true;
            WhiteboardDlg(0).m_announced = CWhiteboardDlg::Announced{false, *size};
        } else
            CloseEveryonesWhiteboard();
        return;
    }
    m_whiteboardSlots[0].state = WB_SLOT_CHAT;
    OpenBlankWhiteboard(size->width(), size->height(), 0);
    if (WindowExists(0)) {
        NoteChatWhiteboard(true, By::Other);
        m_core.AlertFeatureArrival(Arrival::Whiteboard);
    }
}

void CWhiteboard::OnWbImage(const WireMessage& frame) {
    FieldReader fields(frame.text);
    const std::int32_t size = fields.ReadInt();
    if (!m_core.m_tempFiles.Contains(kReceivedName))
        m_core.m_tempFiles.PushFront(kReceivedName);
    ShowStatus(QStringLiteral("Downloading WhiteBoard..."));
    // What follows the picture runs once it has arrived.
    auto received = [this](BodyEnd how, const QString& why) {
        ShowStatus(QStringLiteral("Finished Downloading WhiteBoard"));
        m_core.ResetProgress();
        ShowStatus(QStringLiteral("Ready"));
        if (how != BodyEnd::Whole) {
            // Nothing of a picture that did not arrive whole is shown.
            DeleteStoreFile(kReceivedName);
            const QString lost =
                QStringLiteral("A whiteboard picture could not be received: %1.").arg(why);
            if (how == BodyEnd::Cut)
                TransferText(lost);
            if (how == BodyEnd::Unstored) {
                TransferText(lost);
                ShowStatus(lost);
            }
            return;
        }
        m_whiteboardSlots[0].state = WB_SLOT_CHAT;
        // A picture arriving while this client's own chat whiteboard is already out: both
        // sides announced one at once (while it is still being made, the flag below settles
        // it).
        if (WindowExists(0) && !WhiteboardDlg(0).m_making) {
            CloseEveryonesWhiteboard();
            return;
        }
        if (OpenWhiteboardWindow(std::string(kReceivedName), 0)) {
            NoteChatWhiteboard(true, By::Other);
            m_core.AlertFeatureArrival(Arrival::Whiteboard);
        }
    };
    if (size > 0 && static_cast<std::uint64_t>(size) <= kBmpMaxPictureFileSize) {
        receivePicture(size, kReceivedName, received);
        return;
    }
    // No picture the reader accepts is that large: the body is taken off the connection
    // unstored, so it is never read as frames, and nothing of it is shown.
    DeleteStoreFile(kReceivedName); // an earlier picture is not shown again
    if (size > 0) {
        receivePicture(size, std::string(), received);
        return;
    }
    received(BodyEnd::Whole, QString());
}

void CWhiteboard::ShowStatus(const QString& text) {
    if (showStatus)
        showStatus(text);
}

void CWhiteboard::TransferText(const QString& text) {
    if (transferText)
        transferText(text);
}

void CWhiteboard::ReceiveShape(const WireMessage& frame) {
    const WbShape shape = ParseWbShape(frame.text);
    ApplyReceivedShape(shape.x1, shape.y1, shape.x2, shape.y2, shape.color,
                       WbToolOfOpcode(frame.opcode), shape.width, 0);
}

void CWhiteboard::OnWbLine(const WireMessage& frame) {
    ReceiveShape(frame);
}
void CWhiteboard::OnWbRect(const WireMessage& frame) {
    ReceiveShape(frame);
}
void CWhiteboard::OnWbFilledRect(const WireMessage& frame) {
    ReceiveShape(frame);
}
void CWhiteboard::OnWbEllipse(const WireMessage& frame) {
    ReceiveShape(frame);
}
void CWhiteboard::OnWbFilledEllipse(const WireMessage& frame) {
    ReceiveShape(frame);
}

void CWhiteboard::OnWbText(const WireMessage& frame) {
    const WbText text = ParseWbText(frame.text);
    ApplyReceivedText(text.x, text.y, text.text, text.color, 0);
}

void CWhiteboard::OnWbClose(const WireMessage&) {
    WhiteboardDlg(0).m_announced.reset(); // what was announced is closed again
    m_whiteboardSlots[0].state = WB_SLOT_FREE;
    if (WindowExists(0))
        NoteChatWhiteboard(false, By::Other);
    const bool changed = WhiteboardDlg(0).Changed();
    const QImage picture = changed ? WhiteboardDlg(0).Picture() : QImage();
    DestroyWhiteboardWindow(0);
    m_whiteboardConflict = false;
    OfferToSaveClosingWhiteboard(changed, picture);
}

// --- Hiding the client's windows during a capture ---

void CWhiteboard::HideClientWindows() {
    HiddenWindows& hidden = *m_hiddenWindows;
    hidden.windows.clear();
    hidden.places.clear();
    QWidget* main = m_core.OwnerWindow();
    if (main)
        hidden.Hide(main);
    if (floatingWindows)
        for (QWidget* w : floatingWindows())
            hidden.Hide(w);
    // The read, compose, sound and TextPad windows: every other visible window the main
    // window owns, remembered so that exactly those come back.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || !main || w->parentWidget() != main)
            continue;
        if (dynamic_cast<CWbWindow*>(w))
            continue;
        hidden.windows.emplace_back(w);
        hidden.Hide(w);
    }
    for (int slot = 0; slot < kWhiteboardSlots; ++slot)
        if (WindowExists(slot))
            hidden.Hide(WhiteboardDlg(slot).Window());
}

void CWhiteboard::ShowClientWindows() {
    HiddenWindows& hidden = *m_hiddenWindows;
    if (QWidget* main = m_core.OwnerWindow())
        hidden.Show(main);
    if (floatingWindows)
        for (QWidget* w : floatingWindows())
            hidden.Show(w);
    for (const auto& w : hidden.windows)
        if (w)
            hidden.Show(w);
    hidden.windows.clear();
    // A whiteboard whose first picture is still to come has nothing to show yet.
    for (int slot = 0; slot < kWhiteboardSlots; ++slot)
        if (WindowExists(slot) && WhiteboardDlg(slot).LaidOut())
            hidden.Show(WhiteboardDlg(slot).Window());
    hidden.places.clear();
}
