#pragma once
// The Messages tab: the stored messages and Read, Create New Message and
// Delete Message.
#include <QWidget>

class CSession;
class QHeaderView;
class QListWidget;
class QPushButton;

class CMessagesPage : public QWidget {
public:
    CMessagesPage(CSession& session, QWidget* parent);

    QListWidget* MessageList() const { return m_list; }
    // The column headings over the list.
    QHeaderView* ColumnHeader() const { return m_header; }
    void SetButtonsEnabled(bool on);
    QWidget* FocusControl() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    int SelectedRow() const;
    void OnRead();

    CSession& m_session;
    QListWidget* m_list;
    QHeaderView* m_header = nullptr;
    QList<QPushButton*> m_buttons;
};
