// The Compose Message window.
#include "messages/ComposeDlg.h"

#include "app/Controls.h"
#include "app/ItemRoles.h"
#include "app/OwnedWindow.h"
#include "net/WireText.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {
// Backspace and Delete on an attachment list act as its Remove button.
class RemoveKeyFilter : public QObject {
public:
    // One filter serves all three lists; the callback gets the watched object and works out which
    // list it is.
    explicit RemoveKeyFilter(std::function<void(QObject*)> onRemove)
        : m_onRemove(std::move(onRemove)) {}
    // Returning true keeps the key from the list itself. Modifiers are not looked at, so
    // Ctrl+Delete removes as well.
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
            // Refused before the callback runs, so the window stays unless the callback itself
            // takes it down.
            event->ignore();
            m_onLeave();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Caught ahead of QDialog's own handling of Escape, which would reject the dialog and
            // so cancel without a question.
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

// Add and Remove under an attachment list.
std::vector<MessageButtonFace> AddRemove(int addId, int removeId, const char* what) {
    const QString w = QString::fromLatin1(what);
    // Add comes first and Remove second; Open connects them by these positions, 0 and 1.
    return {{QStringLiteral("Add"), addId, QStringLiteral("Add %1").arg(w),
             QStringLiteral("Attach a %1 to the message").arg(w)},
            {QStringLiteral("Remove"), removeId, QStringLiteral("Remove %1").arg(w),
             QStringLiteral("Remove the selected %1").arg(w)}};
}
} // namespace

CComposeDlg::CComposeDlg() = default;

CComposeDlg::~CComposeDlg() = default;

// Builds a fresh window each time. Any earlier one is closed first, and the counts start at 0 to
// match the empty lists. The recipients are left for the caller to fill in, and Send takes the
// state last given to SetSendEnabled.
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
    // Ctrl and Shift pick several recipients; a plain click selects just one.
    m_recipients->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(m_recipients, 1);

    auto* subjectLabel = new QLabel(QStringLiteral("Subject:"), w);
    layout->addWidget(subjectLabel);
    m_subject = Tag(new QLineEdit(w), 1054, QStringLiteral("Subject:"));
    subjectLabel->setBuddy(m_subject);
    layout->addWidget(m_subject);
    m_body = Tag(new QPlainTextEdit(w), 1050, QStringLiteral("Message text"));
    // Tab moves on to the next control instead of putting a tab character into the text.
    m_body->setTabChangesFocus(true);
    // With stretch 2 against the recipients' 1, the body gets about twice their share of the spare
    // height.
    layout->addWidget(m_body, 2);

    m_lists.Build(
        w, layout,
        {{ATTACH_WHITEBOARD, QStringLiteral("Whiteboards"), 1074, AddRemove(3, 6, "whiteboard")},
         {ATTACH_SOUND, QStringLiteral("Sounds"), 1075, AddRemove(4, 7, "sound")},
         {ATTACH_FILE, QStringLiteral("Files"), 1076, AddRemove(5, 8, "file")}});
    // The assignment deletes the filter of an earlier Open. The kind is looked up when the key is
    // pressed, so an object that is none of the three lists emits nothing.
    m_keyFilter = std::make_unique<RemoveKeyFilter>([this](QObject* list) {
        if (std::optional<AttachmentKind> kind = m_lists.KindOf(list))
            emit removeClicked(*kind);
    });
    for (AttachmentKind kind : {ATTACH_WHITEBOARD, ATTACH_SOUND, ATTACH_FILE}) {
        QListWidget* list = m_lists.List(kind);
        list->installEventFilter(m_keyFilter.get());
        QObject::connect(m_lists.Button(kind, 0), &QPushButton::clicked,
                         m_window.Handler([this, kind] { emit addClicked(kind); }));
        QObject::connect(m_lists.Button(kind, 1), &QPushButton::clicked,
                         m_window.Handler([this, kind] { emit removeClicked(kind); }));
        QObject::connect(
            list, &QListWidget::itemDoubleClicked, m_window.Handler([this, kind, list] {
                // The item is taken from the list because the handler receives no arguments. What
                // goes out is the store name, which can differ from the text shown.
                if (QListWidgetItem* item = list->currentItem())
                    emit entryActivated(kind, QString::fromStdString(::EntryStoreName(item)));
            }));
    }

    const std::vector<QPushButton*> row = AddMessageButtonRow(
        w, outer,
        {{QStringLiteral("Send"), 1052, QStringLiteral("Send"), QStringLiteral("Send the message")},
         {QStringLiteral("Cancel"), 2, QStringLiteral("Cancel"),
          QStringLiteral("Discard the message")}});
    m_send = row[0];
    // SetSendEnabled may have been called before there was a button, as BeginCompose does, so the
    // remembered state is applied here.
    m_send->setEnabled(m_sendEnabled);
    QObject::connect(row[0], &QPushButton::clicked,
                     m_window.Handler([this] { emit sendClicked(); }));
    QObject::connect(row[1], &QPushButton::clicked,
                     m_window.Handler([this] { emit cancelRequested(); }));
    // Escape and the close box are Cancel, after a question when anything
    // was entered.
    m_leaveFilter =
        std::make_unique<LeaveFilter>(m_window.Handler([this] { emit leaveRequested(); }));
    w->installEventFilter(m_leaveFilter.get());
    QObject::connect(w, &QDialog::rejected, m_window.Handler([this] {
        // A rejection that comes when no window is held any more is not reported as a Cancel.
        if (m_window.get())
            emit cancelRequested();
    }));
    // The other windows stay usable while a message is being written.
    w->setModal(false);
    w->resize(560, 560);
    w->show();
    // The first keystrokes choose whom the message is for.
    m_recipients->setFocus();
}

