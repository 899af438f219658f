// The whiteboard window: layout, palettes, canvas with its tools, and the window's
// bitmap file commands.
#include "whiteboard/WhiteboardDlg.h"

#include "app/Controls.h"
#include "app/MainDlg.h"
#include "app/Prompter.h"
#include "net/WireText.h"
#include "session/CSession.h"
#include "whiteboard/BmpFile.h"
#include "whiteboard/CaptureWnd.h"
#include "whiteboard/WbDraw.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kRowHeight = 20;
constexpr int kIconSize = 16;

// The save dialog's path, shared by the ten whiteboard windows for the whole run, so the
// dialog offers the last chosen path again.
QString g_whiteboardSavePath;

const QString kSaveFilter =
    QStringLiteral("Bitmap Files (*.bmp);;PNG Image (*.png);;All Files (*)");

// The depth of the display the picture is written for.
int DisplayDepth() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->depth() : 32;
}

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

// --- Palettes ---

CWbPalette::CWbPalette(QWidget* parent, int rows, std::function<void(int)> onRow,
                       std::function<void(QPainter&, int, QRect)> drawIcon)
    : QFrame(parent), m_rows(rows), m_onRow(std::move(onRow)), m_drawIcon(std::move(drawIcon)) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setFixedSize(kRowHeight + 2, kRowHeight * rows + 2);
}

void CWbPalette::SelectRow(int row) {
    m_selectedRow = row;
    update();
}

void CWbPalette::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    p.translate(contentsRect().topLeft());
    p.fillRect(QRect(0, 0, kRowHeight, kRowHeight * m_rows), palette().window());
    for (int k = 0; k < m_rows; ++k)
        m_drawIcon(p, k, QRect(2, 2 + kRowHeight * k, kIconSize, kIconSize));
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(QPoint(1, kRowHeight * m_selectedRow + 1),
                     QPoint(kRowHeight - 1, kRowHeight * m_selectedRow + kRowHeight - 1)));
}

void CWbPalette::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const int y = static_cast<int>(event->position().y()) - contentsRect().top();
    const int row = y >= 0 ? y / kRowHeight : -1;
    m_selectedRow = row;
    m_onRow(row);
    update();
}

void DrawToolIcon(QPainter& p, int row, QRect b) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    const QRect r = b.adjusted(2, 2, -2, -2);
    switch (row + 1) {
    case TOOL_LINE:
        p.drawLine(r.bottomLeft(), r.topRight());
        break;
    case TOOL_RECT:
        p.drawRect(r);
        break;
    case TOOL_FILLED_RECT:
        p.setBrush(Qt::black);
        p.drawRect(r);
        break;
    case TOOL_ELLIPSE:
        p.drawEllipse(r);
        break;
    case TOOL_FILLED_ELLIPSE:
        p.setBrush(Qt::black);
        p.drawEllipse(r);
        break;
    case TOOL_TEXT: {
        QFont f = p.font();
        f.setPixelSize(14);
        f.setBold(true);
        p.setFont(f);
        p.drawText(b, Qt::AlignCenter, QStringLiteral("A"));
        break;
    }
    case TOOL_FREEHAND: {
        QPainterPath path(QPointF(r.left(), r.bottom()));
        path.cubicTo(QPointF(r.left() + 4, r.top()), QPointF(r.right() - 4, r.bottom()),
                     QPointF(r.right(), r.top()));
        p.drawPath(path);
        break;
    }
    default:
        break;
    }
    p.restore();
}

void DrawColorIcon(QPainter& p, int row, QRect b) {
    p.save();
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(WbColorValue(WbColorOfRow(row)));
    p.drawRect(b.adjusted(0, 0, -1, -1));
    p.restore();
}

// --- Canvas ---

CWbCanvas::CWbCanvas(CWhiteboardDlg& board, QWidget* parent) : QFrame(parent), m_board(board) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(board.m_width + 2, board.m_height + 2);
    setCursor(Qt::CrossCursor);
    m_repaintTimer = new QTimer(this);
    m_repaintTimer->setSingleShot(true);
    connect(m_repaintTimer, &QTimer::timeout, this, [this] { update(); });
    m_sincePaint.start();
}

namespace {
// The shortest time between two repaints of a canvas: one display frame.
constexpr qint64 kRepaintIntervalMs = 16;
} // namespace

void CWbCanvas::ScheduleRepaint() {
    if (m_repaintTimer->isActive())
        return;
    const qint64 since = m_sincePaint.elapsed();
    if (since >= kRepaintIntervalMs)
        update();
    else
        m_repaintTimer->start(static_cast<int>(kRepaintIntervalMs - since));
}

void CWbCanvas::Invalidate() {
    m_overlay = false;
    m_screen = QImage();
    ScheduleRepaint();
}

QImage& CWbCanvas::Overlay() {
    if (!m_overlay) {
        m_screen = m_board.Picture().copy();
        m_overlay = true;
    }
    return m_screen;
}

const QImage& CWbCanvas::Screen() const {
    return m_overlay ? m_screen : m_board.Picture();
}

