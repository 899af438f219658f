#pragma once
// Reading the records of the directory frames and forming the rows and
// roster entries built from them. No widgets: the directory handlers, the
// tests and the fake server share it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One OP_DIRECTORY_ADD / UPDATE / REMOVE record: eight newline-terminated
// fields of which the client uses five.
struct DirectoryEntry {
    std::string name;       // field 1: a member's name or a group's label
    std::string location;   // field 4
    std::string subject;    // field 5
    std::string status;     // field 6
    std::int32_t group = 0; // field 7: the member's group
    bool isGroup = false;
    std::int32_t groupNumber = 0; // from the label, for groups
};

// The record in a frame's text. Missing trailing fields read as empty (and
// the group as 0); a record without even a name gives nothing.
std::optional<DirectoryEntry> ParseDirectoryEntry(std::string_view text);

// "Group 7"-style labels: the word "Group" before the first space makes the
// entry a group. The number starts at character index 7 (the server writes
// one further character after the space); a shorter label reads as 0.
bool IsGroupLabel(std::string_view label);
std::int32_t GroupNumberOfLabel(std::string_view label);

// The group a member is in. A server may give a group's leader the group
// number 0 while its location still names the group ("Group 3"); such a
// leader is counted in that group, so a change of leader is not taken for
// the leader leaving.
std::int32_t GroupOfMember(const DirectoryEntry& e);

// Row texts of the two lists (wire bytes) and their header rows.
inline constexpr std::string_view kIndividualsHeader = "Name\tStatus\tLocation";
inline constexpr std::string_view kGroupsHeader = "Group Number\tSubject of Group";
std::string MemberRow(const DirectoryEntry& e);
std::string GroupRow(const DirectoryEntry& e);

// Roster entries: "%s\n%d\n", name and group number; the name part is the
// text before the first newline.
std::string RosterEntry(std::string_view name, std::int32_t group);
std::string_view RosterName(std::string_view entry);
// The group number of a roster entry (0 when it has none).
std::int32_t RosterGroup(std::string_view entry);

// The text of a list row up to its first tab (the whole row without one).
std::string_view FirstColumn(std::string_view row);
