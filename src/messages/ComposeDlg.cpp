// The Compose Message window.
#include "messages/ComposeDlg.h"

#include "app/Controls.h"
#include "app/OwnedWindow.h"
#include "net/WireText.h"
#include "sound/Sound.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {
// A recipient row keeps the member's wire bytes, so the name sent is exactly
// the one the server gave.
constexpr int kWireNameRole = Qt::UserRole + 1;
// A reply's attachment: its store name and the name it arrived with.
constexpr int kStoreNameRole = Qt::UserRole + 2;
constexpr int kArrivedNameRole = Qt::UserRole + 3;

std::string FsName(const QListWidgetItem* item) {
    const QVariant store = item->data(kStoreNameRole);
    return store.isValid() ? store.toByteArray().toStdString()
                           : item->text().toUtf8().toStdString();
}

int Index(AttachmentKind kind) {
    return static_cast<int>(kind) - 1;
}

// Backspace and Delete on an attachment list act as its Remove button.
class RemoveKeyFilter : public QObject {
public:
    explicit RemoveKeyFilter(std::function<void(QObject*)> onRemove)
        : m_onRemove(std::move(onRemove)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
                m_onRemove(watched);
                return true;
            }
        }
        return false;
    }

private:
    std::function<void(QObject*)> m_onRemove;
};

// Escape and the close box give the draft up only when the user agrees.
class LeaveFilter : public QObject {
public:
    explicit LeaveFilter(std::function<void()> onLeave) : m_onLeave(std::move(onLeave)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            event->ignore();
            m_onLeave();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                m_onLeave();
                return true;
            }
        }
        return false;
    }

private:
    std::function<void()> m_onLeave;
};

QPushButton* MakeButton(QWidget* parent, const QString& caption, int id, const QString& name,
                        const QString& description) {
    auto* b = Tag(new QPushButton(caption, parent), id, name);
    b->setAccessibleDescription(description);
    // Enter does nothing in this window: no button is a default one.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}
} // namespace

CComposeDlg::CComposeDlg(CSession& session) : m_session(session) {}

CComposeDlg::~CComposeDlg() = default;

