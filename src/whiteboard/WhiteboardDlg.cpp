// The whiteboard window and its object: making and destroying the window, its menu, laying
// out the palettes and the canvas around the picture, and drawing into the picture.
#include "whiteboard/WhiteboardDlg.h"

#include "app/Controls.h"
#include "net/WireText.h"
#include "session/CSession.h"
#include "whiteboard/WbDraw.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// Puts a window inside the available geometry of its screen.
void FitOnScreen(QWidget* w, QPoint wanted) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        w->move(wanted);
        return;
    }
    const QRect area = screen->availableGeometry();
    const QSize size = w->frameGeometry().size().isValid() ? w->frameGeometry().size() : w->size();
    int x = std::min(wanted.x(), area.right() + 1 - size.width());
    int y = std::min(wanted.y(), area.bottom() + 1 - size.height());
    x = std::max(x, area.left());
    y = std::max(y, area.top());
    w->move(x, y);
}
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

CWhiteboardDlg::CWhiteboardDlg(CSession& session, int slot) : m_slot(slot), m_session(session) {}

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

bool CWhiteboardDlg::Create(QWidget* owner) {
    Destroy();
    auto* w = new CWbWindow(*this, owner);
    m_window = w;
    m_windowRaw = w;
    ++m_generation;
    m_laidOut = false;
    m_making = false;
    m_announced.reset();
    TagWidget(w, 160, QStringLiteral("WhiteBoard"));
    w->setWindowTitle(QStringLiteral("WhiteBoard"));
    w->setModal(false);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_menu = new QMenuBar(w);
    QMenu* file = m_menu->addMenu(QStringLiteral("&File"));
    m_save = file->addAction(QStringLiteral("&Save To Local Disk"));
    TagAction(m_save, kCmdSaveToLocalDisk);
    m_attach = file->addAction(QStringLiteral("&Attach to Message"));
    TagAction(m_attach, kCmdAttachToMessage);
    m_attach->setEnabled(false);
    QObject::connect(m_save, &QAction::triggered, w, [this] {
        ++m_busy;
        SaveToLocalDisk();
        --m_busy;
    });
    QObject::connect(m_attach, &QAction::triggered, w, [this] { OnAttach(); });
    layout->setMenuBar(m_menu);
    m_client = new QWidget(w);
    layout->addWidget(m_client);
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

void CWhiteboardDlg::OnCancel() {
    ++m_busy;
    m_session.CloseWhiteboard(m_slot);
    --m_busy;
}

void CWhiteboardDlg::OnAttach() {
    ++m_busy;
    m_session.AttachWhiteboard(m_slot);
    --m_busy;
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
    m_canvas = new CWbCanvas(*this, m_client);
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
    m_windowRaw->adjustSize();
    const QSize outer = m_windowRaw->frameGeometry().size();
    // Each slot's window a step further down and right, so open ones do not hide each other.
    const QPoint wanted = QPoint(outer.width() / 4, outer.height() / 4) + QPoint(28, 28) * m_slot;
    FitOnScreen(m_windowRaw, wanted);
    m_windowRaw->show();
    FitOnScreen(m_windowRaw, wanted);
    m_laidOut = true;
    SetPenWidth(kWbDefaultPenWidth);
    m_canvas->Invalidate();
    Focus();
}

void CWhiteboardDlg::SetPenColor(std::int32_t index) {
    m_color = index;
}

void CWhiteboardDlg::DrawShape(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                               std::int32_t color, std::int32_t tool, std::int32_t width,
                               bool announce) {
    // The window's own colour and width are not touched by a shape drawn in another's.
    if (!DrawWbShape(m_picture, x1, y1, x2, y2, color, tool, width))
        return;
    if (m_canvas)
        m_canvas->Invalidate();
    if (announce)
        m_session.SendShape(x1, y1, x2, y2, color, tool, width, m_slot);
}

void CWhiteboardDlg::PutText(std::int32_t x, std::int32_t y, const std::string& text,
                             std::int32_t color, bool announce) {
    if (text.empty())
        return; // an empty text neither draws nor travels
    DrawWbText(m_picture, x, y, FromWire(text), color);
    if (m_canvas)
        m_canvas->Invalidate();
    if (announce)
        m_session.SendText(x, y, text, color, m_slot);
}
