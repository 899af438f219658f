#pragma once
// The Users and Groups tab: the live directory of members and groups and
// the buttons that start chats, join or create groups and log out.
#include <QVariant>
#include <QWidget>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QPushButton;

// A directory list kept sorted (members by name ignoring case, groups by
// number), with its rows indexed by what identifies them (a member's name, a
// group's number), so finding, adding and removing a row costs a search in
// the sorted order however long the list is. Row 0 is the header: never
// indexed, never selectable.
class CDirectoryList {
public:
    explicit CDirectoryList(QListWidget* list);
    // Empties the list and puts the header back.
    void Reset(const QString& header);
    // Adds a row under its key at its place in the order of `sortKey` (rows
    // of equal sort keys by key, then oldest first); `role` and `value` are
    // stored on the item.
    void Append(const QString& text, const std::string& key, const QString& sortKey, int role,
                const QVariant& value);
    // Deletes the first (oldest) row of the key; false when there is none.
    // A selected row that goes leaves nothing selected: the list never moves
    // the selection onto another member or group by itself.
    bool DeleteFirst(const std::string& key);
    // Replaces the first row of the key by a new one (as DeleteFirst, then
    // Append); a selected row stays selected. False when there is none.
    bool Replace(const QString& text, const std::string& key, const QString& sortKey, int role,
                 const QVariant& value);

private:
    struct Row {
        QString sortKey;
        std::string key;
        std::size_t seq; // order of adding, from 1
        QListWidgetItem* item;
    };
    static bool Before(const Row& a, const Row& b);
    static bool BeforePtr(const std::unique_ptr<Row>& a, const Row& b) { return Before(*a, b); }
    static bool AfterPtr(const Row& a, const std::unique_ptr<Row>& b) { return Before(a, *b); }
    void HoldPainting();
    // Takes the first row of the key out of the list, the selection and
    // current row with it; the caller owns the item.
    struct Taken {
        QListWidgetItem* item = nullptr;
        bool selected = false;
        bool current = false;
    };
    Taken TakeFirst(const std::string& key);

    QListWidget* m_list;
    class CTabStopDelegate* m_widths = nullptr; // the list's delegate, told each row's width
    // The rows after the header, in list order (pointers: an insertion moves
    // only these).
    std::vector<std::unique_ptr<Row>> m_sorted;
    // The sort key and adding order of each key's rows, oldest first.
    std::unordered_map<std::string, std::deque<std::pair<QString, std::size_t>>> m_rows;
    std::size_t m_seq = 0;
};

class CUsersPage : public QWidget {
    Q_OBJECT
public:
    explicit CUsersPage(QWidget* parent);

    // Test seam: the two lists themselves.
    QListWidget* Individuals() const { return m_individuals; }
    QListWidget* Groups() const { return m_groups; }
    // The two lists with their row indexes; every change of their rows goes
    // through these.
    CDirectoryList& IndividualRows() { return m_individualRows; }
    CDirectoryList& GroupRows() { return m_groupRows; }
    // The text of a row after the header; nothing for the header or a row
    // that is not there.
    std::optional<QString> IndividualText(int row) const;
    std::optional<QString> GroupText(int row) const;
    // Enables the lists and the Connect, Join and Create buttons.
    void SetDirectoryEnabled(bool on);
    void SetLogoutEnabled(bool on);
    QWidget* FocusControl() const;

signals:
    // Connect and Join (or a double-click, or Enter on a row): the selected
    // row, or -1.
    void connectClicked(int row);
    void joinClicked(int row);
    void createClicked();
    void logoutClicked();

private:
    void OnConnect();
    void OnJoin();

    QListWidget* m_individuals;
    QListWidget* m_groups;
    QPushButton* m_connect;
    QPushButton* m_join;
    QPushButton* m_create;
    QPushButton* m_logout;
    CDirectoryList m_individualRows{nullptr};
    CDirectoryList m_groupRows{nullptr};
};
