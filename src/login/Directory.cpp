// The users and groups directory: the two lists of the Users and Groups page
// and the group roster.
#include "app/MainDlg.h"
#include "login/DirectoryEntry.h"
#include "login/UsersPage.h"
#include "net/WireText.h"
#include "session/CSession.h"

#include <QListWidget>

namespace {
// Each row after the header carries what identifies it, so a row is found by
// its whole first column and never by a prefix, and the header (which
// carries nothing) is never found.
constexpr int kMemberNameRole = Qt::UserRole;  // QByteArray: the name's wire bytes
constexpr int kGroupNumberRole = Qt::UserRole; // int: the group number

QListWidget* Individuals(CMainDlg* dlg) {
    return dlg ? dlg->UsersPage()->Individuals() : nullptr;
}

QListWidget* Groups(CMainDlg* dlg) {
    return dlg ? dlg->UsersPage()->Groups() : nullptr;
}

void ResetList(QListWidget* list, std::string_view header) {
    if (!list)
        return;
    list->clear();
    list->addItem(FromWire(header));
}

void AppendMemberRow(QListWidget* list, const DirectoryEntry& e) {
    if (!list)
        return;
    auto* item = new QListWidgetItem(FromWire(MemberRow(e)));
    item->setData(kMemberNameRole,
                  QByteArray(e.name.data(), static_cast<qsizetype>(e.name.size())));
    list->addItem(item);
}

void AppendGroupRow(QListWidget* list, const DirectoryEntry& e) {
    if (!list)
        return;
    auto* item = new QListWidgetItem(FromWire(GroupRow(e)));
    item->setData(kGroupNumberRole, e.groupNumber);
    list->addItem(item);
}

// Deletes the first row after the header that the predicate accepts; false
// when there is none.
template <typename Pred> bool DeleteRow(QListWidget* list, Pred matches) {
    if (!list)
        return false;
    for (int row = 1; row < list->count(); ++row) {
        if (matches(list->item(row))) {
            delete list->takeItem(row);
            return true;
        }
    }
    return false;
}

bool DeleteMemberRow(QListWidget* list, const std::string& name) {
    const QByteArray bytes(name.data(), static_cast<qsizetype>(name.size()));
    return DeleteRow(list, [&](QListWidgetItem* item) {
        QVariant v = item->data(kMemberNameRole);
        return v.isValid() && v.toByteArray() == bytes;
    });
}

bool DeleteGroupRow(QListWidget* list, std::int32_t number) {
    return DeleteRow(list, [&](QListWidgetItem* item) {
        QVariant v = item->data(kGroupNumberRole);
        return v.isValid() && v.toInt() == number;
    });
}
} // namespace

void CSession::ResetIndividualsList() {
    ResetList(Individuals(m_mainDlg), kIndividualsHeader);
}

void CSession::ResetGroupsList() {
    ResetList(Groups(m_mainDlg), kGroupsHeader);
}

void CSession::OnDirectoryReset(const WireMessage&) {
    ResetGroupsList();
    ResetIndividualsList();
}

void CSession::OnDirectoryAdd(const WireMessage& frame) {
    auto e = ParseDirectoryEntry(frame.text);
    if (!e)
        return;
    if (e->isGroup) {
        AppendGroupRow(Groups(m_mainDlg), *e);
        return;
    }
    AppendMemberRow(Individuals(m_mainDlg), *e);
    m_groupRoster.PushFront(RosterEntry(e->name, e->group));
}

void CSession::OnDirectoryUpdate(const WireMessage& frame) {
    auto e = ParseDirectoryEntry(frame.text);
    if (!e)
        return;
    // An update for a row that is not listed changes nothing in the list.
    if (e->isGroup) {
        if (DeleteGroupRow(Groups(m_mainDlg), e->groupNumber))
            AppendGroupRow(Groups(m_mainDlg), *e);
        return;
    }
    if (DeleteMemberRow(Individuals(m_mainDlg), e->name))
        AppendMemberRow(Individuals(m_mainDlg), *e);
    // Only the first (newest) entry of the name is replaced, and moves to
    // the front; an update never adds an entry.
    const std::string& name = e->name;
    if (m_groupRoster.RemoveFirstIf(
            [&](const std::string& entry) { return RosterName(entry) == name; }))
        m_groupRoster.PushFront(RosterEntry(name, e->group));
}

void CSession::OnDirectoryRemove(const WireMessage& frame) {
    auto e = ParseDirectoryEntry(frame.text);
    if (!e)
        return;
    if (e->isGroup) {
        DeleteGroupRow(Groups(m_mainDlg), e->groupNumber);
        return;
    }
    const std::string& name = e->name;
    m_groupRoster.RemoveIf([&](const std::string& entry) { return RosterName(entry) == name; });
    DeleteMemberRow(Individuals(m_mainDlg), name);
}

void CSession::OnConnectButton(int row) {
    QListWidget* list = Individuals(m_mainDlg);
    if (!list || row <= 0 || row >= list->count()) {
        ShowWarning(QStringLiteral("You must choose a user to chat with."));
        return;
    }
    const QString text = list->item(row)->text();
    RequestChat(text.left(text.indexOf(u'\t')));
}

void CSession::OnJoinButton(int row) {
    QListWidget* list = Groups(m_mainDlg);
    if (!list || row <= 0 || row >= list->count()) {
        ShowWarning(QStringLiteral("You must choose a group to join."));
        return;
    }
    const std::int32_t group = LenientInt(FirstColumn(ToWire(list->item(row)->text())));
    if (group == 0) {
        ShowWarning(QStringLiteral("Error with group selection. Try again."));
        return;
    }
    RequestGroupJoin(group);
}
