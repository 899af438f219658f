// The Read Message window.
#include "messages/ReadMsgDlg.h"

#include "app/Controls.h"
#include "app/ItemRoles.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The line edit is a child of the window, which deletes it on destruction. The pointers kept from
// here are therefore good only until Close, which resets them.
QLineEdit* ReadOnlyLine(QWidget* parent, int id, const QString& name) {
    auto* e = Tag(new QLineEdit(parent), id, name);
    e->setReadOnly(true);
    return e;
}
} // namespace

// Makes no window: the widget pointers stay null until Open, and the accessors below test for
// that.
CReadMsgDlg::CReadMsgDlg() = default;

CReadMsgDlg::~CReadMsgDlg() = default;

// Builds the window in a fixed order: the old one goes, the widgets are made and connected, then
// the texts are filled in and the window is shown. The date is no parameter and stays blank until
// SetDate, which has to come after Open because each Open makes a new date line.
void CReadMsgDlg::Open(QWidget* owner, const QString& to, const QString& from,
                       const QString& subject, const QString& body) {
    Close();
    QDialog* w = m_window.Create(owner);
    w->setProperty(kControlIdProperty, 145);
    w->setWindowTitle(QStringLiteral("Read Message"));
    w->setAccessibleName(QStringLiteral("Read Message"));
    auto* layout = new QVBoxLayout(w);
    auto* heads = new QGridLayout;
    m_to = ReadOnlyLine(w, 1034, QStringLiteral("To:"));
    m_from = ReadOnlyLine(w, 1035, QStringLiteral("From:"));
    m_subject = ReadOnlyLine(w, 1036, QStringLiteral("Subject:"));
    // The date takes 1038, an ID this window leaves free.
    m_date = ReadOnlyLine(w, 1038, QStringLiteral("Date:"));
    int r = 0;
    // The pairs copy the pointers, so the four lines must exist by now. The order here is the
    // order on screen: To in row 0, From in 1, Date in 2, Subject in 3.
    for (auto [label, edit] : {std::pair{"To:", m_to}, std::pair{"From:", m_from},
                               std::pair{"Date:", m_date}, std::pair{"Subject:", m_subject}}) {
        auto* caption = new QLabel(QString::fromLatin1(label), w);
        caption->setBuddy(edit);
        heads->addWidget(caption, r, 0);
        // The row number moves on only after the edit is placed, which keeps a caption and its
        // edit in the same row.
        heads->addWidget(edit, r++, 1);
    }
    layout->addLayout(heads);
    m_body = Tag(new QPlainTextEdit(w), 1037, QStringLiteral("Message text"));
    m_body->setReadOnly(true);
    layout->addWidget(m_body, 2);

    // Each kind gets one button, which the loop below fetches as button 0. A kind added here needs
    // a place in that loop too, or its button and double-click do nothing.
    m_lists.Build(w, layout,
                  {{ATTACH_WHITEBOARD,
                    QStringLiteral("Whiteboards"),
                    1077,
                    {{QStringLiteral("View Whiteboard"), 1080, QStringLiteral("View Whiteboard"),
                      QStringLiteral("Open the selected whiteboard")}}},
                   {ATTACH_SOUND,
                    QStringLiteral("Sounds"),
                    1078,
                    {{QStringLiteral("Hear Sound"), 7, QStringLiteral("Hear Sound"),
                      QStringLiteral("Play the selected sound")}}},
                   {ATTACH_FILE,
                    QStringLiteral("Files"),
                    1079,
                    {{QStringLiteral("Save File"), 1081, QStringLiteral("Save File"),
                      QStringLiteral("Save the selected file to disk")}}}});
    for (AttachmentKind kind : {ATTACH_WHITEBOARD, ATTACH_SOUND, ATTACH_FILE}) {
        // The kind is captured by value because the loop variable is gone by the time of a click.
        // The signal carries only the kind; SelectedStoreName gives the entry it applies to.
        auto act = m_window.Handler([this, kind] { emit attachmentRequested(kind); });
        QObject::connect(m_lists.Button(kind, 0), &QPushButton::clicked, act);
        QObject::connect(m_lists.List(kind), &QListWidget::itemDoubleClicked, act);
    }

    // Reply to All (1082) and Forward (1083) take IDs this window leaves free.
    const std::vector<QPushButton*> row = AddMessageButtonRow(
        w, layout,
        {{QStringLiteral("Reply"), 4, QStringLiteral("Reply"), QStringLiteral("Answer the sender")},
         {QStringLiteral("Reply to All"), 1082, QStringLiteral("Reply to All"),
          QStringLiteral("Answer the sender and the message's other recipients")},
         {QStringLiteral("Forward"), 1083, QStringLiteral("Forward"),
          QStringLiteral("Pass the message and its attachments on to someone else")},
         {QStringLiteral("Close"), 2, QStringLiteral("Close"),
          QStringLiteral("Close the message")}});
    // The indexes follow the order of the button list above, so a button moved or inserted there
    // shifts the connections here.
    QObject::connect(row[0], &QPushButton::clicked,
                     m_window.Handler([this] { emit replyClicked(); }));
    QObject::connect(row[1], &QPushButton::clicked,
                     m_window.Handler([this] { emit replyAllClicked(); }));
    QObject::connect(row[2], &QPushButton::clicked,
                     m_window.Handler([this] { emit forwardClicked(); }));
    // Only asks for closing: the window stays until the receiver of the signal calls Close.
    QObject::connect(row[3], &QPushButton::clicked,
                     m_window.Handler([this] { emit closeRequested(); }));
    // Escape and the close box are the same as Close.
    QObject::connect(w, &QDialog::rejected, m_window.Handler([this] {
        // A rejection that arrives when no window is held any more asks for nothing.
        if (m_window.get())
            emit closeRequested();
    }));

    m_to->setText(to);
    m_from->setText(from);
    m_subject->setText(subject);
    m_body->setPlainText(body);
    // Not modal, so show returns at once and Open does not wait for the user.
    w->setModal(false);
    w->resize(560, 520);
    w->show();
}

