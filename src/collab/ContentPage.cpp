// Course Content tab layout and forwarding.
#include "collab/ContentPage.h"

#include "app/Controls.h"
#include "login/TabStopDelegate.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// Lists the titles of course pages and reports which one the user wants to view. The button, a
// double-click and Enter all end in OnView, which emits viewRequested with a row number and opens
// nothing itself. CSession fills the list through ClearPages and AddPage alongside its own URL
// table, so a row number is also an index into that table and the rows must stay in insertion
// order.
CContentPage::CContentPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Class Content Web Pages"), this));
    m_list = Tag(new QListWidget(this), 1024, QStringLiteral("Class Content Web Pages"));
    // The list has the same tab stops as the directory lists.
    m_list->setItemDelegate(new CTabStopDelegate(70, m_list));
    layout->addWidget(m_list, 1);
    m_view = Tag(new QPushButton(QStringLiteral("View Content"), this), 1,
                 QStringLiteral("View Content"));
    m_view->setDefault(true);
    layout->addWidget(m_view, 0, Qt::AlignRight);
    connect(m_view, &QPushButton::clicked, this, [this] { OnView(); });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnView(); });
}

void CContentPage::OnView() {
    // A double-click or Enter gets here without passing through the button, so its enabled state
    // is checked again.
    if (!m_view->isEnabled())
        return;
    auto* item = m_list->currentItem();
    emit viewRequested(item && item->isSelected() ? m_list->row(item) : -1);
}

void CContentPage::keyPressEvent(QKeyEvent* event) {
    // Enter on the page presses its default button, "View Content".
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnView();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CContentPage::ClearPages() {
    m_list->clear();
}

void CContentPage::AddPage(const QString& title) {
    m_list->addItem(title);
}

void CContentPage::SetViewEnabled(bool on) {
    m_view->setEnabled(on);
}

QWidget* CContentPage::FocusControl() const {
    return m_list;
}
