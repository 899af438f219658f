// The saved chat's default file name and the setting of its times: read by
// the main window's menu and by the chat operations alike.
#include "collab/ChatLog.h"

#include <QSettings>

namespace {
// Kept beside "qln.ini", whose format stays as it is.
QSettings ClientSettings() {
    return QSettings(QStringLiteral("vestrel.ini"), QSettings::IniFormat);
}
} // namespace

bool SaveChatWithTimes() {
    return ClientSettings().value(QStringLiteral("chat/saveWithTimes"), false).toBool();
}

void SetSaveChatWithTimes(bool on) {
    ClientSettings().setValue(QStringLiteral("chat/saveWithTimes"), on);
}

QString ChatLogName(const QString& user, QDate date) {
    // One arg() call, so a "%2" in the user's name is kept as typed.
    return QStringLiteral("Chat_%1_%2-%3-%4.txt")
        .arg(user, QString::number(date.month()), QString::number(date.day()),
             QString::number(date.year() % 100));
}