void CComposeDlg::Open(QWidget* owner) {
    Close();
    m_whiteboardCount = m_soundCount = m_fileCount = 0;
    QDialog* w = m_window.Create(owner);
    w->setProperty(kControlIdProperty, 149);
    w->setWindowTitle(QStringLiteral("Compose Message"));
    w->setAccessibleName(QStringLiteral("Compose Message"));
    auto* outer = new QVBoxLayout(w);
    // Everything above Send and Cancel scrolls when the screen is too small for
    // it, so the two buttons stay on the screen.
    auto* layout = new QVBoxLayout(ScrollingPart(w, outer));
    layout->setContentsMargins(0, 0, 0, 0);

    layout->addWidget(new QLabel(QStringLiteral("Select Recipients"), w));
    m_recipients = Tag(new QListWidget(w), 1086, QStringLiteral("Select Recipients"));
    m_recipients->setAccessibleDescription(QStringLiteral("Class members who receive the message"));
    m_recipients->setSortingEnabled(true);
    m_recipients->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(m_recipients, 1);

    auto* subjectLabel = new QLabel(QStringLiteral("Subject:"), w);
    layout->addWidget(subjectLabel);
    m_subject = Tag(new QLineEdit(w), 1054, QStringLiteral("Subject:"));
    subjectLabel->setBuddy(m_subject);
    layout->addWidget(m_subject);
    m_body = Tag(new QPlainTextEdit(w), 1050, QStringLiteral("Message text"));
    m_body->setTabChangesFocus(true);
    layout->addWidget(m_body, 2);

    layout->addWidget(new QLabel(QStringLiteral("Attachments:"), w));
    auto* grid = new QGridLayout;
    struct ListSpec {
        AttachmentKind kind;
        const char* caption;
        int listId, addId, removeId;
        const char* what;
    };
    const ListSpec specs[] = {
        {ATTACH_WHITEBOARD, "Whiteboards", 1074, 3, 6, "whiteboard"},
        {ATTACH_SOUND, "Sounds", 1075, 4, 7, "sound"},
        {ATTACH_FILE, "Files", 1076, 5, 8, "file"},
    };
    m_keyFilter = std::make_unique<RemoveKeyFilter>([this](QObject* list) {
        for (AttachmentKind k : {ATTACH_WHITEBOARD, ATTACH_SOUND, ATTACH_FILE})
            if (m_lists[Index(k)] == list)
                m_session.RemoveSelectedDraftEntry(k);
    });
    int column = 0;
    for (const ListSpec& s : specs) {
        const QString caption = QString::fromLatin1(s.caption);
        const QString what = QString::fromLatin1(s.what);
        grid->addWidget(new QLabel(caption, w), 0, column, 1, 2);
        auto* list = Tag(new QListWidget(w), s.listId, caption);
        list->setAccessibleDescription(QStringLiteral("%1 attached to the message").arg(caption));
        list->setSortingEnabled(true);
        list->installEventFilter(m_keyFilter.get());
        m_lists[Index(s.kind)] = list;
        grid->addWidget(list, 1, column, 1, 2);
        auto* add =
            MakeButton(w, QStringLiteral("Add"), s.addId, QStringLiteral("Add %1").arg(what),
                       QStringLiteral("Attach a %1 to the message").arg(what));
        auto* remove = MakeButton(w, QStringLiteral("Remove"), s.removeId,
                                  QStringLiteral("Remove %1").arg(what),
                                  QStringLiteral("Remove the selected %1").arg(what));
        grid->addWidget(add, 2, column);
        grid->addWidget(remove, 2, column + 1);
        const AttachmentKind kind = s.kind;
        QObject::connect(add, &QPushButton::clicked, m_window.Handler([this, kind] {
            switch (kind) {
            case ATTACH_WHITEBOARD:
                m_session.AttachNewWhiteboard();
                break;
            case ATTACH_SOUND:
                m_session.Sound().OpenDialog(false);
                break;
            case ATTACH_FILE:
                m_session.AttachFileToDraft();
                break;
            }
        }));
        QObject::connect(remove, &QPushButton::clicked, m_window.Handler([this, kind] {
            m_session.RemoveSelectedDraftEntry(kind);
        }));
        QObject::connect(
            list, &QListWidget::itemDoubleClicked, m_window.Handler([this, kind, list] {
                if (QListWidgetItem* item = list->currentItem())
                    m_session.OpenDraftEntry(kind, QString::fromStdString(FsName(item)));
            }));
        column += 2;
    }
    layout->addLayout(grid);

    auto* row = new QHBoxLayout;
    auto* send = MakeButton(w, QStringLiteral("Send"), 1052, QStringLiteral("Send"),
                            QStringLiteral("Send the message"));
    auto* cancel = MakeButton(w, QStringLiteral("Cancel"), 2, QStringLiteral("Cancel"),
                              QStringLiteral("Discard the message"));
    row->addStretch();
    m_send = send;
    send->setEnabled(m_sendEnabled);
    row->addWidget(send);
    row->addWidget(cancel);
    outer->addLayout(row);

    QObject::connect(send, &QPushButton::clicked,
                     m_window.Handler([this] { m_session.SendCompose(); }));
    QObject::connect(cancel, &QPushButton::clicked,
                     m_window.Handler([this] { m_session.CancelCompose(); }));
    // Escape and the close box are Cancel, after a question when anything
    // was entered.
    m_leaveFilter =
        std::make_unique<LeaveFilter>(m_window.Handler([this] { m_session.LeaveCompose(); }));
    w->installEventFilter(m_leaveFilter.get());
    QObject::connect(w, &QDialog::rejected, m_window.Handler([this] {
        if (m_window.get())
            m_session.CancelCompose();
    }));
    w->setModal(false);
    w->resize(560, 560);
    w->show();
    // The first keystrokes choose whom the message is for.
    m_recipients->setFocus();
}

void CComposeDlg::FocusSubject() {
    if (m_subject) {
        m_subject->setFocus();
        m_subject->end(false);
    }
}

void CComposeDlg::Close() {
    m_window.Destroy();
    m_recipients = nullptr;
    m_subject = nullptr;
    m_body = nullptr;
    m_send = nullptr;
    for (auto& l : m_lists)
        l = nullptr;
}

void CComposeDlg::SetSendEnabled(bool enabled) {
    m_sendEnabled = enabled;
    if (m_send)
        m_send->setEnabled(enabled);
}

bool CComposeDlg::HoldsDraft() const {
    if (!Subject().isEmpty() || !Body().isEmpty())
        return true;
    if (m_recipients && !m_recipients->selectedItems().isEmpty())
        return true;
    for (QListWidget* l : m_lists)
        if (l && l->count() > 0)
            return true;
    return false;
}

void CComposeDlg::ClearRecipients() {
    if (m_recipients)
        m_recipients->clear();
}

void CComposeDlg::AddRecipient(std::string_view wireName) {
    if (!m_recipients)
        return;
    auto* item = new QListWidgetItem(FromWire(wireName));
    item->setData(kWireNameRole,
                  QByteArray(wireName.data(), static_cast<qsizetype>(wireName.size())));
    m_recipients->addItem(item); // the list owns the item
}

