// The parts both message windows are built from.
#include "messages/AttachmentLists.h"

#include "app/Controls.h"
#include "app/ItemRoles.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

// A push button inside a QDialog is auto-default unless told otherwise, so both default flags are
// cleared here once for each button either window makes through this function.
QPushButton* MakeMessageButton(QWidget* parent, const MessageButtonFace& face) {
    auto* b = Tag(new QPushButton(face.caption, parent), face.id, face.name);
    b->setAccessibleDescription(face.description);
    // Enter presses no button in these windows: none is a default one.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

// The returned buttons follow the order of `faces`, so a caller may pick them by index, as
// CComposeDlg::Open does with row[0] for Send and row[1] for Cancel.
std::vector<QPushButton*> AddMessageButtonRow(QWidget* parent, QBoxLayout* layout,
                                              const std::vector<MessageButtonFace>& faces) {
    auto* row = new QHBoxLayout;
    // The stretch goes in first and takes up the free width, which pushes the buttons to the
    // right.
    row->addStretch();
    std::vector<QPushButton*> buttons;
    for (const MessageButtonFace& s : faces) {
        buttons.push_back(MakeMessageButton(parent, s));
        row->addWidget(buttons.back());
    }
    layout->addLayout(row);
    return buttons;
}

// `item` must not be null. An entry listed by its text alone has no store role, so its text in
// UTF-8 is its store name.
std::string EntryStoreName(const QListWidgetItem* item) {
    const QVariant store = item->data(kStoreNameRole);
    // Validity is tested, not emptiness: a stored name that is empty is still returned as it is.
    return store.isValid() ? store.toByteArray().toStdString()
                           : item->text().toUtf8().toStdString();
}

std::optional<std::string> EntryArrivedName(const QListWidgetItem* item) {
    const QVariant arrived = item->data(kArrivedNameRole);
    if (!arrived.isValid())
        return std::nullopt;
    return arrived.toByteArray().toStdString();
}

// Grid row 0 holds the captions, row 1 the lists and row 2 the buttons. Each list spans as many
// grid columns as it has buttons: three lists with two buttons each start at grid columns 0, 2 and
// 4.
void CAttachmentLists::Build(QWidget* parent, QBoxLayout* layout,
                             const std::vector<Column>& columns) {
    layout->addWidget(new QLabel(QStringLiteral("Attachments:"), parent));
    auto* grid = new QGridLayout;
    int column = 0;
    for (const Column& c : columns) {
        // A list without buttons still needs one grid column of its own.
        const int span = std::max(1, static_cast<int>(c.buttons.size()));
        grid->addWidget(new QLabel(c.caption, parent), 0, column, 1, span);
        auto* list = Tag(new QListWidget(parent), c.listId, c.caption);
        list->setAccessibleDescription(QStringLiteral("%1 attached to the message").arg(c.caption));
        // Rows are in text order, so an entry's row number can change when another is added.
        list->setSortingEnabled(true);
        // The index is not checked here, so `kind` must be one of the three attachment kinds.
        m_lists[Index(c.kind)] = list;
        grid->addWidget(list, 1, column, 1, span);
        std::vector<QPushButton*>& buttons = m_buttons[Index(c.kind)];
        buttons.clear();
        for (std::size_t i = 0; i < c.buttons.size(); ++i) {
            buttons.push_back(MakeMessageButton(parent, c.buttons[i]));
            grid->addWidget(buttons.back(), 2, column + static_cast<int>(i));
        }
        column += span;
    }
    layout->addLayout(grid);
}

// Only the pointers are dropped; the widgets belong to their parent. Afterwards the lookups find
// nothing until the next Build.
void CAttachmentLists::Forget() {
    for (auto& l : m_lists)
        l = nullptr;
    for (auto& b : m_buttons)
        b.clear();
}

// A kind outside the enum gives nullptr: code 0 becomes index -1 and code 4 becomes index 3.
QListWidget* CAttachmentLists::List(AttachmentKind kind) const {
    const int i = Index(kind);
    return i >= 0 && i < 3 ? m_lists[i] : nullptr;
}

QPushButton* CAttachmentLists::Button(AttachmentKind kind, std::size_t i) const {
    const int k = Index(kind);
    if (k < 0 || k >= 3 || i >= m_buttons[k].size())
        return nullptr;
    return m_buttons[k][i];
}

std::optional<AttachmentKind> CAttachmentLists::KindOf(const QObject* object) const {
    // The test for a null object matters after Forget, when the null lists would otherwise match
    // it.
    for (AttachmentKind k : {ATTACH_WHITEBOARD, ATTACH_SOUND, ATTACH_FILE})
        if (object && List(k) == object)
            return k;
    return std::nullopt;
}

bool CAttachmentLists::AnyEntries() const {
    for (QListWidget* l : m_lists)
        if (l && l->count() > 0)
            return true;
    return false;
}

QListWidgetItem* CAttachmentLists::Item(AttachmentKind kind, int i) const {
    QListWidget* list = List(kind);
    return list && i >= 0 && i < list->count() ? list->item(i) : nullptr;
}

// The current item can be unselected, for example after a Ctrl+click on it, so both states are
// required.
QListWidgetItem* CAttachmentLists::Selected(AttachmentKind kind) const {
    QListWidget* list = List(kind);
    QListWidgetItem* item = list ? list->currentItem() : nullptr;
    return item && item->isSelected() ? item : nullptr;
}

void CAttachmentLists::Add(AttachmentKind kind, const QString& shown, const std::string& storeName,
                           const std::string& arrivedName) {
    QListWidget* list = List(kind);
    if (!list)
        return;
    // Created without a list, so both names are in place before the sorted insertion.
    auto* item = new QListWidgetItem(shown);
    item->setData(kStoreNameRole, QByteArray::fromStdString(storeName));
    item->setData(kArrivedNameRole, QByteArray::fromStdString(arrivedName));
    list->addItem(item); // the list owns the item
}
