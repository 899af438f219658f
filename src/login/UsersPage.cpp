// Users and Groups tab layout and forwarding.
#include "login/UsersPage.h"

#include "app/Controls.h"
#include "login/TabStopDelegate.h"
#include "session/CSession.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

CUsersPage::CUsersPage(CSession& session, QWidget* parent) : QWidget(parent), m_session(session) {
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Individuals"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Groups"), this), 0, 1);
    m_individuals = Tag(new QListWidget(this), 1019, QStringLiteral("Individuals"));
    m_groups = Tag(new QListWidget(this), 1021, QStringLiteral("Groups"));
    // One tab stop of 70 dialog units, repeated across the row.
    for (QListWidget* list : {m_individuals, m_groups})
        list->setItemDelegate(new CTabStopDelegate(70, list));
    grid->addWidget(m_individuals, 1, 0);
    grid->addWidget(m_groups, 1, 1);

    m_connect =
        Tag(new QPushButton(QStringLiteral("Connect"), this), 1020, QStringLiteral("Connect"));
    m_join = Tag(new QPushButton(QStringLiteral("Join"), this), 1022, QStringLiteral("Join"));
    m_create = Tag(new QPushButton(QStringLiteral("Create"), this), 1039, QStringLiteral("Create"));
    m_logout = Tag(new QPushButton(QStringLiteral("Logout of Class"), this), 1040,
                   QStringLiteral("Logout of Class"));
    grid->addWidget(m_connect, 2, 0);
    auto* groupButtons = new QHBoxLayout;
    groupButtons->addWidget(m_join);
    groupButtons->addWidget(m_create);
    grid->addLayout(groupButtons, 2, 1);
    grid->addWidget(m_logout, 3, 1);

    connect(m_connect, &QPushButton::clicked, this, [this] { OnConnect(); });
    connect(m_individuals, &QListWidget::itemDoubleClicked, this, [this] { OnConnect(); });
    connect(m_join, &QPushButton::clicked, this, [this] { OnJoin(); });
    connect(m_groups, &QListWidget::itemDoubleClicked, this, [this] { OnJoin(); });
    // Enter on a row acts like a double-click; Tab goes list, its button, next list.
    OnEnterKey(m_individuals, [this] { OnConnect(); });
    OnEnterKey(m_groups, [this] { OnJoin(); });
    setTabOrder(m_individuals, m_connect);
    setTabOrder(m_connect, m_groups);
    connect(m_create, &QPushButton::clicked, this, [this] { m_session.CreateGroup(); });
    connect(m_logout, &QPushButton::clicked, this, [this] { m_session.Logout(); });
}

void CUsersPage::OnConnect() {
    if (!m_connect->isEnabled())
        return;
    auto* item = m_individuals->currentItem();
    m_session.OnConnectButton(item && item->isSelected() ? m_individuals->row(item) : -1);
}

void CUsersPage::OnJoin() {
    if (!m_join->isEnabled())
        return;
    auto* item = m_groups->currentItem();
    m_session.OnJoinButton(item && item->isSelected() ? m_groups->row(item) : -1);
}

void CUsersPage::SetDirectoryEnabled(bool on) {
    for (QWidget* w : {static_cast<QWidget*>(m_individuals), static_cast<QWidget*>(m_groups),
                       static_cast<QWidget*>(m_connect), static_cast<QWidget*>(m_join),
                       static_cast<QWidget*>(m_create)})
        w->setEnabled(on);
}

void CUsersPage::SetLogoutEnabled(bool on) {
    m_logout->setEnabled(on);
}

QWidget* CUsersPage::FocusControl() const {
    return m_individuals;
}