// Without an open window the date is dropped, not kept for the next Open.
void CReadMsgDlg::SetDate(const QString& date) {
    if (m_date)
        m_date->setText(date);
}

// The lines, the body and the lists' widgets belong to the window, so every pointer to them is
// cleared along with it. Open calls this even when there is no window yet.
void CReadMsgDlg::Close() {
    m_window.Destroy();
    m_to = m_from = m_subject = m_date = nullptr;
    m_body = nullptr;
    m_lists.Forget();
}

void CReadMsgDlg::AddAttachment(AttachmentKind kind, const QString& shown,
                                const std::string& storeName, const std::string& arrivedName) {
    m_lists.Add(kind, shown, storeName, arrivedName);
}

// Compares whole names byte for byte, row by row; with duplicates the first row wins. The item
// belongs to the list, so the pointer must not be kept past Close.
QListWidgetItem* CReadMsgDlg::ItemOf(AttachmentKind kind, const std::string& storeName) const {
    if (QListWidget* list = List(kind))
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(kStoreNameRole).toByteArray().toStdString() == storeName)
                return list->item(i);
    return nullptr;
}

std::optional<std::string> CReadMsgDlg::ArrivedName(AttachmentKind kind,
                                                    const std::string& storeName) const {
    QListWidgetItem* item = ItemOf(kind, storeName);
    if (!item)
        return std::nullopt;
    // An entry that holds no arrived name gives an empty string, whereas nullopt means that there
    // is no such entry.
    return item->data(kArrivedNameRole).toByteArray().toStdString();
}

std::optional<QString> CReadMsgDlg::ShownName(AttachmentKind kind,
                                              const std::string& storeName) const {
    QListWidgetItem* item = ItemOf(kind, storeName);
    if (!item)
        return std::nullopt;
    return item->text();
}

// Returns copies, and an empty vector when there is no list. Sounds come without their suffix, so
// StoreNameInUse also compares each with kSoundSuffix added.
std::vector<std::string> CReadMsgDlg::StoreNames(AttachmentKind kind) const {
    std::vector<std::string> out;
    if (QListWidget* list = List(kind))
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->item(i)->data(kStoreNameRole).toByteArray().toStdString());
    return out;
}

std::optional<std::string> CReadMsgDlg::SelectedStoreName(AttachmentKind kind) const {
    if (const QListWidgetItem* item = m_lists.Selected(kind))
        return EntryStoreName(item);
    return std::nullopt;
}

// This and the three below read the widgets, so the texts must be fetched before Close. An empty
// string can mean an empty field or no window; Exists tells which.
QString CReadMsgDlg::To() const {
    return m_to ? m_to->text() : QString();
}
QString CReadMsgDlg::From() const {
    return m_from ? m_from->text() : QString();
}
QString CReadMsgDlg::Subject() const {
    return m_subject ? m_subject->text() : QString();
}
QString CReadMsgDlg::Body() const {
    return m_body ? m_body->toPlainText() : QString();
}
