#pragma once
// The item-data roles of the client's list rows, declared once for every
// window: a role keeps one meaning and one value wherever a row carries it,
// so a row's data reads the same in the window that made it and in any
// window it is copied to.
#include <Qt>

// A class of the Login page: its name as the class list gave it (QByteArray, wire bytes).
inline constexpr int kClassNameRole = Qt::UserRole;
// A member of the Users and Groups page: the name's wire bytes (QByteArray).
inline constexpr int kMemberNameRole = Qt::UserRole;
// A group of the Users and Groups page: its number (int).
inline constexpr int kGroupNumberRole = Qt::UserRole;
// A member's name as wire bytes (QByteArray) in the windows that send it
// back: the leadership list, the compose window's recipients.
inline constexpr int kWireNameRole = Qt::UserRole + 1;
// An attachment's or a sound's store file (QByteArray, file-system form).
inline constexpr int kStoreNameRole = Qt::UserRole + 2;
// The name an attachment arrived with.
inline constexpr int kArrivedNameRole = Qt::UserRole + 3;
// A trusted server of the Options dialog: its host (QString) and port (int).
inline constexpr int kKnownHostRole = Qt::UserRole;
inline constexpr int kKnownPortRole = Qt::UserRole + 1;
