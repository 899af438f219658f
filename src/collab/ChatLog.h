#pragma once
// The default file name of a saved chat: "Chat_<user>_<M>-<D>-<YY>.txt",
// numbers without leading zeros and the year modulo 100; and the setting of
// the saved chat's times.
#include <QDate>
#include <QString>

QString ChatLogName(const QString& user, QDate date);

// Whether Save Chat puts the local time before each line (a setting kept in
// "vestrel.ini"; off: the plain chat lines).
bool SaveChatWithTimes();
void SetSaveChatWithTimes(bool on);
