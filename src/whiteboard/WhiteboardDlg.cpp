// The whiteboard window and its object: making and destroying the window, its menu, laying
// out the palettes and the canvas around the picture, and drawing into the picture.
#include "whiteboard/WhiteboardDlg.h"

#include "app/Controls.h"
#include "app/OwnedWindow.h"
#include "net/WireText.h"
#include "whiteboard/WbDraw.h"
#include "whiteboard/WbSlot.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace {
// Each new whiteboard window opens this far below and to the right of one
// already open at its place, so ten windows never hide each other exactly.
constexpr int kCascadeStep = 32;
// A step smaller than this is not seen as a cascade (the title bars would
// hide each other): the windows then take fewer places, and those that do
// not fit start a second run beside the first.
constexpr int kVisibleCascadeStep = 24;
} // namespace

// --- The window ---

CWbWindow::CWbWindow(CWhiteboardDlg& board, QWidget* owner)
    : QDialog(owner, Qt::Dialog), m_board(board) {}

void CWbWindow::reject() {
    // Escape first gives up a drag or text entry on the canvas; only then does it close.
    if (m_board.Canvas() && m_board.Canvas()->CancelEntry())
        return;
    m_board.OnCancel();
}

void CWbWindow::closeEvent(QCloseEvent* event) {
    // The close box is the cancel action; the controller decides whether the window goes.
    event->ignore();
    m_board.OnCancel();
}

void CWbWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept(); // Enter outside a text entry does nothing
        return;
    }
    QDialog::keyPressEvent(event);
}

// --- The window object ---

CWhiteboardDlg::CWhiteboardDlg(CPrompter& prompter, int slot)
    : m_slot(slot), m_prompter(prompter) {}

CWhiteboardDlg::~CWhiteboardDlg() {
    // The window may already have gone with its owner, the main window.
    delete m_window.data();
}

bool CWhiteboardDlg::Exists() const {
    return m_windowRaw != nullptr && !m_window.isNull();
}

QDialog* CWhiteboardDlg::Window() const {
    return Exists() ? m_windowRaw : nullptr;
}

bool CWhiteboardDlg::Create(QWidget* owner, const QString& caption) {
    Destroy();
    auto* w = new CWbWindow(*this, owner);
    m_window = w;
    m_windowRaw = w;
    ++m_generation;
    m_laidOut = false;
    m_changed = false;
    m_making = false;
    m_announced.reset();
    TagWidget(w, 160, QStringLiteral("WhiteBoard"));
    w->setWindowTitle(caption);
    w->setModal(false);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_menu = new QMenuBar(w);
    QMenu* file = m_menu->addMenu(QStringLiteral("&File"));
    m_save = file->addAction(QStringLiteral("&Save To Local Disk"));
    TagAction(m_save, kCmdSaveToLocalDisk);
    m_attach = file->addAction(QStringLiteral("&Attach to Message"));
    TagAction(m_attach, kCmdAttachToMessage);
    m_attach->setEnabled(false);
    QObject::connect(m_save, &QAction::triggered, w, [this] { OnSave(); });
    QObject::connect(m_attach, &QAction::triggered, w, [this] { OnAttach(); });
    layout->setMenuBar(m_menu);
    // The picture is shown unscaled; one larger than the screen scrolls.
    m_scroll = new QScrollArea(w);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(false);
    layout->addWidget(m_scroll);
    m_client = new QWidget(m_scroll);
    m_scroll->setWidget(m_client);
    m_toolPalette = nullptr;
    m_colorPalette = nullptr;
    m_canvas = nullptr;
    return true;
}

void CWhiteboardDlg::Destroy() {
    CWbWindow* w = m_windowRaw;
    m_windowRaw = nullptr;
    m_toolPalette = nullptr;
    m_colorPalette = nullptr;
    m_canvas = nullptr;
    m_menu = nullptr;
    m_save = nullptr;
    m_attach = nullptr;
    m_client = nullptr;
    m_scroll = nullptr;
    m_laidOut = false;
    m_making = false;
    if (!w || m_window.isNull())
        return;
    w->hide();
    if (m_busy > 0)
        w->deleteLater(); // one of its own handlers is still running
    else
        delete w;
    m_window.clear();
}

