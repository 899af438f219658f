#pragma once
// What the Compose Message and Read Message windows share: their push
// buttons (Enter presses none of them), the row of buttons at a window's foot
// and the three attachment lists side by side, each with its buttons under it.
#include "messages/AttachmentKind.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

class QBoxLayout;
class QListWidget;
class QListWidgetItem;
class QObject;
class QPushButton;
class QWidget;

// What a button shows: its caption, ID, accessible name and description.
struct MessageButtonFace {
    QString caption;
    int id;
    QString name; // accessible name
    QString description;
};

QPushButton* MakeMessageButton(QWidget* parent, const MessageButtonFace& face);
// The buttons at the right end of a new row at the bottom of `layout`, in order.
std::vector<QPushButton*> AddMessageButtonRow(QWidget* parent, QBoxLayout* layout,
                                              const std::vector<MessageButtonFace>& faces);

// The store name (file-system form) behind an entry: the one it keeps, or
// its text for an entry that keeps none.
std::string EntryStoreName(const QListWidgetItem* item);
// The name an entry arrived with (wire bytes), if it keeps one.
std::optional<std::string> EntryArrivedName(const QListWidgetItem* item);

class CAttachmentLists {
public:
    struct Column {
        AttachmentKind kind;
        QString caption; // the label over the list and its accessible name
        int listId;
        std::vector<MessageButtonFace> buttons; // side by side under the list
    };

    // Adds the "Attachments:" label and the lists, in the order of `columns`.
    void Build(QWidget* parent, QBoxLayout* layout, const std::vector<Column>& columns);
    // The window has gone with its lists.
    void Forget();

    QListWidget* List(AttachmentKind kind) const;
    // Button i under the list of a kind.
    QPushButton* Button(AttachmentKind kind, std::size_t i) const;
    // The kind whose list `object` is.
    std::optional<AttachmentKind> KindOf(const QObject* object) const;
    bool AnyEntries() const;
    // Entry i of a list; nullptr past its end.
    QListWidgetItem* Item(AttachmentKind kind, int i) const;
    // The selected entry of a list, if one is.
    QListWidgetItem* Selected(AttachmentKind kind) const;
    // Lists `shown`, keeping its store name and the name it arrived with.
    void Add(AttachmentKind kind, const QString& shown, const std::string& storeName,
             const std::string& arrivedName);

private:
    static int Index(AttachmentKind kind) { return static_cast<int>(kind) - 1; }

    QListWidget* m_lists[3] = {nullptr, nullptr, nullptr};
    std::vector<QPushButton*> m_buttons[3];
};
