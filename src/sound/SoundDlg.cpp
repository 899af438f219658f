// The Record Sound window and its push-to-talk button.
#include "sound/SoundDlg.h"

#include "app/ItemRoles.h"
#include "app/Controls.h"
#include "app/KeyRepeat.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {
// The row keeps the store name as it is on disk (kStoreNameRole).
// The button's top edge is 58 pixels above the bottom of the client area.
constexpr int kButtonBottomGap = 58 - kPushToTalkSize;
constexpr int kAwayCheckMs = 300;
// A press shorter than this is a click, not a recording.
constexpr qint64 kShortestHoldMs = 200;
// How often the clip's length and the level meter are brought up to date.
constexpr int kMeterIntervalMs = 100;

QImage LoadImage(const char* path) {
    QImage image(QString::fromLatin1(path));
    if (image.isNull()) {
        // The images are built in; should one be missing, a plain grey square stands in.
        image = QImage(kPushToTalkSize, kPushToTalkSize, QImage::Format_RGB32);
        image.fill(QColor(192, 192, 192));
    }
    return image.convertToFormat(QImage::Format_RGB32);
}
} // namespace

void CTalkButton::SetImage(const QImage* image) {
    m_image = image;
    update();
}

void CTalkButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_image)
        p.drawImage(0, 0, *m_image);
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        p.drawRect(rect().adjusted(5, 5, -6, -6));
    }
}

CTalkButton::CTalkButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(kPushToTalkSize, kPushToTalkSize);
    setFocusPolicy(Qt::StrongFocus);
    CKeyRepeat::Instance();
}

void CTalkButton::Press(HeldBy how) {
    if (m_held != HeldBy::None)
        return;
    m_lateMs = 0;
    // Held only once the recording runs: its warnings may take the focus.
    if (onPress && onPress()) {
        m_held = how;
        qApp->installEventFilter(this);
    }
}

void CTalkButton::Release() {
    if (m_held == HeldBy::None)
        return;
    m_held = HeldBy::None;
    qApp->removeEventFilter(this);
    if (onRelease)
        onRelease();
}

void CTalkButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton)
        Press(HeldBy::Mouse);
}

// The second press of a quick double click comes as a double click.
void CTalkButton::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

// The press grabbed the mouse, so a release anywhere comes here.
void CTalkButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton && m_held == HeldBy::Mouse)
        Release();
}

// Leaving the button while held keeps recording, unlike an ordinary button.
void CTalkButton::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

void CTalkButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space) {
        QWidget::keyPressEvent(event); // Escape and the rest go to the window
        return;
    }
    event->accept();
    if (!event->isAutoRepeat())
        Press(HeldBy::Key);
}

void CTalkButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
    if (!event->isAutoRepeat() && m_held == HeldBy::Key) {
        m_lateMs = CKeyRepeat::ReleaseLateMs();
        Release();
    }
}

// Only letting go of what started the recording ends it. While held, the
// release is watched for in the whole program: another window (an arriving
// whiteboard, a message box) may have taken the focus, and the key's release
// then goes there.
bool CTalkButton::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonRelease:
        if (m_held == HeldBy::Mouse && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            Release();
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Only what the key really did counts (see CKeyRepeat), and while it
        // holds the button it types, presses and clicks nothing anywhere.
        auto* key = static_cast<QKeyEvent*>(event);
        if (m_held != HeldBy::Key || key->key() != Qt::Key_Space || !CKeyRepeat::Settled())
            break;
        if (event->type() == QEvent::KeyRelease && !key->isAutoRepeat()) {
            m_lateMs = CKeyRepeat::ReleaseLateMs();
            Release();
        }
        return true;
    }
    case QEvent::ApplicationDeactivate:
        // Another program has the keyboard (still so a moment later: moving
        // between this program's windows may pass through no window at all):
        // the key's release can no longer reach this one, so it ends here.
        if (m_held == HeldBy::Key)
            QTimer::singleShot(kAwayCheckMs, this, [this] {
                if (m_held == HeldBy::Key &&
                    QGuiApplication::applicationState() != Qt::ApplicationActive)
                    Release();
            });
        break;
    default:
        break;
    }
    return QAbstractButton::eventFilter(watched, event);
}

CSoundDlg::CSoundDlg() {
    m_recorder.onLimitReached = [this] {
        if (m_button && m_pressed)
            m_window.Handler([this] { OnRelease(); })();
    };
}

CSoundDlg::~CSoundDlg() {
    // At exit nothing more is played or asked.
    m_exiting = true;
    Close();
}