// What the controller does about the window's own commands may take the window away: it
// then goes only once the command's handler has returned.
void CWhiteboardDlg::OnCancel() {
    ++m_busy;
    emit cancelRequested();
    --m_busy;
}

void CWhiteboardDlg::OnAttach() {
    ++m_busy;
    emit attachRequested();
    --m_busy;
}

void CWhiteboardDlg::OnSave() {
    ++m_busy;
    emit saveRequested();
    --m_busy;
}

void CWhiteboardDlg::SetCaption(const QString& caption) {
    if (Exists())
        m_windowRaw->setWindowTitle(caption);
}

void CWhiteboardDlg::EnableAttach() {
    if (m_attach)
        m_attach->setEnabled(true);
}

void CWhiteboardDlg::Focus() {
    if (!Exists())
        return;
    m_windowRaw->activateWindow();
    if (m_canvas)
        m_canvas->setFocus();
    else
        m_windowRaw->setFocus();
}

bool CWhiteboardDlg::HoldsDrawing() const {
    // Until its picture is laid out, the window shows nothing (the picture is a former one).
    return Exists() && m_laidOut && !m_picture.isNull() && !WbPictureIsWhite(m_picture);
}

void CWhiteboardDlg::SetPicture(QImage picture) {
    m_picture = std::move(picture);
    m_width = m_picture.width();
    m_height = m_picture.height();
}

void CWhiteboardDlg::MakeBlankPicture(int width, int height) {
    SetPicture(MakeWhitePicture(width, height));
    LayoutWindow();
}

void CWhiteboardDlg::LayoutWindow() {
    if (!Exists())
        return;
    delete m_toolPalette;
    delete m_colorPalette;
    delete m_canvas;
    m_toolPalette = new CWbPalette(
        m_client, kWbToolCount,
        [this](int row) { SetTool(row >= 0 && row < kWbToolCount ? row + 1 : 0); }, DrawToolIcon);
    TagWidget(m_toolPalette, 163, QStringLiteral("Tools"));
    m_toolPalette->setAccessibleDescription(QStringLiteral("Picks the drawing tool"));
    m_colorPalette = new CWbPalette(
        m_client, kWbColorCount, [this](int row) { SetPenColor(WbColorOfRow(row)); },
        DrawColorIcon);
    TagWidget(m_colorPalette, 186, QStringLiteral("Colours"));
    m_colorPalette->setAccessibleDescription(QStringLiteral("Picks the drawing colour"));
    m_canvas = new CWbCanvas(m_picture, m_client);
    QObject::connect(m_canvas, &CWbCanvas::shapeDrawn, m_canvas,
                     [this](std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
                         DrawShape(x1, y1, x2, y2, m_color, m_tool, m_penWidth, true);
                     });
    QObject::connect(m_canvas, &CWbCanvas::textEntered, m_canvas,
                     [this](std::int32_t x, std::int32_t y, const std::string& text) {
                         PutText(x, y, text, m_color, true);
                     });
    TagWidget(m_canvas, 194, QStringLiteral("Canvas"));
    m_canvas->setAccessibleDescription(QStringLiteral("The whiteboard's picture"));
    SetTool(TOOL_LINE);
    m_toolPalette->SelectRow(0);
    m_color = 0;
    SetPenColor(kWbBlack);
    m_colorPalette->SelectRow(0);

    // Tool palette at the left, canvas beside it, colour palette at the right edge; the
    // height is the larger of the canvas and the colour palette.
    const int wt = m_toolPalette->width(), wc = m_colorPalette->width();
    const int wv = m_canvas->width();
    const int h = std::max(m_colorPalette->height(), m_canvas->height());
    m_client->setFixedSize(wt + wv + wc, std::max(h, m_toolPalette->height()));
    m_toolPalette->move(0, 0);
    m_canvas->move(wt, 0);
    m_colorPalette->move(wt + wv, 0);
    m_toolPalette->show();
    m_canvas->show();
    m_colorPalette->show();
    // The window takes the picture's size, cut to the screen (the picture then scrolls).
    const QSize client = m_client->size();
    const int menu = m_menu ? m_menu->sizeHint().height() : 0;
    m_windowRaw->resize(client.width(), client.height() + menu);
    FitToScreen(m_windowRaw);
    if (m_windowRaw->width() < client.width() || m_windowRaw->height() < client.height() + menu) {
        // Cut: room for the scroll bars that now show, still within the screen.
        const int bar = m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        m_windowRaw->resize(std::min(client.width() + bar, m_windowRaw->width() + bar),
                            std::min(client.height() + menu + bar, m_windowRaw->height() + bar));
        FitToScreen(m_windowRaw);
    }
    // The slot knows by now what the whiteboard is for.
    emit aboutToShow();
    if (!Exists())
        return;
    m_windowRaw->move(CascadePosition());
    FitToScreen(m_windowRaw);
    m_windowRaw->show();
    m_laidOut = true;
    SetPenWidth(kWbDefaultPenWidth);
    m_canvas->Invalidate();
    Focus();
}

