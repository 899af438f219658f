// The Leadership Transfer window.
#include "collab/LeaderDlg.h"

#include "app/Controls.h"
#include "app/ItemRoles.h"
#include "app/Prompter.h"
#include "net/WireText.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// The row keeps the name's wire bytes (kWireNameRole), so the name sent back
// is exactly the one the directory gave, whatever the display made of it.
CLeaderDlg::CLeaderDlg(CPrompter& prompter) : m_prompter(prompter) {}

CLeaderDlg::~CLeaderDlg() = default;

void CLeaderDlg::Open(QWidget* owner) {
    // Dropping an earlier window first also resets m_list, so a second Open starts from an empty
    // list.
    Close();
    m_window.Create(owner);
    m_window->setProperty(kControlIdProperty, 152);
    m_window->setWindowTitle(QStringLiteral("Leadership Transfer"));
    m_window->setAccessibleName(QStringLiteral("Leadership Transfer"));
    auto* layout = new QVBoxLayout(m_window.get());
    const QString prompt =
        QStringLiteral("Please choose someone to take over leadership of this group.");
    auto* label = new QLabel(prompt, m_window.get());
    label->setWordWrap(true);
    layout->addWidget(label);
    m_list = Tag(new QListWidget(m_window.get()), 1057, prompt);
    Describe(m_list, QStringLiteral("The members of your group"));
    // Rows are ordered by displayed text, not by arrival, so a row number says nothing about the
    // order of the AddName calls.
    m_list->setSortingEnabled(true);
    layout->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    auto* select =
        Tag(new QPushButton(QStringLiteral("Select"), m_window.get()), 1, QStringLiteral("Select"));
    select->setDefault(true);
    // Escape and the close box are the same as Cancel.
    auto* cancel = m_window.AddCancelButton(QString(), [this] { emit cancelled(); });
    buttons->addStretch();
    buttons->addWidget(select);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    QObject::connect(select, &QPushButton::clicked, m_window.Handler([this] { OnSelect(); }));
    QObject::connect(m_list, &QListWidget::itemDoubleClicked,
                     m_window.Handler([this] { OnSelect(); }));
    // Being non-modal, show returns at once, and the caller adds the names after Open, as
    // CSession::Disconnect does.
    m_window->setModal(false);
    m_window->show();
}

void CLeaderDlg::Close() {
    m_window.Destroy();
    // The list was a child of the window; a null pointer makes AddName and SelectFirstIfNone do
    // nothing until the next Open.
    m_list = nullptr;
}

void CLeaderDlg::AddName(std::string_view name) {
    if (!m_list)
        return;
    auto* item = new QListWidgetItem(FromWire(name));
    // The length is passed explicitly because a string_view need not end in a null byte.
    item->setData(kWireNameRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    m_list->addItem(item); // the list owns the item
}

// Call this after the last AddName: with "Zoe" added before "Amy", row 0 is Amy, but a call
// between the two would select Zoe and keep her selected.
void CLeaderDlg::SelectFirstIfNone() {
    if (!m_list || m_list->count() == 0 || !m_list->selectedItems().isEmpty())
        return;
    m_list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
}

void CLeaderDlg::OnSelect() {
    QListWidgetItem* item = m_list ? m_list->currentItem() : nullptr;
    // A list can have a current item that is not selected, so both are checked; the window stays
    // open after the warning.
    if (!item || !item->isSelected()) {
        m_prompter.Warning(QStringLiteral("You must choose a new leader."));
        return;
    }
    // The name is copied out of the item before the signal goes out, so it stays valid even if a
    // receiver closes the window.
    emit chosen(item->data(kWireNameRole).toByteArray().toStdString());
}
