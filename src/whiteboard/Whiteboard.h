#pragma once
// CWhiteboard: the whiteboards. It owns the ten slots (slot 0 the chat's shared
// whiteboard, 1 to 9 the stored messages' ones), their window objects, the conflict of two
// whiteboards announced at once and the windows hidden during a screen capture; it drives
// the windows through their named methods and connects their signals, and handles the
// whiteboard frames both ways. It is built from the session core and calls nothing above it:
// what it needs of the chat and the stored messages comes through the links below, which the
// session binds when it creates the controller.
#include "transfer/BodySink.h"
#include "whiteboard/WbSlot.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CSessionCore;
class CWhiteboardDlg;
class QImage;
class QWidget;
struct HiddenWindows;
struct WireMessage;

class CWhiteboard {
public:
    explicit CWhiteboard(CSessionCore& core);
    ~CWhiteboard();
    CWhiteboard(const CWhiteboard&) = delete;
    CWhiteboard& operator=(const CWhiteboard&) = delete;

    // --- Frames ---
    void OnWbBlank(const WireMessage& frame);
    void OnWbText(const WireMessage& frame);
    void OnWbImage(const WireMessage& frame);
    void OnWbLine(const WireMessage& frame);
    void OnWbRect(const WireMessage& frame);
    void OnWbFilledRect(const WireMessage& frame);
    void OnWbEllipse(const WireMessage& frame);
    void OnWbFilledEllipse(const WireMessage& frame);
    void OnWbClose(const WireMessage& frame);

    // --- The chat's whiteboard (slot 0) ---
    // The chat page's Whiteboard button.
    void StartChatWhiteboard();
    // The chat is ending: a drawing on the shared whiteboard is offered for saving.
    void CloseChatWhiteboard();

    // --- Whiteboards of the stored messages (slots 1 to 9) ---
    // A stored whiteboard in a free slot 1 to 9: purpose WB_SLOT_VIEW or WB_SLOT_DRAFT.
    void OpenStoredWhiteboard(const std::string& storeName, int purpose);

    // --- Windows of the slots ---
    // Opens the window of `slot`, new (storeName empty: the user chooses how it starts) or
    // loaded from a store file; true when it opened with a picture.
    bool OpenWhiteboardWindow(const std::optional<std::string>& storeName, int slot);
    void OpenBlankWhiteboard(std::int32_t width, std::int32_t height, int slot);
    // A picture taken from the screen: the hidden windows back, the picture laid out and sent.
    void WhiteboardPictureDone(int slot);
    void EnableAttachCommand(int slot);
    void DestroyWhiteboardWindow(int slot);
    // The window's cancel action; true when the window was closed.
    bool CloseWhiteboard(int slot);
    // The title of a slot's whiteboard window: whose whiteboard it is.
    QString WhiteboardTitle(int slot) const;
    // The window object of a slot 0 to 9 (made on first use, kept for the run).
    CWhiteboardDlg& WhiteboardDlg(int slot);

    // --- The client's windows during a screen capture ---
    void HideClientWindows();
    void ShowClientWindows();

    // --- What the session and other features give the whiteboard (bound by the session) ---
    // The status line.
    std::function<void(const QString& text)> showStatus;
    // A line of the chat's transcript that names no one, and one that says what came of a
    // transfer (said only while the chat runs).
    std::function<void(const QString& text)> eventText;
    std::function<void(const QString& text)> transferText;
    // A picture's bytes go out behind everything queued; `sent` gets nothing once the last
    // byte went, or why it was cut.
    std::function<void(std::string bytes, std::function<void(std::optional<QString> cut)> sent)>
        sendPicture;
    // The body announced by the frame being handled, into the store file `name` (empty: taken
    // off the connection unstored); `then` gets how it ended and, for a cut or unstored body,
    // why. A handler calls it as its last step.
    std::function<void(std::int32_t size, const std::string& name,
                       std::function<void(BodyEnd how, const QString& why)> then)>
        receivePicture;
    // The compose window lists a whiteboard attached under `name`.
    std::function<void(const QString& name)> addDraftWhiteboard;
    // Who sent the message shown in the Read Message window (empty: none shown).
    std::function<QString()> viewedMessageSender;
    // The client's windows besides the main window's own that a capture hides (the wait and
    // leadership windows), those that exist.
    std::function<std::vector<QWidget*>()> floatingWindows;

    // --- State (read and set directly by the tests) ---
    std::array<WhiteboardSlot, kWhiteboardSlots> m_whiteboardSlots{};
    // Raised only when a shared picture arrives while slot 0's window is being made.
    bool m_whiteboardConflict = false;

private:
    // Two whiteboards were announced at once: everyone's closes.
    void CloseEveryonesWhiteboard();
    // After the shared whiteboard closed: offers to save its picture when it was changed.
    void OfferToSaveClosingWhiteboard(bool changed, const QImage& picture);
    // The first picture of the new window of `slot` (blank or from the screen); true when
    // the window has it.
    bool StartWhiteboardPicture(int slot, std::int32_t kind);
    // File > Attach to Message: the draft whiteboard is stored and listed.
    void AttachWhiteboard(int slot);
    // Sending and receiving.
    void SendWhiteboard(std::int32_t kind, std::int32_t width, std::int32_t height, int slot);
    void SendShape(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                   std::int32_t color, std::int32_t tool, std::int32_t width, int slot);
    void SendText(std::int32_t x, std::int32_t y, const std::string& text, std::int32_t color,
                  int slot);
    bool SaveWhiteboardToStore(const std::string& storeName, int slot);
    void ApplyReceivedShape(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                            std::int32_t color, std::int32_t tool, std::int32_t width, int slot);
    void ApplyReceivedText(std::int32_t x, std::int32_t y, const std::string& text,
                           std::int32_t color, int slot);
    bool TakeWhiteboardConflict();

    bool WindowExists(int slot) const;
    // The chat's transcript says when its shared whiteboard comes and goes, and who opened or
    // closed it (a local line only).
    enum class By { Self, Other, NoOne };
    void NoteChatWhiteboard(bool opened, By by);
    void ReceiveShape(const WireMessage& frame);
    void ShowStatus(const QString& text);
    void TransferText(const QString& text);

    CSessionCore& m_core;
    std::array<std::shared_ptr<CWhiteboardDlg>, kWhiteboardSlots> m_whiteboardDlgs;
    // Windows of other features that HideClientWindows hid (shown again by ShowClientWindows).
    std::unique_ptr<HiddenWindows> m_hiddenWindows;
};
