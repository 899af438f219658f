#pragma once
// The Users and Groups tab: the live directory of members and groups and
// the buttons that start chats, join or create groups and log out.
#include <QWidget>

class CSession;
class QListWidget;
class QPushButton;

class CUsersPage : public QWidget {
public:
    CUsersPage(CSession& session, QWidget* parent);

    QListWidget* Individuals() const { return m_individuals; }
    QListWidget* Groups() const { return m_groups; }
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
};
