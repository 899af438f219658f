// The users and groups directory: the two lists of the Users and Groups page
// and the group roster.
#include "app/ItemRoles.h"
#include "app/MainDlg.h"
#include "login/DirectoryEntry.h"
#include "login/UsersPage.h"
#include "net/WireText.h"
#include "session/CSession.h"

#include <algorithm>
#include <unordered_set>

namespace {
// Each row after the header carries what identifies it (kMemberNameRole,
// kGroupNumberRole), so a row is found by its whole first column and never by
// a prefix, and the header (which carries nothing) is never found. The page
// keeps the rows indexed by it.
CDirectoryList* Individuals(CMainDlg* dlg) {
    CUsersPage* page = UsersPageOf(dlg);
    return page ? &page->IndividualRows() : nullptr;
}

CDirectoryList* Groups(CMainDlg* dlg) {
    CUsersPage* page = UsersPageOf(dlg);
    return page ? &page->GroupRows() : nullptr;
}

std::string GroupKey(std::int32_t number) {
    return std::to_string(number);
}

void ResetList(CDirectoryList* list, std::string_view header) {
    if (list)
        list->Reset(FromWire(header));
}

// Members are listed by name ignoring case, groups by number, so a row keeps
// its place while its member or group changes.
QString MemberSortKey(const std::string& name) {
    return FromWire(name).toCaseFolded();
}

QString GroupSortKey(std::int32_t number) {
    // Zero-padded from the lowest 32-bit number up, so the text order is the numeric order.
    const std::int64_t shifted = static_cast<std::int64_t>(number) + 2147483648LL;
    return QStringLiteral("%1").arg(shifted, 10, 10, QLatin1Char('0'));
}

// Adds a row, or (`replace`) replaces the key's first row by it: an update
// deletes the row and adds the new one, and a selected row stays selected.
void PutMemberRow(CDirectoryList* list, const DirectoryEntry& e, bool replace = false) {
    if (!list)
        return;
    const QByteArray name(e.name.data(), static_cast<qsizetype>(e.name.size()));
    if (replace)
        list->Replace(FromWire(MemberRow(e)), e.name, MemberSortKey(e.name), kMemberNameRole, name);
    else
        list->Append(FromWire(MemberRow(e)), e.name, MemberSortKey(e.name), kMemberNameRole, name);
}

void PutGroupRow(CDirectoryList* list, const DirectoryEntry& e, bool replace = false) {
    if (!list)
        return;
    const std::string key = GroupKey(e.groupNumber);
    if (replace)
        list->Replace(FromWire(GroupRow(e)), key, GroupSortKey(e.groupNumber), kGroupNumberRole,
                      e.groupNumber);
    else
        list->Append(FromWire(GroupRow(e)), key, GroupSortKey(e.groupNumber), kGroupNumberRole,
                     e.groupNumber);
}

bool DeleteMemberRow(CDirectoryList* list, const std::string& name) {
    return list && list->DeleteFirst(name);
}

bool DeleteGroupRow(CDirectoryList* list, std::int32_t number) {
    return list && list->DeleteFirst(GroupKey(number));
}

// The group a member is in by the roster (its first entry), 0 for none.
std::int32_t GroupInRoster(TextList& roster, std::string_view name) {
    roster.IndexByKey();
    const std::string* entry = roster.FirstWithKey(name);
    return entry ? RosterGroup(*entry) : 0;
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
        PutGroupRow(Groups(m_mainDlg), *e);
        return;
    }
    PutMemberRow(Individuals(m_mainDlg), *e);
    m_groupRoster.PushFront(RosterEntry(e->name, GroupOfMember(*e)));
}

std::int32_t CSession::OwnGroup() {
    if (m_state != STATE_IN_CHAT)
        return 0;
    if (m_groupNumber > 0)
        return m_groupNumber;
    // Nothing about the group has said its number (a creator the server
    // never named leader): this user's own row is all there is.
    const std::int32_t row = GroupInRoster(m_groupRoster, m_userName);
    return row > 0 ? row : 0;
}

std::vector<std::string> CSession::OthersInGroup(std::int32_t group) {
    std::vector<std::string> names;
    if (group <= 0)
        return names;
    std::unordered_set<std::string_view> seen;
    for (const std::string& entry : m_groupRoster) {
        const std::string_view name = RosterName(entry);
        // Only a name's first (newest) entry says where it is now.
        if (!seen.insert(name).second || name == m_userName)
            continue;
        if (RosterGroup(entry) == group)
            names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void CSession::OnDirectoryUpdate(const WireMessage& frame) {
    auto e = ParseDirectoryEntry(frame.text);
    if (!e)
        return;
    // An update for a row that is not listed changes nothing in the list.
    if (e->isGroup) {
        PutGroupRow(Groups(m_mainDlg), *e, true);
        return;
    }
    PutMemberRow(Individuals(m_mainDlg), *e, true);
    // Only the first (newest) entry of the name is replaced, and moves to
    // the front; an update never adds an entry.
    // The roster is searched by name: indexed, an update or removal does not
    // walk the whole class.
    const std::string& name = e->name;
    const std::int32_t mine = name != m_userName ? OwnGroup() : 0;
    const std::int32_t before = mine ? GroupInRoster(m_groupRoster, name) : 0;
    const std::int32_t after = GroupOfMember(*e);
    m_groupRoster.IndexByKey();
    if (m_groupRoster.RemoveFirstWithKey(name))
        m_groupRoster.PushFront(RosterEntry(name, after));
    // A member coming into or leaving this user's group is said in the chat.
    if (!mine || (before == mine) == (after == mine))
        return;
    const QString what = after == mine ? QStringLiteral("%1 joined the group.")
                                       : QStringLiteral("%1 left the group.");
    AppendChatEvent({{what.arg(FromWire(name)), QString()}});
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
    if (name != m_userName) {
        const std::int32_t mine = OwnGroup();
        if (mine > 0 && GroupInRoster(m_groupRoster, name) == mine)
            AppendChatEvent({{QStringLiteral("%1 left the group.").arg(FromWire(name)), QString()}});
    }
    m_groupRoster.IndexByKey();
    m_groupRoster.RemoveAllWithKey(name);
    DeleteMemberRow(Individuals(m_mainDlg), name);
}

void CSession::OnConnectButton(int row) {
    const CUsersPage* page = UsersPageOf(m_mainDlg);
    const std::optional<QString> text = page ? page->IndividualText(row) : std::nullopt;
    if (!text) {
        ShowWarning(QStringLiteral("You must choose a user to chat with."));
        return;
    }
    const QString member = text->left(text->indexOf(u'\t'));
    if (ToWire(member) == m_userName) {
        ShowWarning(QStringLiteral("You cannot connect to yourself."));
        return;
    }
    RequestChat(member);
}

void CSession::OnJoinButton(int row) {
    const CUsersPage* page = UsersPageOf(m_mainDlg);
    const std::optional<QString> text = page ? page->GroupText(row) : std::nullopt;
    if (!text) {
        ShowWarning(QStringLiteral("You must choose a group to join."));
        return;
    }
    const std::int32_t group = LenientInt(FirstColumn(ToWire(*text)));
    if (group == 0) {
        ShowWarning(QStringLiteral("Error with group selection. Try again."));
        return;
    }
    RequestGroupJoin(group);
}
