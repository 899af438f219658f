// The Read Message window.
#include "messages/ReadMsgDlg.h"

#include "app/Controls.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The store file behind a listed name (they differ for sounds and for
// attachments that had to be stored under a derived name).
constexpr int kStoreNameRole = Qt::UserRole + 1;
constexpr int kArrivedNameRole = Qt::UserRole + 2;

int Index(AttachmentKind kind) {
    return static_cast<int>(kind) - 1;
}

QLineEdit* ReadOnlyLine(QWidget* parent, int id, const QString& name) {
    auto* e = Tag(new QLineEdit(parent), id, name);
    e->setReadOnly(true);
    return e;
}
} // namespace

CReadMsgDlg::CReadMsgDlg(CSession& session) : m_session(session) {}

CReadMsgDlg::~CReadMsgDlg() = default;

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
    // The date has no control of its own in the window's design; 1038 is free.
    m_date = ReadOnlyLine(w, 1038, QStringLiteral("Date:"));
    int r = 0;
    for (auto [label, edit] : {std::pair{"To:", m_to}, std::pair{"From:", m_from},
                               std::pair{"Date:", m_date}, std::pair{"Subject:", m_subject}}) {
        auto* caption = new QLabel(QString::fromLatin1(label), w);
        caption->setBuddy(edit);
        heads->addWidget(caption, r, 0);
        heads->addWidget(edit, r++, 1);
    }
    layout->addLayout(heads);
    m_body = Tag(new QPlainTextEdit(w), 1037, QStringLiteral("Message text"));
    m_body->setReadOnly(true);
    layout->addWidget(m_body, 2);

    layout->addWidget(new QLabel(QStringLiteral("Attachments:"), w));
    auto* grid = new QGridLayout;
    struct ListSpec {
        AttachmentKind kind;
        const char* caption;
        int listId;
        const char* button;
        int buttonId;
        const char* description;
    };
    const ListSpec specs[] = {
        {ATTACH_WHITEBOARD, "Whiteboards", 1077, "View Whiteboard", 1080,
         "Open the selected whiteboard"},
        {ATTACH_SOUND, "Sounds", 1078, "Hear Sound", 7, "Play the selected sound"},
        {ATTACH_FILE, "Files", 1079, "Save File", 1081, "Save the selected file to disk"},
    };
    int column = 0;
    for (const ListSpec& s : specs) {
        const QString caption = QString::fromLatin1(s.caption);
        grid->addWidget(new QLabel(caption, w), 0, column);
        auto* list = Tag(new QListWidget(w), s.listId, caption);
        list->setAccessibleDescription(QStringLiteral("%1 attached to the message").arg(caption));
        list->setSortingEnabled(true);
        m_lists[Index(s.kind)] = list;
        grid->addWidget(list, 1, column);
        const QString buttonText = QString::fromLatin1(s.button);
        auto* button = Tag(new QPushButton(buttonText, w), s.buttonId, buttonText);
        button->setAccessibleDescription(QString::fromLatin1(s.description));
        button->setAutoDefault(false);
        grid->addWidget(button, 2, column);
        const AttachmentKind kind = s.kind;
        auto act =
            m_window.Handler([this, kind] { m_session.OpenReadAttachment(kind, Selected(kind)); });
        QObject::connect(button, &QPushButton::clicked, act);
        QObject::connect(list, &QListWidget::itemDoubleClicked, act);
        ++column;
    }
    layout->addLayout(grid);

    auto* row = new QHBoxLayout;
    auto* reply = Tag(new QPushButton(QStringLiteral("Reply"), w), 4, QStringLiteral("Reply"));
    reply->setAccessibleDescription(QStringLiteral("Answer the sender"));
    // Not in the window's design; 1082 is free.
    auto* replyAll = Tag(new QPushButton(QStringLiteral("Reply to All"), w), 1082,
                         QStringLiteral("Reply to All"));
    replyAll->setAccessibleDescription(
        QStringLiteral("Answer the sender and the message's other recipients"));
    replyAll->setAutoDefault(false);
    // Not in the window's design either; 1083 is free.
    auto* forward =
        Tag(new QPushButton(QStringLiteral("Forward"), w), 1083, QStringLiteral("Forward"));
    forward->setAccessibleDescription(
        QStringLiteral("Pass the message and its attachments on to someone else"));
    forward->setAutoDefault(false);
    auto* close = Tag(new QPushButton(QStringLiteral("Close"), w), 2, QStringLiteral("Close"));
    close->setAccessibleDescription(QStringLiteral("Close the message"));
    reply->setAutoDefault(false);
    close->setAutoDefault(false);
    row->addStretch();
    row->addWidget(reply);
    row->addWidget(replyAll);
    row->addWidget(forward);
    row->addWidget(close);
    layout->addLayout(row);
    QObject::connect(reply, &QPushButton::clicked, m_window.Handler([this] {
        m_session.BeginReply(CSession::ReplyKind::Sender);
    }));
    QObject::connect(replyAll, &QPushButton::clicked,
                     m_window.Handler([this] { m_session.BeginReply(CSession::ReplyKind::All); }));
    QObject::connect(forward, &QPushButton::clicked, m_window.Handler([this] {
        m_session.BeginReply(CSession::ReplyKind::Forward);
    }));
    QObject::connect(close, &QPushButton::clicked,
                     m_window.Handler([this] { m_session.CloseReadDialog(); }));
    // Escape and the close box are the same as Close.
    QObject::connect(w, &QDialog::rejected, m_window.Handler([this] {
        if (m_window.get())
            m_session.CloseReadDialog();
    }));

    m_to->setText(to);
    m_from->setText(from);
    m_subject->setText(subject);
    m_body->setPlainText(body);
    w->setModal(false);
    w->resize(560, 520);
    w->show();
}