void CWbCanvas::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    ++m_paints;
    m_sincePaint.restart();
    QPainter p(this);
    const QRect target = event->rect() & contentsRect();
    const QPoint origin = contentsRect().topLeft();
    p.drawImage(target, Screen(), target.translated(-origin));
}

QPoint CWbCanvas::ToCanvas(QPointF pos) const {
    return pos.toPoint() - contentsRect().topLeft();
}

// Drawn twice, the rubber band leaves the screen as it was.
void CWbCanvas::RubberBand(QPoint a, QPoint b) {
    if (m_board.Picture().isNull())
        return;
    QPainter p(&Overlay());
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    p.setPen(QPen(Qt::black, std::clamp(m_board.m_penWidth, 1, kWbMaxPenWidth)));
    const QRect r = QRect(a, b).normalized();
    switch (m_board.m_tool) {
    case TOOL_LINE:
    case TOOL_FREEHAND:
        p.drawLine(a, b);
        break;
    case TOOL_RECT:
        p.drawRect(r);
        break;
    case TOOL_ELLIPSE:
        p.drawEllipse(r);
        break;
    case TOOL_FILLED_RECT:
        p.setBrush(Qt::black);
        p.drawRect(r);
        break;
    case TOOL_FILLED_ELLIPSE:
    case TOOL_TEXT:
        p.setBrush(Qt::black);
        p.drawEllipse(r);
        break;
    default:
        break;
    }
    p.end();
    ScheduleRepaint();
}

void CWbCanvas::Caret() {
    if (m_board.Picture().isNull())
        return;
    QPainter p(&Overlay());
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    const int h = QFontMetrics(QApplication::font()).height();
    p.fillRect(QRect(m_current.x(), m_current.y(), 2, h), Qt::black);
    p.end();
    ScheduleRepaint();
}

void CWbCanvas::DrawPreview() {
    QPainter p(&Overlay());
    const QFont font = QApplication::font();
    p.setFont(font);
    const QFontMetrics fm(font);
    const QString text = QString::fromLatin1(m_text.data(), static_cast<qsizetype>(m_text.size()));
    const QRect extent(m_start, QSize(fm.horizontalAdvance(text), fm.height()));
    p.fillRect(extent, Qt::white);
    p.setPen(Qt::black);
    p.drawText(QPointF(m_start.x(), m_start.y() + fm.ascent()), text);
    p.end();
    m_current.setX(m_start.x() + fm.horizontalAdvance(text));
    ScheduleRepaint();
}

void CWbCanvas::Press(QPoint p) {
    m_start = m_current = p;
    if (m_board.m_tool == TOOL_TEXT) {
        // A new click starts a new text; an uncommitted one is dropped.
        Invalidate();
        m_active = true;
        m_text.clear();
        Caret();
        return;
    }
    RubberBand(p, p);
    m_active = true;
}

void CWbCanvas::Move(QPoint p, bool leftDown) {
    if (!leftDown || !m_active)
        return;
    switch (m_board.m_tool) {
    case TOOL_FREEHAND:
        // The segment is committed at once and the repaint that follows would wipe its rubber
        // band, so none is drawn (it would cost a copy of the picture per movement).
        m_current = p;
        m_board.DrawShape(m_start.x(), m_start.y(), p.x(), p.y(), m_board.m_color, m_board.m_tool,
                          m_board.m_penWidth, true);
        m_start = p;
        break;
    case TOOL_TEXT:
        break;
    default:
        RubberBand(m_start, m_current);
        m_current = p;
        RubberBand(m_start, p);
        break;
    }
}

void CWbCanvas::Release(QPoint p) {
    if (!m_active || m_board.m_tool == TOOL_TEXT)
        return;
    m_active = false;
    RubberBand(m_start, m_current);
    m_current = p;
    m_board.DrawShape(m_start.x(), m_start.y(), p.x(), p.y(), m_board.m_color, m_board.m_tool,
                      m_board.m_penWidth, true);
}

bool CWbCanvas::Key(int key, const QString& text) {
    if (!m_active || m_board.m_tool != TOOL_TEXT)
        return false;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        m_active = false;
        m_board.PutText(m_start.x(), m_start.y(), m_text, m_board.m_color, true);
        return true;
    }
    if (key == Qt::Key_Backspace) {
        if (m_text.empty())
            return true;
        Caret(); // removes it
        {
            // The text's extent is repainted from the picture, then the rest written again.
            const QFontMetrics fm(QApplication::font());
            const QString whole =
                QString::fromLatin1(m_text.data(), static_cast<qsizetype>(m_text.size()));
            const QRect extent(m_start, QSize(fm.horizontalAdvance(whole), fm.height()));
            QPainter p(&Overlay());
            p.drawImage(extent.topLeft(), m_board.Picture(), extent);
        }
        m_text.pop_back();
        DrawPreview();
        Caret();
        return true;
    }
    // The character the keyboard produced, whatever its layout and Caps Lock; only 32 to 126.
    if (text.size() != 1)
        return true;
    const char16_t c = text.at(0).unicode();
    if (c < 32 || c > 126)
        return true;
    std::string longer = m_text + static_cast<char>(c);
    if (!WbTextFits(m_start.x(), m_start.y(), longer, m_board.m_color)) {
        QApplication::beep(); // the text would no longer fit its frame
        return true;
    }
    Caret();
    m_text = std::move(longer);
    DrawPreview();
    Caret();
    return true;
}

void CWbCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    Press(ToCanvas(event->position()));
}

void CWbCanvas::mouseMoveEvent(QMouseEvent* event) {
    Move(ToCanvas(event->position()), event->buttons() & Qt::LeftButton);
}

void CWbCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    Release(ToCanvas(event->position()));
}

void CWbCanvas::keyPressEvent(QKeyEvent* event) {
    if (!Key(event->key(), event->text()))
        QFrame::keyPressEvent(event);
}

bool CWbCanvas::focusNextPrevChild(bool next) {
    // Tab is left to the window while no text is being typed.
    return m_active && m_board.m_tool == TOOL_TEXT ? false : QFrame::focusNextPrevChild(next);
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
    DrawWbText(m_picture, x, y, FromWire(text), color, QApplication::font());
    if (m_canvas)
        m_canvas->Invalidate();
    if (announce)
        m_session.SendText(x, y, text, color, m_slot);
}

bool CWhiteboardDlg::LoadBitmapFile(const QString& path, bool announce) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    std::optional<QImage> picture = ReadBitmapFile(QFile::encodeName(path).toStdString());
    QGuiApplication::restoreOverrideCursor();
    if (!picture) {
        m_session.ShowWarning(QStringLiteral("Can't read bitmap file."));
        return false;
    }
    SetPicture(std::move(*picture));
    LayoutWindow();
    if (announce)
        m_session.SendWhiteboard(PICTURE_CAPTURE, m_width, m_height, m_slot);
    return true;
}

void CWhiteboardDlg::WriteBitmapFile(const QString& path) {
    CPrompter& prompter = m_session.Prompter();
    std::optional<BitmapBlocks> blocks = EncodeBitmapBlocks(m_picture, DisplayDepth());
    if (!blocks) {
        prompter.Plain(QStringLiteral("Error Converting Bitmap"));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        prompter.Plain(QStringLiteral("Couldn't open the file for writing."));
        return;
    }
    for (const QByteArray* block : {&blocks->fileHeader, &blocks->info, &blocks->pixels})
        if (file.write(*block) != block->size())
            prompter.Plain(QStringLiteral("Couldn't write to the file for writing."));
    if (!file.flush())
        prompter.Plain(QStringLiteral("Couldn't write to the file for writing."));
}

void CWhiteboardDlg::SaveToLocalDisk() {
    if (m_session.QuitRequested())
        return;
    // The dialog asks before replacing a file and adds ".bmp" to a name without extension.
    std::optional<QString> path =
        m_session.Prompter().SaveFile(g_whiteboardSavePath, kSaveFilter, QStringLiteral("bmp"));
    if (!path || path->isEmpty())
        return;
    if (static_cast<std::size_t>(path->size()) > kMaxText) {
        m_session.Prompter().Plain(
            QStringLiteral("Error with choosing file name. Whiteboard was not saved."));
        return;
    }
    g_whiteboardSavePath = *path;
    if (QFileInfo(*path).suffix().compare(QStringLiteral("png"), Qt::CaseInsensitive) == 0) {
        if (!m_picture.save(*path, "PNG"))
            m_session.Prompter().Plain(QStringLiteral("Couldn't open the file for writing."));
        return;
    }
    WriteBitmapFile(*path);
}

// --- First picture from the screen ---

bool CWhiteboardDlg::StartPicture(std::int32_t kind) {
    m_session.HideClientWindows();
    m_pictureType = kind;
    if (kind != PICTURE_BLANK && kind != PICTURE_CAPTURE) {
        m_session.ShowWarning(QStringLiteral("Not a valid WhiteBoard type selection."));
        m_session.ShowClientWindows();
        return false;
    }
    const unsigned generation = m_generation;
    // Frames are still handled while the screen is chosen; one of them may close this window.
    auto stillMine = [&] { return Exists() && m_generation == generation; };
    {
        // The windows just hidden need a moment to leave the screen.
        QEventLoop wait;
        QTimer::singleShot(100, &wait, &QEventLoop::quit);
        wait.exec();
    }
    QPoint origin;
    const QImage screen = stillMine() ? GrabWholeScreen(&origin) : QImage();
    std::optional<CPrompter::AreaDrag> drag;
    if (stillMine())
        drag = m_session.Prompter().SelectArea(screen);
    if (!drag || !stillMine()) {
        // Ended without a drag: nothing to show, the caller gives the window up.
        m_session.ShowClientWindows();
        return false;
    }
    SetPicture(PictureOfDrag(screen, origin, drag->first, drag->second,
                             kind == PICTURE_BLANK ? AREA_BLANK : AREA_COPY));
    PictureDone();
    return stillMine();
}

void CWhiteboardDlg::PictureDone() {
    m_session.ShowClientWindows();
    LayoutWindow();
    m_session.SendWhiteboard(m_pictureType, m_width, m_height, m_slot);
}
