// The whiteboard slots and their windows, and the shared whiteboard's frames both ways.
#include "app/MainDlg.h"
#include "app/Prompter.h"
#include "collab/LeaderDlg.h"
#include "collab/WaitDlg.h"
#include "messages/Messages.h"
#include "net/WireText.h"
#include "session/CSession.h"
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

CWhiteboardDlg& CSession::WhiteboardDlg(int slot) {
    auto& dlg = m_whiteboardDlgs[static_cast<std::size_t>(slot)];
    if (!dlg)
        dlg = std::make_shared<CWhiteboardDlg>(*this, slot);
    return *dlg;
}

namespace {
bool WindowExists(CSession& s, int slot) {
    const auto& dlg = s.m_whiteboardDlgs[static_cast<std::size_t>(slot)];
    return dlg && dlg->Exists();
}

const QString kConflictText = QStringLiteral(
    "Multiple people attempted to send a whiteboard.\nClosing everyone's whiteboard.");

// The chat's transcript says when its shared whiteboard comes and goes, and
// who opened or closed it (a local line only).
enum class By { Self, Other, NoOne };
void NoteChatWhiteboard(CSession& s, bool opened, By by) {
    if (s.m_state != STATE_IN_CHAT)
        return;
    const QString unknown = opened ? QStringLiteral("A whiteboard was opened.")
                                   : QStringLiteral("The whiteboard was closed.");
    const QString did =
        opened ? QStringLiteral("opened a whiteboard.") : QStringLiteral("closed the whiteboard.");
    s.AppendChatEvent(
        {{by == By::NoOne ? unknown : s.WhoDid(by == By::Self, did, unknown), QString()}});
}
} // namespace

// --- Opening ---

// Each window says whose whiteboard it shows: the chat's, the message being written, or
// which received message it came with.
QString CSession::WhiteboardTitle(int slot) const {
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
        const QString from = Messages().ReadSender();
        return from.isEmpty() ? base + QStringLiteral(" - %1, from a message").arg(name)
                              : base + QStringLiteral(" - %1, from %2's message").arg(name, from);
    }
    default:
        return base;
    }
}

void CSession::StartChatWhiteboard() {
    OpenChatWhiteboard();
}

void CSession::OpenChatWhiteboard() {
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

bool CSession::OpenWhiteboardWindow(const std::optional<std::string>& storeName, int slot) {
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
    if (!dlg.Create(m_mainDlg))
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
        if (dlg.LoadBitmapFile(StoreFilePath(*storeName), false))
            return true;
        return giveUp();
    }
    dlg.m_making = true;
    const std::optional<int> choice =
        m_quitRequested ? std::nullopt : m_prompter.WhiteboardSelection();
    if (!choice || !dlg.Exists() || dlg.Generation() != generation)
        return giveUp();
    const std::int32_t kind =
        *choice == 0 ? PICTURE_CAPTURE : (*choice == 1 ? PICTURE_BLANK : PICTURE_FILE);
    if (kind != PICTURE_FILE)
        return dlg.StartPicture(kind) ? true : giveUp();
    std::optional<QString> path = ChooseOpenFile(QString(), QStringLiteral("All Files (*)"));
    if (!path || !dlg.Exists() || dlg.Generation() != generation)
        return giveUp();
    if (!dlg.LoadBitmapFile(*path, true))
        return giveUp();
    // The picture may have been refused as a conflict, which took the window.
    return dlg.Exists() && dlg.Generation() == generation;
}

void CSession::OpenBlankWhiteboard(std::int32_t width, std::int32_t height, int slot) {
    CWhiteboardDlg& dlg = WhiteboardDlg(slot);
    if (dlg.Exists()) {
        dlg.Focus();
        return;
    }
    if (!dlg.Create(m_mainDlg))
        return;
    dlg.m_slot = slot;
    dlg.MakeBlankPicture(width, height);
}

