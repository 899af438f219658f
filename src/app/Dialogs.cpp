// About, Options and progress dialogs.
#include "app/Dialogs.h"

#include "app/AppIcon.h"
#include "app/Controls.h"
#include "app/Encryption.h"
#include "app/ItemRoles.h"
#include "app/PaintHold.h"
#include "app/Prompter.h"
#include "net/WireText.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// Builds the about box, the options dialog and the progress window. The options dialog loads the
// encryption mode and the known servers when constructed, but stores no changes itself: OK and
// Forget are emitted as signals, and the receiver decides when to close it through AcceptOptions.
// The progress object outlives its window: Open builds a fresh one, Close destroys it, and text,
// range and step calls in between those lifetimes do nothing.
CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Vestrel 3"));
    setWindowIcon(AppIcon());
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcon().pixmap(32, 32));
    row->addWidget(icon);
    row->addWidget(new QLabel(QStringLiteral("Vestrel, Version 3.0"), this), 1);
    layout->addLayout(row);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    Tag(box->button(QDialogButtonBox::Ok), 1, QStringLiteral("OK"));
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(box);
}

COptionsDlg::COptionsDlg(const QString& host, const QString& port, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Options"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_host = Tag(new QLineEdit(host, this), 1084, QStringLiteral("Server Name:"));
    m_port = Tag(new QLineEdit(port, this), 1083, QStringLiteral("Server Port Number:"));
    form->addRow(QStringLiteral("Server &Name:"), m_host);
    form->addRow(QStringLiteral("Server &Port Number:"), m_port);
    // In the order of EncryptionMode.
    m_encryption = Tag(new QComboBox(this), 1085, QStringLiteral("Encryption:"));
    m_encryption->addItems({QStringLiteral("Required"), QStringLiteral("If available"),
                            QStringLiteral("Off")});
    // The enum value serves directly as the row index, and Encryption() casts it back, so rows and
    // enumerators must change together.
    m_encryption->setCurrentIndex(static_cast<int>(ReadEncryptionMode()));
    form->addRow(QStringLiteral("&Encryption:"), m_encryption);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Trusted servers:"), this));
    m_known = Tag(new QListWidget(this), 1086, QStringLiteral("Trusted servers"));
    layout->addWidget(m_known);
    auto* forget = Tag(new QPushButton(QStringLiteral("&Forget"), this), 1087,
                       QStringLiteral("Forget"));
    // Push buttons in a dialog are auto-default unless told otherwise; with this off, Enter does
    // not pick Forget as the button to press.
    forget->setAutoDefault(false);
    connect(forget, &QPushButton::clicked, this, [this] {
        // With no current row nothing is emitted. The row itself stays in the list until
        // FillKnownServers runs again.
        if (QListWidgetItem* item = m_known->currentItem())
            emit forgetClicked(item->data(kKnownHostRole).toString(),
                               item->data(kKnownPortRole).toInt());
    });
    layout->addWidget(forget, 0, Qt::AlignLeft);
    FillKnownServers();
    layout->addWidget(OkCancelButtons(this));
}

QString COptionsDlg::Host() const {
    return m_host->text();
}

QString COptionsDlg::Port() const {
    return m_port->text();
}

EncryptionMode COptionsDlg::Encryption() const {
    return static_cast<EncryptionMode>(m_encryption->currentIndex());
}

// Can be run again to refresh the list: clear() deletes the old items first, which also drops the
// current selection.
void COptionsDlg::FillKnownServers() {
    m_known->clear();
    for (const KnownServer& k : ReadKnownServers()) {
        // The three-argument arg() fills all places in one pass, so a "%2" inside a host name is
        // not taken for a placeholder.
        auto* item = new QListWidgetItem(QStringLiteral("%1:%2  %3").arg(
            FromWire(k.host), QString::number(k.port), QString::fromStdString(k.fingerprint)));
        // Host and port are stored apart from the label, so Forget need not parse the displayed
        // text.
        item->setData(kKnownHostRole, FromWire(k.host));
        item->setData(kKnownPortRole, k.port);
        m_known->addItem(item);
    }
}

// Overrides QDialog's slot so that OK only announces itself. The dialog stays open, with Host(),
// Port() and Encryption() readable, until AcceptOptions is called.
void COptionsDlg::accept() {
    emit okClicked();
}

// The qualified call bypasses the override above; a plain accept() would emit okClicked again and
// leave the dialog open.
void COptionsDlg::AcceptOptions() {
    QDialog::accept();
}