QPoint CWhiteboardDlg::CascadePosition() const {
    const QRect area = ScreenOf(m_windowRaw)->availableGeometry();
    const QSize outer = m_windowRaw->frameGeometry().size();
    // The room the window leaves on the screen; the cascade runs down its diagonal.
    const QSize free = (area.size() - outer).expandedTo(QSize(0, 0));
    const QPoint base(area.left() + std::min(outer.width(), free.width()) / 4,
                      area.top() + std::min(outer.height(), free.height()) / 4);
    const int run = std::min(area.right() + 1 - outer.width() - base.x(),
                             area.bottom() + 1 - outer.height() - base.y());
    // A step of its own for each of the ten windows where the room allows, and never one
    // too small to be seen.
    const int step =
        std::clamp(std::max(0, run) / (kWhiteboardSlots - 1), kVisibleCascadeStep, kCascadeStep);
    if (run < step)
        return base;
    const int steps = std::max(1, run / step + 1);
    // A window beyond the run starts the next one, half a step to the right.
    auto place = [&](int k) {
        return base + QPoint(k % steps, k % steps) * step + QPoint(k / steps * step / 2, 0);
    };
    // The first place along the cascade that no other whiteboard window holds: the other
    // whiteboard windows are those of the same owner (the client's main window).
    std::vector<QPoint> taken;
    const QWidget* owner = m_windowRaw->parentWidget();
    std::vector<const CWbWindow*> others;
    if (owner) {
        for (const QObject* child : owner->children())
            if (auto* board = dynamic_cast<const CWbWindow*>(child))
                others.push_back(board);
    } else {
        for (const QWidget* w : QApplication::topLevelWidgets())
            if (auto* board = dynamic_cast<const CWbWindow*>(w); board && !board->parentWidget())
                others.push_back(board);
    }
    for (const CWbWindow* other : others)
        if (other != m_windowRaw && other->Board().Window() == other &&
            other->Board().LaidOut() && other->isVisible())
            taken.push_back(other->pos());
    for (int k = 0; k < kWhiteboardSlots; ++k)
        if (std::find(taken.begin(), taken.end(), place(k)) == taken.end())
            return place(k);
    return place(static_cast<int>(taken.size()));
}

void CWhiteboardDlg::SetTool(std::int32_t tool) {
    m_tool = tool;
    SyncPen();
}

void CWhiteboardDlg::SetPenColor(std::int32_t index) {
    m_color = index;
    SyncPen();
}

void CWhiteboardDlg::SetPenWidth(std::int32_t width) {
    m_penWidth = width;
    SyncPen();
}

void CWhiteboardDlg::SyncPen() {
    if (m_canvas)
        m_canvas->SetPen(m_tool, m_color, m_penWidth);
}

void CWhiteboardDlg::DrawShape(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                               std::int32_t color, std::int32_t tool, std::int32_t width,
                               bool announce) {
    // The window's own colour and width are not touched by a shape drawn in another's.
    if (!DrawWbShape(m_picture, x1, y1, x2, y2, color, tool, width))
        return;
    m_changed = true;
    if (m_canvas)
        m_canvas->Invalidate();
    if (announce)
        emit shapeDrawn(x1, y1, x2, y2, color, tool, width);
}

void CWhiteboardDlg::PutText(std::int32_t x, std::int32_t y, const std::string& text,
                             std::int32_t color, bool announce) {
    if (text.empty())
        return; // an empty text neither draws nor travels
    DrawWbText(m_picture, x, y, FromWire(text), color);
    m_changed = true;
    if (m_canvas)
        m_canvas->Invalidate();
    if (announce)
        emit textPut(x, y, text, color);
}
