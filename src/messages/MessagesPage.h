#pragma once
// The Messages tab: the stored messages and Read, Create New Message and
// Delete Message. What the user does comes out as signals; the rows are put
// in and read back through named methods.
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

class QHeaderView;
class QListWidget;
class QPushButton;

class CMessagesPage : public QWidget {
    Q_OBJECT
public:
    explicit CMessagesPage(QWidget* parent);

    // What a row shows besides its text, asked as the row is drawn: the date
    // of the row at a place in the list, and whether the message of a number
    // is unread. Without them a row shows its own date field, not bold.
    void SetRowDetails(std::function<QString(int row)> dateOfRow,
                       std::function<bool(std::int32_t number)> isUnread);
    void ClearRows();
    // Appends rows in one insertion.
    void AddRows(const QStringList& rows);
    // The text of the row at a place; nothing past the list's end.
    std::optional<QString> RowText(int row) const;
    // Draws the rows again (what they show besides their text has changed).
    void RedrawRows();

    // Test seam: the list itself, for tests that drive it as a user would.
    QListWidget* MessageList() const { return m_list; }
    // The column headings over the list.
    QHeaderView* ColumnHeader() const { return m_header; }
    void SetButtonsEnabled(bool on);
    QWidget* FocusControl() const;

signals:
    // Read, Enter or a double-click: the selected row, or -1.
    void readRequested(int row);
    void createRequested();
    void deleteRequested(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int SelectedRow() const;
    void OnRead();

    QListWidget* m_list;
    QHeaderView* m_header = nullptr;
    QList<QPushButton*> m_buttons;
    std::function<QString(int)> m_dateOfRow;
    std::function<bool(std::int32_t)> m_isUnread;
};
