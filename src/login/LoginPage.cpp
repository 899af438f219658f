// Login tab layout and forwarding.
#include "login/LoginPage.h"

#include "app/Controls.h"
#include "app/ItemRoles.h"
#include "app/WireCheck.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The widest the name and password fields grow, in average characters.
constexpr int kLoginFieldChars = 40;
} // namespace

CLoginPage::CLoginPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Choose a class, then enter your name and password."), this));
    auto* listLabel = new QLabel(QStringLiteral("Available Classes"), this);
    layout->addWidget(listLabel);
    // An item keeps its class's name as the class list gave it (kClassNameRole):
    // the name cannot be read back out of the shown text when it ends in a
    // blank or holds a "[".
    m_classList = Tag(new QListWidget(this), 1005, QStringLiteral("Available Classes"));
    m_classList->setSortingEnabled(true);
    listLabel->setBuddy(m_classList);
    layout->addWidget(m_classList, 1);

    auto* form = new QFormLayout;
    m_name = Tag(new QLineEdit(this), 1006, QStringLiteral("Name:"));
    m_password = Tag(new QLineEdit(this), 1007, QStringLiteral("Password:"));
    m_password->setEchoMode(QLineEdit::Password);
    MarkUnsendable(m_name);
    MarkUnsendable(m_password, true);
    // Name and password are 80-character texts.
    m_name->setMaxLength(79);
    m_password->setMaxLength(79);
    // In a maximised window the fields keep a width made for a name.
    for (QLineEdit* field : {m_name, m_password})
        field->setMaximumWidth(field->fontMetrics().averageCharWidth() * kLoginFieldChars);
    form->addRow(QStringLiteral("&Name:"), m_name);
    form->addRow(QStringLiteral("&Password:"), m_password);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    m_login = Tag(new QPushButton(QStringLiteral("Login"), this), 1008, QStringLiteral("Login"));
    m_login->setDefault(true);
    auto* reload = Tag(new QPushButton(QStringLiteral("Reload Class List"), this), 1015,
                       QStringLiteral("Reload Class List"));
    auto* quit = Tag(new QPushButton(QStringLiteral("Quit"), this), 1009, QStringLiteral("Quit"));
    buttons->addWidget(m_login);
    buttons->addWidget(reload);
    buttons->addStretch();
    buttons->addWidget(quit);
    layout->addLayout(buttons);

    connect(m_login, &QPushButton::clicked, this, [this] { OnLogin(); });
    // Login is the page's default button: Enter in the name or password logs in.
    connect(m_name, &QLineEdit::returnPressed, this, [this] { OnLogin(); });
    connect(m_password, &QLineEdit::returnPressed, this, [this] { OnLogin(); });
    connect(reload, &QPushButton::clicked, this, &CLoginPage::reloadClicked);
    connect(quit, &QPushButton::clicked, this, &CLoginPage::quitClicked);
}

void CLoginPage::OnLogin() {
    if (!m_login->isEnabled())
        return;
    std::optional<QString> item;
    std::optional<std::string> name;
    if (auto* current = m_classList->currentItem(); current && current->isSelected()) {
        item = current->text();
        if (const QVariant listed = current->data(kClassNameRole); listed.isValid())
            name = listed.toByteArray().toStdString();
    }
    emit loginClicked(item, m_name->text(), m_password->text(), name);
}

void CLoginPage::ClearClasses() {
    m_classList->clear();
}

void CLoginPage::SelectOnlyClass() {
    if (m_classList->count() == 1)
        m_classList->setCurrentRow(0);
}

void CLoginPage::SetName(const QString& name) {
    m_name->setText(name);
}

void CLoginPage::OfferName(const QString& name) {
    if (m_name->text().isEmpty())
        m_name->setText(name);
}

void CLoginPage::ClearPassword() {
    m_password->clear();
}

void CLoginPage::ClearNameAndPassword() {
    m_name->clear();
    m_password->clear();
}

void CLoginPage::FocusPassword() {
    m_password->setFocus();
}

void CLoginPage::FocusNextField() {
    FocusControl()->setFocus();
}

void CLoginPage::AddClass(const QString& text, const std::string& name) {
    auto* item = new QListWidgetItem(text);
    item->setData(kClassNameRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    m_classList->addItem(item); // the list owns the item
}

// Reload and Quit are left out, so they stay usable while logging in is switched off.
void CLoginPage::SetLoginControlsEnabled(bool on) {
    for (QWidget* w : {static_cast<QWidget*>(m_classList), static_cast<QWidget*>(m_name),
                       static_cast<QWidget*>(m_password), static_cast<QWidget*>(m_login)})
        w->setEnabled(on);
}

// Typing starts where it is needed next: the class list until a class is
// chosen, then the name, and the password once the name is there.
QWidget* CLoginPage::FocusControl() const {
    const QListWidgetItem* current = m_classList->currentItem();
    if (!current || !current->isSelected())
        return m_classList;
    return m_name->text().isEmpty() ? static_cast<QWidget*>(m_name) : m_password;
}

void CLoginPage::SelectPassword() {
    m_password->setFocus();
    m_password->selectAll();
}