std::vector<std::string> CComposeDlg::SelectedRecipients(int max) const {
    std::vector<std::string> out;
    if (!m_recipients)
        return out;
    for (int i = 0; i < m_recipients->count() && static_cast<int>(out.size()) < max; ++i) {
        QListWidgetItem* item = m_recipients->item(i);
        if (item->isSelected())
            out.push_back(item->data(kWireNameRole).toByteArray().toStdString());
    }
    return out;
}

bool CComposeDlg::SelectRecipient(const QString& name) {
    if (!m_recipients)
        return false;
    for (int i = 0; i < m_recipients->count(); ++i) {
        QListWidgetItem* item = m_recipients->item(i);
        if (item->text().compare(name, Qt::CaseInsensitive) == 0) {
            item->setSelected(true);
            return true;
        }
    }
    return false;
}

QString CComposeDlg::Subject() const {
    return m_subject ? m_subject->text() : QString();
}

QString CComposeDlg::Body() const {
    return m_body ? m_body->toPlainText() : QString();
}

void CComposeDlg::SetSubject(const QString& text) {
    if (m_subject)
        m_subject->setText(text);
}

void CComposeDlg::SetBody(const QString& text) {
    if (!m_body)
        return;
    m_body->setPlainText(text);
    QTextCursor c = m_body->textCursor();
    c.movePosition(QTextCursor::Start);
    m_body->setTextCursor(c);
}

QListWidget* CComposeDlg::List(AttachmentKind kind) const {
    int i = Index(kind);
    return i >= 0 && i < 3 ? m_lists[i] : nullptr;
}

int& CComposeDlg::Counter(AttachmentKind kind) {
    switch (kind) {
    case ATTACH_WHITEBOARD:
        return m_whiteboardCount;
    case ATTACH_SOUND:
        return m_soundCount;
    default:
        return m_fileCount;
    }
}

void CComposeDlg::AddEntry(AttachmentKind kind, const QString& name) {
    ++Counter(kind);
    if (QListWidget* list = List(kind))
        list->addItem(name);
}

bool CComposeDlg::RemoveEntry(AttachmentKind kind, const QString& name) {
    QListWidget* list = List(kind);
    if (!list)
        return false;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) {
            delete list->takeItem(i);
            --Counter(kind);
            return true;
        }
    }
    return false;
}

std::optional<QString> CComposeDlg::Entry(AttachmentKind kind, int i) const {
    QListWidget* list = List(kind);
    if (!list || i < 0 || i >= list->count())
        return std::nullopt;
    return list->item(i)->text();
}

void CComposeDlg::AddArrivedEntry(AttachmentKind kind, const QString& shown,
                                  const std::string& storeName, const std::string& arrivedName) {
    ++Counter(kind);
    QListWidget* list = List(kind);
    if (!list)
        return;
    auto* item = new QListWidgetItem(shown);
    item->setData(kStoreNameRole, QByteArray::fromStdString(storeName));
    item->setData(kArrivedNameRole, QByteArray::fromStdString(arrivedName));
    list->addItem(item); // the list owns the item
}

std::optional<std::string> CComposeDlg::EntryStoreName(AttachmentKind kind, int i) const {
    QListWidget* list = List(kind);
    if (!list || i < 0 || i >= list->count())
        return std::nullopt;
    return FsName(list->item(i));
}

std::optional<std::string> CComposeDlg::EntryArrivedName(AttachmentKind kind, int i) const {
    QListWidget* list = List(kind);
    if (!list || i < 0 || i >= list->count())
        return std::nullopt;
    const QVariant arrived = list->item(i)->data(kArrivedNameRole);
    if (!arrived.isValid())
        return std::nullopt;
    return arrived.toByteArray().toStdString();
}

std::optional<std::string> CComposeDlg::RemoveSelectedEntry(AttachmentKind kind) {
    QListWidget* list = List(kind);
    QListWidgetItem* item = list ? list->currentItem() : nullptr;
    if (!item || !item->isSelected())
        return std::nullopt;
    std::string store = FsName(item);
    delete list->takeItem(list->row(item));
    --Counter(kind);
    return store;
}

std::optional<QString> CComposeDlg::SelectedEntry(AttachmentKind kind) const {
    QListWidget* list = List(kind);
    QListWidgetItem* item = list ? list->currentItem() : nullptr;
    if (!item || !item->isSelected())
        return std::nullopt;
    return item->text();
}
