#pragma once
// The default file name of a saved chat: "Chat_<user>_<M>-<D>-<YY>.txt",
// numbers without leading zeros and the year modulo 100.
#include <QDate>
#include <QString>

QString ChatLogName(const QString& user, QDate date);