void CSession::OpenStoredWhiteboard(const std::string& storeName, int purpose) {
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
        ShowInfo(QStringLiteral("Can't open an additional whiteboard, the limit on open "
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

void CSession::EnableAttachCommand(int slot) {
    if (ValidSlot(slot) && WindowExists(*this, slot))
        WhiteboardDlg(slot).EnableAttach();
}

void CSession::DestroyWhiteboardWindow(int slot) {
    if (ValidSlot(slot) && WindowExists(*this, slot))
        WhiteboardDlg(slot).Destroy();
}

void CSession::CloseChatWhiteboard() {
    // The chat is ending: a drawing on the shared whiteboard is offered for saving first, as
    // the TextPad and the transcript are.
    const bool ask = m_whiteboardSlots[0].state == WB_SLOT_CHAT && WindowExists(*this, 0) &&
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
    AskYesNoLater(QStringLiteral("The connection is closing. Would you like to save the "
                                 "whiteboard?"),
                  [this](bool yes) {
                      // A chat whiteboard started since has taken the window over.
                      if (m_whiteboardSlots[0].state == WB_SLOT_CHAT)
                          return;
                      if (yes && WindowExists(*this, 0))
                          WhiteboardDlg(0).SaveToLocalDisk();
                      DestroyWhiteboardWindow(0);
                  });
}

// Two whiteboards were announced at once: nobody keeps one, so that nobody draws on a picture
// the others do not have. The others are told to close theirs.
void CSession::CloseEveryonesWhiteboard() {
    WhiteboardDlg(0).m_announced.reset();
    DestroyWhiteboardWindow(0);
    m_whiteboardSlots[0] = WhiteboardSlot{};
    m_whiteboardConflict = false;
    if (m_state == STATE_IN_CHAT)
        SendFrame(OP_WB_CLOSE, std::string_view());
    NoteChatWhiteboard(*this, false, By::NoOne);
    ShowInfoLater(kConflictText);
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
void CSession::OfferToSaveClosingWhiteboard(bool changed, const QImage& picture) {
    if (!changed || picture.isNull() || m_quitRequested)
        return;
    // Asked without waiting: the frames behind the close go on meanwhile.
    AskYesNoLater(kSaveClosingBoard, [this, picture](bool yes) {
        if (yes)
            WhiteboardDlg(0).SavePictureToLocalDisk(picture);
    });
}

bool CSession::CloseWhiteboard(int slot) {
    if (!ValidSlot(slot))
        return false;
    auto& entry = m_whiteboardSlots[static_cast<std::size_t>(slot)];
    switch (entry.state) {
    case WB_SLOT_VIEW:
        break;
    case WB_SLOT_DRAFT:
        if (!AskYesNo(QStringLiteral("Close without saving changes?")))
            return false;
        break;
    case WB_SLOT_CHAT:
        if (WindowExists(*this, slot) && WhiteboardDlg(slot).HoldsDrawing()) {
            if (!AskYesNo(QStringLiteral("This will close the whiteboard for everyone you are "
                                         "chatting with. Do you want to continue?")))
                return false;
            // Frames keep arriving while the question is up: it may have closed meanwhile.
            if (entry.state != WB_SLOT_CHAT)
                return false;
        }
        SendFrame(OP_WB_CLOSE, std::string_view());
        NoteChatWhiteboard(*this, false, By::Self);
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

void CSession::AttachWhiteboard(int slot) {
    if (!ValidSlot(slot))
        return;
    auto& entry = m_whiteboardSlots[static_cast<std::size_t>(slot)];
    if (entry.state != WB_SLOT_DRAFT)
        return;
    if (entry.text == kWbFreeSlotName) {
        QString name;
        if (!AskText(QStringLiteral("What would you like to name this whiteboard attachment?"),
                     name))
            return;
        // Store names are file-system names; one that could leave the store is refused.
        const std::string fileName = name.toStdString();
        if (!StorePath(fileName) || fileName.size() > kMaxText) {
            ShowWarning(QStringLiteral("Can't use that name for a whiteboard attachment."));
            return;
        }
        // Saving under a name a window still lists would replace that attachment's picture or
        // file (or a store file the client keeps for itself) with this one.
        if (StoreNameInUse(fileName)) {
            ShowWarning(QStringLiteral("There is already an attachment named \"%1\". Please choose "
                                       "another name for this whiteboard.")
                            .arg(name));
            return;
        }
        // Listed only once its picture is written whole; a failed write keeps the window,
        // its drawing and the question for the next try.
        if (!SaveWhiteboardToStore(fileName, slot))
            return;
        m_tempFiles.PushFront(fileName);
        entry.text = fileName;
        Messages().AddDraftListEntry(ATTACH_WHITEBOARD, name);
    } else if (!SaveWhiteboardToStore(entry.text, slot)) {
        return; // the attachment keeps its earlier picture; the window stays
    }
    entry = WhiteboardSlot{};
    DestroyWhiteboardWindow(slot);
}

// --- Sending ---

bool CSession::TakeWhiteboardConflict() {
    const bool was = m_whiteboardConflict;
    m_whiteboardConflict = false;
    return was;
}

void CSession::SendWhiteboard(std::int32_t kind, std::int32_t width, std::int32_t height,
                              int slot) {
    if (!ValidSlot(slot))
        return;
    if (WindowExists(*this, slot))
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
        SendFrame(OP_WB_BLANK, FormatWbBlank(width, height));
        if (slot == 0)
            NoteChatWhiteboard(*this, true, By::Self);
    } else if (kind == PICTURE_CAPTURE) {
        // The picture is encoded once, written whole into the store and sent from the bytes
        // written. One not written whole is not sent: the file may still hold an earlier one.
        std::optional<BitmapBlocks> blocks;
        if (WindowExists(*this, slot))
            blocks = WhiteboardDlg(slot).EncodePicture();
        const QString path = StoreFilePath(kSentName);
        const bool saved =
            blocks && !path.isEmpty() && WhiteboardDlg(slot).WriteBlocks(path, *blocks);
        const std::int32_t size = saved ? StoreFileSize(kSentName) : 0;
        if (size <= 0) {
            ShowWarning(QStringLiteral("Error Saving Bitmap"));
        } else {
            SetStatus(QStringLiteral("Uploading Whiteboard..."));
            if (!m_tempFiles.Contains(kSentName))
                m_tempFiles.PushFront(kSentName);
            SendFrame(OP_WB_IMAGE, std::to_string(size) + '\n');
            // The body goes from the bytes just written, as the socket takes them; the
            // picture counts as sent only once its last byte has left.
            std::string body;
            body.reserve(static_cast<std::size_t>(size));
            for (const QByteArray* block : {&blocks->fileHeader, &blocks->info, &blocks->pixels})
                body.append(block->constData(), static_cast<std::size_t>(block->size()));
            SendMemoryBody(std::move(body), [this, slot](BodySend result) {
                SetProgressRange(0, 1);
                if (result != BodySend::Whole) {
                    AppendTransferEvent(
                        {{QStringLiteral("The whiteboard picture could not be sent: %1.")
                              .arg(SendCutReason()),
                          QString()}});
                    return;
                }
                SetStatus(QStringLiteral("Finished Uploading Whiteboard"));
                if (slot == 0)
                    NoteChatWhiteboard(*this, true, By::Self);
                // Sent: the store's copy has served. Taking it away now (it stays listed)
                // spares the next picture sent the replacing of a large file on its way out.
                DeleteStoreFile(kSentName);
                SetStatus(QStringLiteral("Ready"));
            });
            return;
        }
    }
    SetProgressRange(0, 1);
    SetStatus(QStringLiteral("Ready"));
}

bool CSession::SaveWhiteboardToStore(const std::string& storeName, int slot) {
    if (!ValidSlot(slot) || !WindowExists(*this, slot))
        return false;
    const QString path = StoreFilePath(storeName);
    return !path.isEmpty() && WhiteboardDlg(slot).WriteBitmapFile(path);
}

void CSession::SendShape(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                         std::int32_t color, std::int32_t tool, std::int32_t width, int slot) {
    if (!ValidSlot(slot) || m_whiteboardSlots[static_cast<std::size_t>(slot)].state != WB_SLOT_CHAT)
        return;
    const std::optional<std::uint8_t> op = WbShapeOpcode(tool);
    if (op)
        SendFrame(*op, FormatWbShape(WbShape{x1, y1, x2, y2, color, width}));
}

void CSession::SendText(std::int32_t x, std::int32_t y, const std::string& text, std::int32_t color,
                        int slot) {
    if (!ValidSlot(slot) || m_whiteboardSlots[static_cast<std::size_t>(slot)].state != WB_SLOT_CHAT)
        return;
    // The canvas keeps a text within one frame; a longer one is never built.
    if (WbTextFits(x, y, text, color))
        SendFrame(OP_WB_TEXT, FormatWbText(x, y, text, color));
}

// --- Receiving ---

void CSession::ApplyReceivedShape(std::int32_t x1, std::int32_t y1, std::int32_t x2,
                                  std::int32_t y2, std::int32_t color, std::int32_t tool,
                                  std::int32_t width, int slot) {
    if (ValidSlot(slot) && WindowExists(*this, slot))
        WhiteboardDlg(slot).DrawShape(x1, y1, x2, y2, color, tool, width, false);
}

void CSession::ApplyReceivedText(std::int32_t x, std::int32_t y, const std::string& text,
                                 std::int32_t color, int slot) {
    if (ValidSlot(slot) && WindowExists(*this, slot))
        WhiteboardDlg(slot).PutText(x, y, text, color, false);
}

void CSession::OnWbBlank(const WireMessage& frame) {
    // The size comes from another client: a picture of 0, negative or huge sides is refused.
    const std::optional<QSize> size = ParseWbBlank(frame.text);
    if (!size)
        return;
    // Another whiteboard announced while this client makes or shows its own: two pictures
    // would be drawn on, so nobody keeps one.
    if (WindowExists(*this, 0)) {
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
    if (WindowExists(*this, 0)) {
        NoteChatWhiteboard(*this, true, By::Other);
        AlertArrival(Arrival::Whiteboard);
    }
}

void CSession::OnWbImage(const WireMessage& frame) {
    FieldReader fields(frame.text);
    const std::int32_t size = fields.ReadInt();
    if (!m_tempFiles.Contains(kReceivedName))
        m_tempFiles.PushFront(kReceivedName);
    SetStatus(QStringLiteral("Downloading WhiteBoard..."));
    // What follows the picture runs once it has arrived.
    auto received = [this](BodyEnd how) {
        SetStatus(QStringLiteral("Finished Downloading WhiteBoard"));
        SetProgressRange(0, 1);
        SetStatus(QStringLiteral("Ready"));
        if (how != BodyEnd::Whole) {
            // Nothing of a picture that did not arrive whole is shown.
            DeleteStoreFile(kReceivedName);
            if (how == BodyEnd::Cut)
                AppendTransferEvent({{QStringLiteral("A whiteboard picture could not be received: %1.")
                                      .arg(ReceiveCutReason()),
                                  QString()}});
            if (how == BodyEnd::Unstored) {
                const QString lost =
                    QStringLiteral("A whiteboard picture could not be received: %1.")
                        .arg(ReceiveStoreReason());
                AppendTransferEvent({{lost, QString()}});
                SetStatus(lost);
            }
            return;
        }
        m_whiteboardSlots[0].state = WB_SLOT_CHAT;
        // A picture arriving while this client's own chat whiteboard is already out: both
        // sides announced one at once (while it is still being made, the flag below settles
        // it).
        if (WindowExists(*this, 0) && !WhiteboardDlg(0).m_making) {
            CloseEveryonesWhiteboard();
            return;
        }
        if (OpenWhiteboardWindow(std::string(kReceivedName), 0)) {
            NoteChatWhiteboard(*this, true, By::Other);
            AlertArrival(Arrival::Whiteboard);
        }
    };
    if (size > 0 && static_cast<std::uint64_t>(size) <= kBmpMaxPictureFileSize) {
        ReceiveFileBody(size, kReceivedName, received);
        return;
    }
    // No picture the reader accepts is that large: the body is taken off the connection
    // unstored, so it is never read as frames, and nothing of it is shown.
    DeleteStoreFile(kReceivedName); // an earlier picture is not shown again
    if (size > 0) {
        DrainBody(size, received);
        return;
    }
    received(BodyEnd::Whole);
}

namespace {
void ReceiveShape(CSession& s, const WireMessage& frame) {
    const WbShape shape = ParseWbShape(frame.text);
    s.ApplyReceivedShape(shape.x1, shape.y1, shape.x2, shape.y2, shape.color,
                         WbToolOfOpcode(frame.opcode), shape.width, 0);
}
} // namespace

void CSession::OnWbLine(const WireMessage& frame) {
    ReceiveShape(*this, frame);
}
void CSession::OnWbRect(const WireMessage& frame) {
    ReceiveShape(*this, frame);
}
void CSession::OnWbFilledRect(const WireMessage& frame) {
    ReceiveShape(*this, frame);
}
void CSession::OnWbEllipse(const WireMessage& frame) {
    ReceiveShape(*this, frame);
}
void CSession::OnWbFilledEllipse(const WireMessage& frame) {
    ReceiveShape(*this, frame);
}

void CSession::OnWbText(const WireMessage& frame) {
    const WbText text = ParseWbText(frame.text);
    ApplyReceivedText(text.x, text.y, text.text, text.color, 0);
}

void CSession::OnWbClose(const WireMessage&) {
    WhiteboardDlg(0).m_announced.reset(); // what was announced is closed again
    m_whiteboardSlots[0].state = WB_SLOT_FREE;
    if (WindowExists(*this, 0))
        NoteChatWhiteboard(*this, false, By::Other);
    const bool changed = WhiteboardDlg(0).Changed();
    const QImage picture = changed ? WhiteboardDlg(0).Picture() : QImage();
    DestroyWhiteboardWindow(0);
    m_whiteboardConflict = false;
    OfferToSaveClosingWhiteboard(changed, picture);
}

// --- Hiding the client's windows during a capture ---

void CSession::HideClientWindows() {
    if (!m_hiddenWindows)
        m_hiddenWindows = std::make_shared<HiddenWindows>();
    HiddenWindows& hidden = *m_hiddenWindows;
    hidden.windows.clear();
    hidden.places.clear();
    if (m_mainDlg)
        hidden.Hide(m_mainDlg);
    std::vector<QWidget*> known;
    if (m_waitDlg && m_waitDlg->Window())
        known.push_back(m_waitDlg->Window());
    if (m_leaderDlg && m_leaderDlg->Window())
        known.push_back(m_leaderDlg->Window());
    for (QWidget* w : known)
        hidden.Hide(w);
    // The read, compose, sound and TextPad windows: every other visible window the main
    // window owns, remembered so that exactly those come back.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || !m_mainDlg || w->parentWidget() != m_mainDlg)
            continue;
        if (dynamic_cast<CWbWindow*>(w))
            continue;
        hidden.windows.emplace_back(w);
        hidden.Hide(w);
    }
    for (int slot = 0; slot < kWhiteboardSlots; ++slot)
        if (WindowExists(*this, slot))
            hidden.Hide(WhiteboardDlg(slot).Window());
}

void CSession::ShowClientWindows() {
    if (!m_hiddenWindows)
        m_hiddenWindows = std::make_shared<HiddenWindows>();
    HiddenWindows& hidden = *m_hiddenWindows;
    if (m_mainDlg)
        hidden.Show(m_mainDlg);
    if (m_waitDlg && m_waitDlg->Window())
        hidden.Show(m_waitDlg->Window());
    if (m_leaderDlg && m_leaderDlg->Window())
        hidden.Show(m_leaderDlg->Window());
    for (const auto& w : hidden.windows)
        if (w)
            hidden.Show(w);
    hidden.windows.clear();
    // A whiteboard whose first picture is still to come has nothing to show yet.
    for (int slot = 0; slot < kWhiteboardSlots; ++slot)
        if (WindowExists(*this, slot) && WhiteboardDlg(slot).LaidOut())
            hidden.Show(WhiteboardDlg(slot).Window());
    hidden.places.clear();
}
