// Directory records, rows and roster entries.
#include "login/DirectoryEntry.h"

#include "net/WireProtocol.h"

std::optional<DirectoryEntry> ParseDirectoryEntry(std::string_view text) {
    FieldReader f(text);
    // Fields two and three are read only to step past them, and the eighth is never read.
    std::string fields[7];
    for (std::string& field : fields)
        if (!f.ReadField(field))
            break;
    if (fields[0].empty())
        return std::nullopt;
    DirectoryEntry e;
    e.name = std::move(fields[0]);
    e.location = std::move(fields[3]);
    e.subject = std::move(fields[4]);
    e.status = std::move(fields[5]);
    e.group = LenientInt(fields[6]);
    e.isGroup = IsGroupLabel(e.name);
    e.groupNumber = e.isGroup ? GroupNumberOfLabel(e.name) : 0;
    return e;
}

bool IsGroupLabel(std::string_view label) {
    // Without a space the whole label is compared, so a bare "Group" counts as a group while
    // "Groups 7" does not.
    return label.substr(0, label.find(' ')) == "Group";
}

std::int32_t GroupNumberOfLabel(std::string_view label) {
    // "Group #12" gives 12, but "Group 7" is exactly seven characters long and gives 0.
    constexpr std::size_t kNumberAt = 7; // "Group", a space, one skipped character
    return label.size() > kNumberAt ? LenientInt(label.substr(kNumberAt)) : 0;
}

std::int32_t GroupOfMember(const DirectoryEntry& e) {
    // A nonzero number from the record wins; the location is consulted only when it is 0.
    if (e.group != 0)
        return e.group;
    std::string_view where(e.location);
    constexpr std::string_view kGroupWord = "Group ";
    if (where.substr(0, kGroupWord.size()) != kGroupWord)
        return 0;
    where.remove_prefix(kGroupWord.size());
    // The "#" is optional here, so "Group 3" and "Group #3" both give 3, unlike in
    // GroupNumberOfLabel.
    if (!where.empty() && where.front() == '#')
        where.remove_prefix(1);
    return HasLeadingDigits(where) ? LenientInt(where) : 0;
}

std::string MemberRow(const DirectoryEntry& e) {
    return e.name + '\t' + e.status + '\t' + e.location;
}

std::string GroupRow(const DirectoryEntry& e) {
    // The number must stay the first column: OnJoinButton reads it back from there through
    // FirstColumn.
    return std::to_string(e.groupNumber) + '\t' + e.subject;
}

std::string RosterEntry(std::string_view name, std::int32_t group) {
    std::string entry(name);
    entry += '\n';
    entry += std::to_string(group);
    entry += '\n';
    return entry;
}

// The result points into the entry's own text, so it must not outlive or span a change to that
// entry.
std::string_view RosterName(std::string_view entry) {
    return entry.substr(0, entry.find('\n'));
}

std::int32_t RosterGroup(std::string_view entry) {
    std::size_t nl = entry.find('\n');
    return nl == std::string_view::npos ? 0 : LenientInt(entry.substr(nl + 1));
}

std::string_view FirstColumn(std::string_view row) {
    return row.substr(0, row.find('\t'));
}
