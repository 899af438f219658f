// Messages tab layout and forwarding.
#include "messages/MessagesPage.h"

#include "app/Controls.h"
#include "login/TabStopDelegate.h"
#include "session/CSession.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

CMessagesPage::CMessagesPage(CSession& session, QWidget* parent)
    : QWidget(parent), m_session(session) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Messages:"), this));
    m_list = Tag(new QListWidget(this), 1025, QStringLiteral("Messages:"));
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setAccessibleDescription(QStringLiteral("Your stored messages"));
    // A list box's default tab stops: every 32 dialog units.
    m_list->setItemDelegate(new CTabStopDelegate(32, m_list));
    layout->addWidget(m_list, 1);
    auto* row = new QHBoxLayout;
    auto* read = Tag(new QPushButton(QStringLiteral("Read"), this), 1026, QStringLiteral("Read"));
    read->setDefault(true);
    auto* create = Tag(new QPushButton(QStringLiteral("Create New Message"), this), 1027,
                       QStringLiteral("Create New Message"));
    auto* remove = Tag(new QPushButton(QStringLiteral("Delete Message"), this), 1028,
                       QStringLiteral("Delete Message"));
    read->setAccessibleDescription(QStringLiteral("Read the selected message"));
    create->setAccessibleDescription(QStringLiteral("Write a new message"));
    remove->setAccessibleDescription(QStringLiteral("Delete the selected message"));
    m_buttons = {read, create, remove};
    for (QPushButton* b : m_buttons)
        row->addWidget(b);
    layout->addLayout(row);

    connect(read, &QPushButton::clicked, this, [this] { OnRead(); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnRead(); });
    connect(create, &QPushButton::clicked, this, [this] { m_session.BeginCompose(); });
    connect(remove, &QPushButton::clicked, this,
            [this] { m_session.DeleteSelectedMessage(SelectedRow()); });
}

void CMessagesPage::OnRead() {
    if (m_buttons.front()->isEnabled())
        m_session.ReadSelectedMessage(SelectedRow());
}

void CMessagesPage::keyPressEvent(QKeyEvent* event) {
    // Enter on the page presses its default button, "Read".
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnRead();
        return;
    }
    QWidget::keyPressEvent(event);
}

int CMessagesPage::SelectedRow() const {
    auto* item = m_list->currentItem();
    return item && item->isSelected() ? m_list->row(item) : -1;
}

void CMessagesPage::SetButtonsEnabled(bool on) {
    for (QPushButton* b : m_buttons)
        b->setEnabled(on);
}

QWidget* CMessagesPage::FocusControl() const {
    return m_list;
}
