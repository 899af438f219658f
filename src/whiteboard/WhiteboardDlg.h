#pragma once
// A whiteboard window (dialog 160) and its three children: the tool palette, the canvas that
// shows the picture unscaled, and the colour palette. One CWhiteboardDlg object serves one
// slot for the whole run; its window is made and destroyed on demand, its picture stays.
// It knows nothing of the session: what the user does in it comes out as signals, and the
// whiteboard's operations drive it through the methods below.
#include "whiteboard/BmpFile.h"
#include "whiteboard/WbCanvas.h"
#include "whiteboard/WbPalette.h"

#include <QDialog>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

class CPrompter;
class CWhiteboardDlg;
class QAction;
class QMenuBar;
class QScrollArea;

// Picture kinds of the selection.
inline constexpr std::int32_t PICTURE_BLANK = 1;
inline constexpr std::int32_t PICTURE_CAPTURE = 2;
inline constexpr std::int32_t PICTURE_FILE = 3;
// Area selection modes.
inline constexpr std::int32_t AREA_COPY = 1;
inline constexpr std::int32_t AREA_BLANK = 2;
// Menu commands of the window.
inline constexpr int kCmdSaveToLocalDisk = 32771;
inline constexpr int kCmdAttachToMessage = 32775;

// The size a blank whiteboard opens at (smaller where the screen is).
inline constexpr int kBlankPictureWidth = 640;
inline constexpr int kBlankPictureHeight = 480;

// The window itself: its cancel action (Escape, the close box) asks the controller, which
// may keep it open; Enter does nothing.
class CWbWindow : public QDialog {
public:
    CWbWindow(CWhiteboardDlg& board, QWidget* owner);
    void reject() override;
    const CWhiteboardDlg& Board() const { return m_board; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CWhiteboardDlg& m_board;
};

class CWhiteboardDlg : public QObject {
    Q_OBJECT
public:
    // Modal questions of its own (file dialogs, the area selection, write errors) go to
    // `prompter`.
    CWhiteboardDlg(CPrompter& prompter, int slot);
    ~CWhiteboardDlg();
    CWhiteboardDlg(const CWhiteboardDlg&) = delete;
    CWhiteboardDlg& operator=(const CWhiteboardDlg&) = delete;

    // The window's life. Create makes it hidden, without children; Destroy takes it away
    // (at once, or after the running handler of its own when it closes itself).
    bool Create(QWidget* owner, const QString& caption);
    // The window's title (whose whiteboard it is).
    void SetCaption(const QString& caption);
    void Destroy();
    bool Exists() const;
    QDialog* Window() const;
    // Counts the windows made, so a caller can tell its window from a later one.
    unsigned Generation() const { return m_generation; }
    // True once a picture has been laid out in the current window.
    bool LaidOut() const { return m_laidOut; }
    // True when the picture holds anything but white: closing it would lose a drawing.
    bool HoldsDrawing() const;
    // True once anything was drawn or written on the current window's picture, here or
    // by another participant.
    bool Changed() const { return Exists() && m_changed; }
    // Set while the window is being made through the selection (until its picture is sent
    // or it is given up).
    bool m_making = false;
    // What another participant announced while this window was being made (slot 0): opened
    // instead when the local one is given up, so both sides keep the same whiteboard.
    struct Announced {
        bool image = false; // a picture received into the store; otherwise a blank of `size`
        QSize size;
    };
    std::optional<Announced> m_announced;

    // Picture.
    void MakeBlankPicture(int width, int height);
    // A blank picture of the size a new blank whiteboard opens at on this screen.
    void MakeScreenBlankPicture();
    void LayoutWindow();
    // False when the file is not a picture the reader takes (nothing shown).
    bool LoadBitmapFile(const QString& path);
    // False (the user told why) when the file could not be written whole.
    bool WriteBitmapFile(const QString& path);
    // The same in two steps, for a caller that also sends the bytes it wrote.
    std::optional<BitmapBlocks> EncodePicture();
    bool WriteBlocks(const QString& path, const BitmapBlocks& blocks);
    void SaveToLocalDisk();
    // The same for a picture this window showed before it closed.
    void SavePictureToLocalDisk(const QImage& picture);
    // The picture taken from the screen: after a moment for the client's hidden windows to
    // leave it, the screen is grabbed and the user drags an area over it (the area's pixels,
    // or with `blank` a white picture of its size). Frames are handled meanwhile, so the
    // window may be gone when it returns. Nothing is laid out yet.
    enum class Capture { Taken, NoScreen, NoArea };
    Capture CapturePicture(bool blank);
    const QImage& Picture() const { return m_picture; }

    // Drawing state.
    void SetTool(std::int32_t tool);
    void SetPenColor(std::int32_t index);
    void SetPenWidth(std::int32_t width);
    void DrawShape(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                   std::int32_t color, std::int32_t tool, std::int32_t width, bool announce);
    void PutText(std::int32_t x, std::int32_t y, const std::string& text, std::int32_t color,
                 bool announce);
    void EnableAttach();
    CWbCanvas* Canvas() const { return m_canvas; }
    // Test seam: the menu commands and the palettes, driven as a user would.
    QAction* AttachAction() const { return m_attach; }
    QAction* SaveAction() const { return m_save; }
    CWbPalette* ToolPalette() const { return m_toolPalette; }
    CWbPalette* ColorPalette() const { return m_colorPalette; }
    void Focus();

    // The window's cancel action (Escape, the close box) and its menu commands: the
    // controller decides what follows.
    void OnCancel();
    void OnAttach();
    void OnSave();

    int m_slot;
    std::int32_t m_pictureType = 0;
    std::int32_t m_width = 0, m_height = 0;
    std::int32_t m_color = kDefaultColor;
    std::int32_t m_tool = 1;
    std::int32_t m_penWidth = 2;

signals:
    // Escape or the close box: the controller closes the window or keeps it.
    void cancelRequested();
    // "Attach to Message" and "Save To Local Disk" of the File menu.
    void attachRequested();
    void saveRequested();
    // The picture is laid out and the window about to be shown: its caption may be set.
    void aboutToShow();
    // The user drew a shape or put a text on the picture (received ones are not reported).
    void shapeDrawn(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                    std::int32_t color, std::int32_t tool, std::int32_t width);
    void textPut(std::int32_t x, std::int32_t y, const std::string& text, std::int32_t color);

private:
    static constexpr std::int32_t kDefaultColor = 7;
    void SetPicture(QImage picture);
    // The canvas draws with the window's tool, colour and width.
    void SyncPen();
    // Where a new window goes: cascaded from the other whiteboard windows, on the screen.
    QPoint CascadePosition() const;

    CPrompter& m_prompter;
    QImage m_picture;
    QPointer<CWbWindow> m_window;
    CWbWindow* m_windowRaw = nullptr; // the live window, null once it is given up
    unsigned m_generation = 0;
    int m_busy = 0; // handlers of the window's own running
    bool m_laidOut = false;
    bool m_changed = false;
    QMenuBar* m_menu = nullptr;
    QAction* m_save = nullptr;
    QAction* m_attach = nullptr;
    QWidget* m_client = nullptr;
    QScrollArea* m_scroll = nullptr;
    CWbPalette* m_toolPalette = nullptr;
    CWbPalette* m_colorPalette = nullptr;
    CWbCanvas* m_canvas = nullptr;
};
