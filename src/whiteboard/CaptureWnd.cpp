// Screen capture: the overlay, its hint, the selection dialog, and the program's prompter
// answers for them.
#include "whiteboard/CaptureWnd.h"

#include "app/Controls.h"
#include "app/Prompter.h"
#include "whiteboard/WhiteboardDlg.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

// --- Hint ---

CCaptureHintDlg::CCaptureHintDlg(QWidget* overlay, std::function<void(QPoint)> onPress)
    : QDialog(overlay, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_onPress(std::move(onPress)) {
    TagWidget(this, 196, QStringLiteral("Capture hint"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Click and drag the desired area of the screen. This "
                                            "message box will disappear when you initiate the "
                                            "drag."),
                             this);
    label->setWordWrap(true);
    label->setMinimumWidth(260);
    // Mouse events pass through the text to the dialog, so a press anywhere on the hint reaches
    // its mousePressEvent.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label);
    // Its own Enter and Escape only take the hint away.
    setAttribute(Qt::WA_DeleteOnClose);
}

// The hint lies over the middle of the overlay, so a left press on it is handed on in global
// coordinates and can start the drag there.
void CCaptureHintDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_onPress)
        m_onPress(event->globalPosition().toPoint());
}

// --- Overlay ---

CCaptureWnd::CCaptureWnd()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    TagWidget(this, 158, QStringLiteral("Screen area selection"));
    // paintEvent covers the widget with the image, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

CCaptureWnd::~CCaptureWnd() {
    // The hint may already have closed and deleted itself; the QPointer is then null and the
    // delete does nothing.
    delete m_hint.data();
}

void CCaptureWnd::Start(const QImage& screen, std::function<void(std::optional<Drag>)> done) {
    m_snapshot = screen;
    m_shown = screen;
    // m_finished starts out true, so Press is ignored until this reset; it comes before show() so
    // that events find a fresh state.
    m_dragging = false;
    m_finished = false;
    m_done = std::move(done);
    QScreen* primary = QGuiApplication::primaryScreen();
    const QRect area = primary ? primary->geometry() : QRect(QPoint(0, 0), screen.size());
    // The size comes from the image, not the screen, so one widget unit shows one image pixel.
    setGeometry(QRect(area.topLeft(), screen.size()));
    setCursor(Qt::CrossCursor);
    show();
    raise();
    activateWindow();
    setFocus();
    m_hint = new CCaptureHintDlg(this, [this](QPoint global) { Press(global); });
    m_hint->adjustSize();
    // Centring needs the final size, hence adjustSize() first.
    m_hint->move(area.center() - QPoint(m_hint->width() / 2, m_hint->height() / 2));
    m_hint->show();
}

// Inverts a frame in m_shown; a second call with the same two points restores the pixels.
// m_snapshot is never drawn on.
void CCaptureWnd::RubberBand(QPoint a, QPoint b) {
    if (m_shown.isNull())
        return;
    // The points are global while the image starts at the widget's corner: with the widget at
    // (100, 0), the point (150, 40) is image pixel (50, 40).
    const QPoint origin = geometry().topLeft();
    QPainter p(&m_shown);
    // This mode inverts what is there and ignores the pen's colour; only its width counts.
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(a - origin, b - origin).normalized());
    p.end();
    update();
}

void CCaptureWnd::Press(QPoint p) {
    if (m_dragging || m_finished)
        return;
    if (m_hint)
        delete m_hint.data();
    m_shown = m_snapshot; // the frozen image covers where the hint was
    m_start = m_current = p;
    m_dragging = true;
    // From here until the drag ends m_shown holds one band, from m_start to m_current. Move and
    // Release rely on it when they erase.
    RubberBand(p, p);
}

void CCaptureWnd::Move(QPoint p) {
    if (!m_dragging)
        return;
    // The old band must go before m_current changes, since only the same end points undo it.
    RubberBand(m_start, m_current);
    m_current = p;
    RubberBand(m_start, p);
}

void CCaptureWnd::Release(QPoint p) {
    if (!m_dragging)
        return;
    RubberBand(m_start, m_current);
    // The release point ends the drag even if no move event reported it.
    m_current = p;
    m_dragging = false;
    setCursor(Qt::ArrowCursor);
    Finish(Drag{m_start, m_current});
}

void CCaptureWnd::Cancel() {
    m_dragging = false;
    Finish(std::nullopt);
}

// Release, Cancel and closing all end here, and the first one wins. The flag is set before hide()
// and the callback, so a nested call returns at once.
void CCaptureWnd::Finish(std::optional<Drag> drag) {
    if (m_finished)
        return;
    m_finished = true;
    delete m_hint.data();
    hide();
    // The callback is moved to a local and run last, so it cannot be called again from the member.
    if (auto done = std::move(m_done))
        done(drag);
}

void CCaptureWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, m_shown);
}

void CCaptureWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        Press(event->globalPosition().toPoint());
}

void CCaptureWnd::mouseMoveEvent(QMouseEvent* event) {
    Move(event->globalPosition().toPoint());
}

void CCaptureWnd::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        Release(event->globalPosition().toPoint());
}

void CCaptureWnd::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        Cancel();
    else
        QWidget::keyPressEvent(event);
}

void CCaptureWnd::closeEvent(QCloseEvent* event) {
    Cancel();
    event->accept();
}

// The size is the difference of the points, so the far edge is left out: (30, 50) to (10, 20)
// gives 20 by 30 pixels from corner (10, 20).
QImage PictureOfDrag(const QImage& screen, QPoint origin, QPoint a, QPoint b, int mode) {
    const int width = std::max(1, std::abs(a.x() - b.x()));
    const int height = std::max(1, std::abs(a.y() - b.y()));
    if (mode == AREA_BLANK) {
        QImage white(width, height, QImage::Format_RGB32);
        white.fill(Qt::white);
        return white;
    }
    const QPoint corner(std::min(a.x(), b.x()), std::min(a.y(), b.y()));
    // Qt fills any part of the rectangle outside a non-null image with zero pixels, so the result
    // keeps the dragged size.
    return screen.copy(QRect(corner - origin, QSize(width, height)))
        .convertToFormat(QImage::Format_RGB32);
}

QImage GrabWholeScreen(QPoint* origin) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (origin)
        *origin = screen ? screen->geometry().topLeft() : QPoint(0, 0);
    QImage image;
    if (screen)
        image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    // A grab from a scaled display carries its ratio; at 1 the image is drawn and measured in its
    // own pixels.
    image.setDevicePixelRatio(1.0);
    return image;
}

QImage WhiteScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    QImage image(screen ? screen->geometry().size() : QSize(640, 480), QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// --- Selection dialog ---

CWbSelectDlg::CWbSelectDlg(QWidget* parent) : QDialog(parent) {
    TagWidget(this, 162, QStringLiteral("WhiteBoard Selection"));
    setWindowTitle(QStringLiteral("WhiteBoard Selection"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("Please select the type of WhiteBoard you wish to create."), this));
    m_group = new QButtonGroup(this);
    const struct {
        int id;
        const char* text;
    } choices[] = {{1061, "Screen Capture"}, {1062, "Blank WhiteBoard"}, {1063, "Existing File"}};
    int index = 0;
    for (const auto& c : choices) {
        auto* radio = Tag(new QRadioButton(QString::fromLatin1(c.text), this), c.id,
                          QString::fromLatin1(c.text));
        // The group id is the position in the table, not the tag, so reordering the choices
        // changes what Choice() returns.
        m_group->addButton(radio, index++);
        layout->addWidget(radio);
    }
    // The group is exclusive, so once one button is checked the user can change the choice but not
    // clear it.
    m_group->button(0)->setChecked(true);
    auto* box = new QDialogButtonBox(this);
    auto* ok = Tag(box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole), 1,
                   QStringLiteral("OK"));
    ok->setAccessibleDescription(QStringLiteral("Creates the chosen kind of whiteboard"));
    ok->setDefault(true);
    auto* cancel = Tag(box->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole), 2,
                       QStringLiteral("Cancel"));
    cancel->setAccessibleDescription(QStringLiteral("Creates no whiteboard"));
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

int CWbSelectDlg::Choice() const {
    return m_group->checkedId();
}

// --- The program's prompter ---

void CQtPrompter::Plain(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, AppCaption(), text, QMessageBox::Ok, m_parent);
    box.exec();
}

std::optional<int> CQtPrompter::WhiteboardSelection() {
    CWbSelectDlg dlg(m_parent);
    // Cancelling gives nothing, which stays distinct from choice 0.
    if (dlg.exec() != QDialog::Accepted)
        return std::nullopt;
    return dlg.Choice();
}

// Turns the overlay's callback into a blocking call by running a local event loop until the drag
// ends.
std::optional<CPrompter::AreaDrag> CQtPrompter::SelectArea(const QImage& screen) {
    CCaptureWnd overlay;
    std::optional<AreaDrag> result;
    bool ended = false;
    QEventLoop loop;
    overlay.Start(screen, [&](std::optional<CCaptureWnd::Drag> drag) {
        result = drag;
        ended = true;
        loop.quit();
    });
    // A quit() before exec() has no effect, so if the callback already ran inside Start the loop
    // must not be entered, or it would wait forever.
    if (!ended)
        loop.exec();
    return result;
}
