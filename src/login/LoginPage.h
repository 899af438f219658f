#pragma once
// The Login tab: the class list, name, password and the Login, Reload Class
// List and Quit buttons. It only forwards to CSession.
#include <QWidget>
#include <string>

class CSession;
class QListWidget;
class QLineEdit;
class QPushButton;

class CLoginPage : public QWidget {
public:
    CLoginPage(CSession& session, QWidget* parent);

    QListWidget* ClassList() const { return m_classList; }
    // Lists a class: the item shows `text` and keeps the name as received.
    void AddClass(const QString& text, const std::string& name);
    // Focuses the password with all of it selected, so typing replaces it.
    void SelectPassword();
    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* PasswordEdit() const { return m_password; }
    void SetLoginControlsEnabled(bool on);
    QWidget* FocusControl() const;

private:
    void OnLogin();

    CSession& m_session;
    QListWidget* m_classList;
    QLineEdit* m_name;
    QLineEdit* m_password;
    QPushButton* m_login;
};
