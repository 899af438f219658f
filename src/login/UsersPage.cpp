// Users and Groups tab layout and forwarding.
#include "login/UsersPage.h"

#include "app/Controls.h"
#include "app/PaintHold.h"
#include "login/TabStopDelegate.h"

#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

namespace {
// A list whose item layout runs at most once a display frame. QListView lays
// every row out again after each change of rows; during a flood of directory
// frames that would make each added row cost as much as the whole list. The
// rows themselves change at once; their positions follow within one frame,
// and at the latest when the list paints.
class CRowListWidget : public QListWidget {
public:
    explicit CRowListWidget(QWidget* parent) : QListWidget(parent) {}

    void doItemsLayout() override {
        if (m_lastLayout.isValid() && m_lastLayout.elapsed() < kPaintHoldMs) {
            if (!m_layoutDue) {
                m_layoutDue = true;
                QTimer::singleShot(kPaintHoldMs, this, [this] {
                    if (m_layoutDue)
                        LayOutNow();
                });
            }
            return;
        }
        LayOutNow();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (m_layoutDue)
            LayOutNow();
        QListWidget::paintEvent(event);
    }

private:
    void LayOutNow() {
        m_layoutDue = false;
        m_lastLayout.start();
        QListWidget::doItemsLayout();
    }

    QElapsedTimer m_lastLayout;
    bool m_layoutDue = false;
};
} // namespace

CDirectoryList::CDirectoryList(QListWidget* list)
    : m_list(list),
      m_widths(list ? dynamic_cast<CTabStopDelegate*>(list->itemDelegate()) : nullptr) {}

void CDirectoryList::HoldPainting() {
    // Directory frames come in floods; painting the list after every turn of
    // frames would cost more than the rows themselves. The list paints at
    // most once a display frame; the rows themselves change at once.
    ::HoldPainting(m_list);
}

void CDirectoryList::Reset(const QString& header) {
    HoldPainting();
    m_rows.clear();
    m_sorted.clear();
    m_seq = 0;
    m_list->clear();
    if (m_widths) {
        m_widths->ForgetRows();
        m_widths->NoteRow(header, m_list->font());
    }
    auto* item = new QListWidgetItem(header);
    // The header names the columns; it is not a member or a group to choose.
    item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
    m_list->addItem(item);
}

bool CDirectoryList::Before(const Row& a, const Row& b) {
    if (int c = a.sortKey.compare(b.sortKey); c != 0)
        return c < 0;
    if (a.key != b.key)
        return a.key < b.key;
    return a.seq < b.seq;
}

void CDirectoryList::Append(const QString& text, const std::string& key, const QString& sortKey,
                            int role, const QVariant& value) {
    HoldPainting();
    if (m_widths)
        m_widths->NoteRow(text, m_list->font());
    auto* item = new QListWidgetItem(text);
    item->setData(role, value);
    auto row = std::make_unique<Row>(Row{sortKey, key, ++m_seq, item});
    m_rows[key].emplace_back(sortKey, row->seq);
    auto at = std::upper_bound(m_sorted.begin(), m_sorted.end(), *row, AfterPtr);
    const int listRow = 1 + static_cast<int>(at - m_sorted.begin());
    m_sorted.insert(at, std::move(row));
    m_list->insertItem(listRow, item);
}

bool CDirectoryList::DeleteFirst(const std::string& key) {
    const Taken taken = TakeFirst(key);
    delete taken.item;
    return taken.item != nullptr;
}

bool CDirectoryList::Replace(const QString& text, const std::string& key, const QString& sortKey,
                             int role, const QVariant& value) {
    const Taken taken = TakeFirst(key);
    if (!taken.item)
        return false;
    delete taken.item;
    Append(text, key, sortKey, role, value);
    if (!taken.current && !taken.selected)
        return true;
    // The row just added is the last of its key.
    const auto& rows = m_rows[key];
    const Row probe{rows.back().first, key, rows.back().second, nullptr};
    auto at = std::lower_bound(m_sorted.begin(), m_sorted.end(), probe, BeforePtr);
    if (at != m_sorted.end() && (*at)->seq == probe.seq)
        m_list->setCurrentItem((*at)->item, taken.selected ? QItemSelectionModel::ClearAndSelect
                                                           : QItemSelectionModel::NoUpdate);
    return true;
}

CDirectoryList::Taken CDirectoryList::TakeFirst(const std::string& key) {
    auto it = m_rows.find(key);
    if (it == m_rows.end())
        return {};
    HoldPainting();
    const Row probe{it->second.front().first, key, it->second.front().second, nullptr};
    it->second.pop_front();
    if (it->second.empty())
        m_rows.erase(it);
    auto at = std::lower_bound(m_sorted.begin(), m_sorted.end(), probe, BeforePtr);
    if (at == m_sorted.end() || (*at)->seq != probe.seq)
        return {};
    Taken taken{(*at)->item, (*at)->item->isSelected(), m_list->currentItem() == (*at)->item};
    const int listRow = 1 + static_cast<int>(at - m_sorted.begin());
    m_sorted.erase(at);
    // A list changed behind the index's back is searched instead.
    m_list->takeItem(m_list->item(listRow) == taken.item ? listRow : m_list->row(taken.item));
    // Taking the current row makes the list choose a neighbour, selected:
    // Connect would then call someone the user never chose.
    if (taken.current || taken.selected) {
        m_list->setCurrentItem(nullptr);
        m_list->clearSelection();
    }
    return taken;
}

CUsersPage::CUsersPage(QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Individuals"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Groups"), this), 0, 1);
    m_individuals = Tag(new CRowListWidget(this), 1019, QStringLiteral("Individuals"));
    m_groups = Tag(new CRowListWidget(this), 1021, QStringLiteral("Groups"));
    // One tab stop of 70 dialog units, repeated across the row. Every row is
    // one line of the list's font, so the rows share one height: the list is
    // then laid out without measuring each row (a class may list thousands).
    for (QListWidget* list : {m_individuals, m_groups}) {
        list->setItemDelegate(new CTabStopDelegate(70, list));
        list->setUniformItemSizes(true);
    }
    m_individualRows = CDirectoryList(m_individuals);
    m_groupRows = CDirectoryList(m_groups);
    grid->addWidget(m_individuals, 1, 0);
    grid->addWidget(m_groups, 1, 1);
    // The members' list, with its three columns, takes the larger share of the page's
    // width; rows longer than the list scroll sideways.
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);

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
    connect(m_create, &QPushButton::clicked, this, &CUsersPage::createClicked);
    connect(m_logout, &QPushButton::clicked, this, &CUsersPage::logoutClicked);
}

void CUsersPage::OnConnect() {
    if (!m_connect->isEnabled())
        return;
    auto* item = m_individuals->currentItem();
    emit connectClicked(item && item->isSelected() ? m_individuals->row(item) : -1);
}

void CUsersPage::OnJoin() {
    if (!m_join->isEnabled())
        return;
    auto* item = m_groups->currentItem();
    emit joinClicked(item && item->isSelected() ? m_groups->row(item) : -1);
}

namespace {
std::optional<QString> RowText(const QListWidget* list, int row) {
    if (row <= 0 || row >= list->count())
        return std::nullopt;
    return list->item(row)->text();
}
} // namespace

std::optional<QString> CUsersPage::IndividualText(int row) const {
    return RowText(m_individuals, row);
}

std::optional<QString> CUsersPage::GroupText(int row) const {
    return RowText(m_groups, row);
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
