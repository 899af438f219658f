#pragma once
// The Login tab: the class list, name, password and the Login, Reload Class
// List and Quit buttons. Its buttons are told by signals; the login's steps
// fill and clear it through its named methods.
#include <QWidget>
#include <optional>
#include <string>

class QListWidget;
class QLineEdit;
class QPushButton;

class CLoginPage : public QWidget {
    Q_OBJECT
public:
    explicit CLoginPage(QWidget* parent);

    // Test seam: the list and the two fields themselves, for choosing and typing.
    QListWidget* ClassList() const { return m_classList; }
    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* PasswordEdit() const { return m_password; }
    // Empties the class list.
    void ClearClasses();
    // Lists a class: the item shows `text` and keeps the name as received.
    void AddClass(const QString& text, const std::string& name);
    // Selects the class when it is the only one, so Login works at once.
    void SelectOnlyClass();
    // The name field: set, or set only while it is empty (a name typed stays).
    void SetName(const QString& name);
    void OfferName(const QString& name);
    void ClearPassword();
    void ClearNameAndPassword();
    void FocusPassword();
    // Focuses the password with all of it selected, so typing replaces it.
    void SelectPassword();
    // The focus goes where typing starts next (FocusControl).
    void FocusNextField();
    void SetLoginControlsEnabled(bool on);
    QWidget* FocusControl() const;

signals:
    // Login, or Enter in the name or password: the selected item's text
    // (nothing when no class is selected), the fields, and the class's name
    // as the class list gave it.
    void loginClicked(const std::optional<QString>& item, const QString& name,
                      const QString& password, const std::optional<std::string>& className);
    void reloadClicked();
    void quitClicked();

private:
    void OnLogin();

    QListWidget* m_classList;
    QLineEdit* m_name;
    QLineEdit* m_password;
    QPushButton* m_login;
};