void CComposeDlg::FocusSubject() {
    if (m_subject) {
        m_subject->setFocus();
        // False moves the caret without marking text, so typing adds to the subject instead of
        // replacing it.
        m_subject->end(false);
    }
}

// May be called with no window open, as Open does. The widget pointers must be cleared with the
// window, since the other methods test them to learn whether there is anything to work on. The
// counts keep their values until the next Open.
void CComposeDlg::Close() {
    m_window.Destroy();
    m_recipients = nullptr;
    m_subject = nullptr;
    m_body = nullptr;
    m_send = nullptr;
    m_lists.Forget();
}

void CComposeDlg::SetSendEnabled(bool enabled) {
    // Kept even without a window, for the next Open to apply.
    m_sendEnabled = enabled;
    if (m_send)
        m_send->setEnabled(enabled);
}

// Looks at the attachment rows themselves, not at the counts. A subject or body of blanks alone is
// enough to make a draft, and so is one selected recipient.
bool CComposeDlg::HoldsDraft() const {
    if (!Subject().isEmpty() || !Body().isEmpty())
        return true;
    if (m_recipients && !m_recipients->selectedItems().isEmpty())
        return true;
    return m_lists.AnyEntries();
}

void CComposeDlg::ClearRecipients() {
    if (m_recipients)
        m_recipients->clear();
}

void CComposeDlg::AddRecipient(std::string_view wireName) {
    if (!m_recipients)
        return;
    // The row shows the decoded name, while the original bytes stay on the item.
    // SelectedRecipients returns those bytes, so a name never has to be converted back from its
    // display text.
    auto* item = new QListWidgetItem(FromWire(wireName));
    item->setData(kWireNameRole,
                  QByteArray(wireName.data(), static_cast<qsizetype>(wireName.size())));
    m_recipients->addItem(item); // the list owns the item
}

// Walks the rows instead of asking for the selected items, which fixes the order and lets it stop
// early: with rows 0, 3 and 5 selected and `max` 2, the result is rows 0 and 3. A `max` of 0 or
// less gives an empty result.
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
            // Adds to the selection; recipients selected earlier stay selected. Of names that
            // differ only in case, the first row wins.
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
    // Replaces the whole text and clears the undo history.
    m_body->setPlainText(text);
    QTextCursor c = m_body->textCursor();
    c.movePosition(QTextCursor::Start);
    m_body->setTextCursor(c);
}

// The cast lets the const and non-const sides share one switch; nothing is changed through the
// reference here.
int CComposeDlg::Count(AttachmentKind kind) const {
    return const_cast<CComposeDlg*>(this)->Counter(kind);
}

int& CComposeDlg::Counter(AttachmentKind kind) {
    switch (kind) {
    case ATTACH_WHITEBOARD:
        return m_whiteboardCount;
    case ATTACH_SOUND:
        return m_soundCount;
    // Any other kind counts as a file, although List gives nullptr for a kind outside the enum.
    default:
        return m_fileCount;
    }
}

void CComposeDlg::AddEntry(AttachmentKind kind, const QString& name) {
    // Counted whether or not there is a list to show it. SendCompose reads as many entries as are
    // counted, so a count of 2 with a single row makes it stop at i = 1 with an error and send
    // nothing.
    ++Counter(kind);
    if (QListWidget* list = List(kind))
        list->addItem(name);
}

// Matches the text shown, not the store name, and removes one row at most: the first match in
// sorted order.
bool CComposeDlg::RemoveEntry(AttachmentKind kind, const QString& name) {
    QListWidget* list = List(kind);
    if (!list)
        return false;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) {
            // takeItem hands the item over to the caller, so it must be deleted here.
            delete list->takeItem(i);
            --Counter(kind);
            return true;
        }
    }
    return false;
}

// `i` is a row in the sorted list, not the order in which entries were attached.
std::optional<QString> CComposeDlg::Entry(AttachmentKind kind, int i) const {
    if (const QListWidgetItem* item = m_lists.Item(kind, i))
        return item->text();
    return std::nullopt;
}

void CComposeDlg::AddArrivedEntry(AttachmentKind kind, const QString& shown,
                                  const std::string& storeName, const std::string& arrivedName) {
    // Counts exactly as AddEntry does, so Send treats both sorts of entry alike.
    ++Counter(kind);
    m_lists.Add(kind, shown, storeName, arrivedName);
}

std::optional<std::string> CComposeDlg::EntryStoreName(AttachmentKind kind, int i) const {
    if (const QListWidgetItem* item = m_lists.Item(kind, i))
        return ::EntryStoreName(item);
    return std::nullopt;
}

std::optional<std::string> CComposeDlg::EntryArrivedName(AttachmentKind kind, int i) const {
    if (const QListWidgetItem* item = m_lists.Item(kind, i))
        return ::EntryArrivedName(item);
    return std::nullopt;
}

std::optional<std::string> CComposeDlg::RemoveSelectedEntry(AttachmentKind kind) {
    QListWidgetItem* item = m_lists.Selected(kind);
    if (!item)
        return std::nullopt;
    // Read before the delete, as the name lives on the item.
    std::string store = ::EntryStoreName(item);
    delete item->listWidget()->takeItem(item->listWidget()->row(item));
    --Counter(kind);
    return store;
}

// Gives the text shown, whereas RemoveSelectedEntry gives the store name; for a reply's attachment
// the two can differ.
std::optional<QString> CComposeDlg::SelectedEntry(AttachmentKind kind) const {
    if (const QListWidgetItem* item = m_lists.Selected(kind))
        return item->text();
    return std::nullopt;
}