CProgressDlg::CProgressDlg() = default;

CProgressDlg::~CProgressDlg() = default;

// Closing first means a second Open replaces the window, and m_text and m_bar never refer to the
// widgets of an earlier one.
void CProgressDlg::Open(QWidget* owner) {
    Close();
    m_window.Create(owner, Qt::Dialog | Qt::FramelessWindowHint);
    m_window->setObjectName(QStringLiteral("progressDialog"));
    m_window->setProperty(kControlIdProperty, 130);
    m_window->setAccessibleName(QStringLiteral("Progress"));
    // A border and no caption: the window manager draws no frame for a
    // frameless window, so the dialog draws its own around the contents.
    auto* outer = new QVBoxLayout(m_window.get());
    outer->setContentsMargins(0, 0, 0, 0);
    auto* border = new QFrame(m_window.get());
    border->setObjectName(QStringLiteral("progressBorder"));
    border->setFrameStyle(QFrame::Box | QFrame::Plain);
    border->setLineWidth(1);
    outer->addWidget(border);
    auto* frame = new QVBoxLayout(border);
    auto* row = new QHBoxLayout;
    auto* picture = new QLabel(m_window.get());
    picture->setPixmap(AppIcon().pixmap(32, 32));
    row->addWidget(picture);
    // A label: assistive tools read the message as the window's text.
    m_text = Tag(new QLabel(m_window.get()), 1001, QStringLiteral("Progress text"));
    // A message containing "<" is shown literally instead of being read as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setMinimumWidth(320);
    row->addWidget(m_text, 1);
    frame->addLayout(row);
    m_bar = Tag(new QProgressBar(m_window.get()), 1000, QStringLiteral("Progress"));
    m_bar->setTextVisible(false);
    // An empty bar at first: a range of 0 to 0 would make Qt show its moving busy indicator.
    m_bar->setRange(0, 1);
    m_bar->setValue(0);
    frame->addWidget(m_bar);
    auto* cancel =
        Tag(new QPushButton(QStringLiteral("Cancel"), m_window.get()), 2, QStringLiteral("Cancel"));
    // Replaces the general "Cancel" description that Tag has just taken from the common table.
    Describe(cancel, QStringLiteral("Stops connecting to the server"));
    QObject::connect(cancel, &QPushButton::clicked,
                     m_window.Handler([this] { emit cancelled(); }));
    frame->addWidget(cancel, 0, Qt::AlignCenter);
    // Escape must not close the window behind the controller's back.
    QObject::connect(m_window.get(), &QDialog::rejected, [this] {
        // QDialog hides itself before it emits rejected, so showing it again brings it back. The
        // check covers a rejection that arrives when no window is held.
        if (m_window.get())
            m_window->show();
    });
    m_window->setModal(false);
    m_window->show();
    // Done after show(), when the layout has given the dialog its real size. With the owner's
    // centre at (500, 400) and the dialog's own centre at (200, 50), its top left corner goes to
    // (300, 350).
    if (owner)
        m_window->move(owner->geometry().center() - m_window->rect().center());
    FitToScreen(m_window.get());
}

// The label and bar die with the window, so both pointers are cleared; SetText, SetRange and Step
// test them before use.
void CProgressDlg::Close() {
    m_window.Destroy();
    m_text = nullptr;
    m_bar = nullptr;
}

void CProgressDlg::SetText(const QString& text) {
    if (!m_text)
        return;
    m_text->setText(text);
    // The accessible name follows the message, and an empty message falls back to the name given
    // in Open.
    m_text->setAccessibleName(text.isEmpty() ? QStringLiteral("Progress text") : text);
}

void CProgressDlg::SetRange(int low, int high) {
    if (!m_bar)
        return;
    HoldPainting(m_bar);
    // The range is kept at least one wide: (0, 0) becomes 0 to 1 and (5, 3) becomes 5 to 6. It
    // must be set before the value, because QProgressBar ignores a value outside its current
    // range.
    m_bar->setRange(low, high > low ? high : low + 1);
    m_bar->setValue(low);
}

void CProgressDlg::Step() {
    if (!m_bar)
        return;
    // A step changes the value at once but never paints inside the handler.
    HoldPainting(m_bar);
    int next = m_bar->value() + 1;
    // Past the end the bar starts over, so a range of 0 to 3 runs 0, 1, 2, 3, 0. Without the wrap
    // Qt would ignore the 4 and the bar would stay full.
    m_bar->setValue(next > m_bar->maximum() ? m_bar->minimum() : next);
}