void CReadMsgDlg::SetDate(const QString& date) {
    if (m_date)
        m_date->setText(date);
}

void CReadMsgDlg::Close() {
    m_window.Destroy();
    m_to = m_from = m_subject = m_date = nullptr;
    m_body = nullptr;
    for (auto& l : m_lists)
        l = nullptr;
}

void CReadMsgDlg::AddAttachment(AttachmentKind kind, const QString& shown,
                                const std::string& storeName, const std::string& arrivedName) {
    QListWidget* list = List(kind);
    if (!list)
        return;
    auto* item = new QListWidgetItem(shown);
    item->setData(kStoreNameRole, QByteArray::fromStdString(storeName));
    item->setData(kArrivedNameRole, QByteArray::fromStdString(arrivedName));
    list->addItem(item); // the list owns the item
}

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
    return item->data(kArrivedNameRole).toByteArray().toStdString();
}

std::optional<QString> CReadMsgDlg::ShownName(AttachmentKind kind,
                                              const std::string& storeName) const {
    QListWidgetItem* item = ItemOf(kind, storeName);
    if (!item)
        return std::nullopt;
    return item->text();
}

QListWidget* CReadMsgDlg::List(AttachmentKind kind) const {
    int i = Index(kind);
    return i >= 0 && i < 3 ? m_lists[i] : nullptr;
}

std::vector<std::string> CReadMsgDlg::StoreNames(AttachmentKind kind) const {
    std::vector<std::string> out;
    if (QListWidget* list = List(kind))
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->item(i)->data(kStoreNameRole).toByteArray().toStdString());
    return out;
}

std::optional<std::string> CReadMsgDlg::Selected(AttachmentKind kind) const {
    QListWidget* list = List(kind);
    QListWidgetItem* item = list ? list->currentItem() : nullptr;
    if (!item || !item->isSelected())
        return std::nullopt;
    return item->data(kStoreNameRole).toByteArray().toStdString();
}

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
