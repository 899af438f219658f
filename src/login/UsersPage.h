#pragma once
// The Users and Groups tab: the live directory of members and groups and
// the buttons that start chats, join or create groups and log out.
#include <QVariant>
#include <QWidget>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

class CSession;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// A directory list with its rows indexed by what identifies them (a member's
// name, a group's number), so finding, adding and removing a row costs the
// same however long the list is. Row 0 is the header and is never indexed.
class CDirectoryList {
public:
    explicit CDirectoryList(QListWidget* list) : m_list(list) {}
    QListWidget* List() const { return m_list; }
    // Empties the list and puts the header back.
    void Reset(const QString& header);
    // Appends a row under its key; `role` and `value` are stored on the item.
    void Append(const QString& text, const std::string& key, int role, const QVariant& value);
    // Deletes the first (oldest) row of the key; false when there is none.
    bool DeleteFirst(const std::string& key);

private:
    struct Row {
        QListWidgetItem* item;
        std::size_t seq; // order of appending, from 1
    };
    void HoldPainting();
    // The row number of a row still listed, from the count of rows appended
    // before it and still listed (a Fenwick tree over the append order), so
    // that no row is searched for in the list.
    int RowOf(const Row& row) const;
    void Count(std::size_t seq, int delta);

    QListWidget* m_list;
    // Rows of each key in row order: rows are only ever appended at the end,
    // so the relative order of the rows of one key never changes.
    std::unordered_map<std::string, std::deque<Row>> m_rows;
    std::vector<int> m_listed{0}; // Fenwick tree, index 0 unused
};

class CUsersPage : public QWidget {
public:
    CUsersPage(CSession& session, QWidget* parent);

    QListWidget* Individuals() const { return m_individuals; }
    QListWidget* Groups() const { return m_groups; }
    // The two lists with their row indexes; every change of their rows goes
    // through these.
    CDirectoryList& IndividualRows() { return m_individualRows; }
    CDirectoryList& GroupRows() { return m_groupRows; }
    // Enables the lists and the Connect, Join and Create buttons.
    void SetDirectoryEnabled(bool on);
    void SetLogoutEnabled(bool on);
    QWidget* FocusControl() const;

private:
    void OnConnect();
    void OnJoin();

    CSession& m_session;
    QListWidget* m_individuals;
    QListWidget* m_groups;
    QPushButton* m_connect;
    QPushButton* m_join;
    QPushButton* m_create;
    QPushButton* m_logout;
    CDirectoryList m_individualRows{nullptr};
    CDirectoryList m_groupRows{nullptr};
};