void CSoundDlg::Open(QWidget* owner) {
    Close();
    if (m_releasedImage.isNull()) {
        m_releasedImage = LoadImage(":/sound/talk-released.png");
        m_pressedImage = LoadImage(":/sound/talk-pressed.png");
    }
    m_pressed = false;
    QDialog* w = m_window.Create(owner);
    w->setProperty(kControlIdProperty, 153);
    w->setWindowTitle(QStringLiteral("Record Sound"));
    w->setAccessibleName(QStringLiteral("Record Sound"));
    w->setModal(false);

    auto* layout = new QVBoxLayout(w);
    const QString instruction =
        QStringLiteral("Hold down button while recording.\nRelease button when finished.");
    auto* label = new QLabel(instruction, w);
    layout->addWidget(label);
    m_list = Tag(new QListWidget(w), 1058, QStringLiteral("Sounds"));
    m_list->setAccessibleDescription(QStringLiteral("Recorded and received sounds; "
                                                    "double-click one to hear it again"));
    m_list->setSortingEnabled(true);
    layout->addWidget(m_list, 1);
    // While recording: how long the clip is, and that sound is coming in.
    auto* meterRow = new QHBoxLayout;
    m_clipLength = Tag(new QLabel(w), kClipLengthId, QStringLiteral("Clip length"));
    m_level = Tag(new QProgressBar(w), kInputLevelId, QStringLiteral("Input level"));
    m_level->setRange(0, 100);
    m_level->setTextVisible(false);
    m_level->setMaximumHeight(12);
    for (QWidget* part : {static_cast<QWidget*>(m_clipLength), static_cast<QWidget*>(m_level)}) {
        QSizePolicy policy = part->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        part->setSizePolicy(policy);
        part->hide();
    }
    meterRow->addWidget(m_clipLength);
    meterRow->addWidget(m_level, 1);
    layout->addLayout(meterRow);
    m_meterTimer = new QTimer(w);
    m_meterTimer->setInterval(kMeterIntervalMs);
    QObject::connect(m_meterTimer, &QTimer::timeout, m_window.Handler([this] { ShowMeter(); }));
    m_button = Tag(new CTalkButton(w), kPushToTalkId, QStringLiteral("Push to talk"));
    m_button->setAccessibleDescription(
        QStringLiteral("Hold down with the mouse or the space bar while speaking; "
                       "release to finish the recording"));
    m_button->SetImage(&m_releasedImage);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_button);
    row->addStretch(1);
    layout->addLayout(row);
    QMargins margins = layout->contentsMargins();
    margins.setBottom(kButtonBottomGap);
    layout->setContentsMargins(margins);
    QWidget::setTabOrder(m_list, m_button);

    m_button->onPress = [this] {
        bool started = false;
        m_window.Handler([&] { started = OnPress(); })();
        return started;
    };
    m_button->onRelease = m_window.Handler([this] { OnRelease(); });
    QObject::connect(m_list, &QListWidget::itemDoubleClicked,
                     m_window.Handler([this] { OnDoubleClick(); }));
    // Escape and the close box; Enter does nothing (the window has no default button).
    QObject::connect(w, &QDialog::rejected, m_window.Handler([this] {
        if (m_window.get())
            emit closeRequested();
    }));
    w->resize(260, 300);
    m_recorder.Warm();
    w->show();
    w->activateWindow();
    m_button->setFocus();
}

void CSoundDlg::Close() {
    if (m_window.get() == nullptr)
        return;
    // The button's callbacks stay: one of them may be running now.
    m_pressed = false;
    m_recorder.DropRecording(!m_exiting);
    m_window.Destroy();
    m_list = nullptr;
    m_button = nullptr;
    m_clipLength = nullptr;
    m_level = nullptr;
    m_meterTimer = nullptr;
}

void CSoundDlg::Focus() {
    if (!m_window.get())
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void CSoundDlg::ClearList() {
    if (m_list)
        m_list->clear();
}

void CSoundDlg::AddSound(const std::string& name) {
    if (!m_list)
        return;
    auto* item = new QListWidgetItem(QString::fromStdString(name));
    item->setData(kStoreNameRole, QByteArray::fromStdString(name));
    m_list->addItem(item); // the list owns the item
}

bool CSoundDlg::RemoveSound(const std::string& name) {
    if (!m_list)
        return false;
    const QByteArray wanted = QByteArray::fromStdString(name);
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->data(kStoreNameRole).toByteArray() == wanted) {
            delete m_list->takeItem(i);
            return true;
        }
    }
    return false;
}

bool CSoundDlg::OnPress() {
    if (m_pressed || !m_recorder.StartRecording())
        return false;
    m_pressed = true;
    m_holding.start();
    if (m_button)
        m_button->SetImage(&m_pressedImage);
    ShowMeter();
    if (m_clipLength && m_level && m_meterTimer) {
        m_clipLength->show();
        m_level->show();
        m_meterTimer->start();
    }
    return true;
}

void CSoundDlg::ShowMeter() {
    if (!m_clipLength || !m_level)
        return;
    m_clipLength->setText(
        QStringLiteral("Recording: %1 s").arg(m_recorder.RecordedSeconds(), 0, 'f', 1));
    m_level->setValue(static_cast<int>(std::lround(std::min(1.0, m_recorder.InputLevel()) * 100)));
}

void CSoundDlg::OnRelease() {
    if (!m_pressed)
        return;
    m_pressed = false;
    if (m_button)
        m_button->SetImage(&m_releasedImage);
    if (m_meterTimer)
        m_meterTimer->stop();
    if (m_clipLength && m_level) {
        m_clipLength->hide();
        m_level->hide();
    }
    // A key's release comes a moment late (it may have been a repeat's): the
    // clip ends where the key went up.
    const qint64 late = m_button ? m_button->LateMs() : 0;
    m_recorder.StopAll(late);
    if (m_holding.elapsed() - late < kShortestHoldMs)
        emit heldTooShort(); // a click records nothing worth sending
    else
        emit recorded();
    m_recorder.PlayQueued();
}

void CSoundDlg::OnDoubleClick() {
    QListWidgetItem* item = m_list ? m_list->currentItem() : nullptr;
    if (!item || !item->isSelected())
        return;
    emit playRequested(item->data(kStoreNameRole).toByteArray().toStdString());
}
