// The Messages tab's list: the server's list frames, and Read and Delete of
// the selected row.
#include "app/MainDlg.h"
#include "messages/MessageFormat.h"
#include "messages/MessagesPage.h"
#include "net/WireText.h"
#include "session/CSession.h"

#include <QDateTime>
#include <QListWidget>
#include <QLocale>
#include <algorithm>

void CSession::OnMessageList(const WireMessage& frame) {
    SetStatus(QStringLiteral("Loading messages"));
    SetProgressRange(0, std::max<std::int32_t>(0, LenientInt(frame.text)));
    ClearMessageList();
    LoadReadMarks();
    m_messageListLoading = true;
}

void CSession::OnMessageEntry(const WireMessage& frame) {
    const MessageEntry entry = ParseMessageEntry(frame.text);
    AddMessageRow(FormatMessageRow(entry), MessageDateText(entry));
    StepProgress();
    if (!m_messageListLoading) // the server adds a new message as its one entry
        UpdateUnreadCount();
}

// The sender's date, with its time when one came. An entry without a date
// shows when this client first listed the message, and says so.
QString CSession::MessageDateText(const MessageEntry& entry) {
    const QLocale locale;
    if (std::optional<WireDate> d = ParseWireDate(entry.date)) {
        const QDate date(d->year, d->month, d->day);
        if (d->hour < 0)
            return locale.toString(date, QLocale::ShortFormat);
        return locale.toString(QDateTime(date, QTime(d->hour, d->minute, d->second)),
                               QLocale::ShortFormat);
    }
    auto seen =
        m_messageFirstSeen.try_emplace(entry.number, QDateTime::currentMSecsSinceEpoch()).first;
    return QStringLiteral("arrived %1")
        .arg(locale.toString(QDateTime::fromMSecsSinceEpoch(seen->second), QLocale::ShortFormat));
}

void CSession::OnMessageListEnd(const WireMessage&) {
    m_messageListLoading = false;
    UpdateUnreadCount();
    SetProgressRange(0, 1);
    SetStatus(QStringLiteral("Ready"));
}

void CSession::ClearMessageList() {
    if (m_mainDlg)
        m_mainDlg->MessagesPage()->MessageList()->clear();
}

void CSession::AddMessageRow(const std::string& row, const QString& date) {
    if (m_mainDlg) {
        auto* item = new QListWidgetItem(FromWire(row));
        item->setData(kMessageDateRole, date);
        MarkMessageRow(item);
        m_mainDlg->MessagesPage()->MessageList()->addItem(item);
    }
}

namespace {
// The message number at the start of a row, before its first tab.
std::optional<std::int32_t> RowNumber(CMainDlg* main, int row) {
    QListWidget* list = main ? main->MessagesPage()->MessageList() : nullptr;
    QListWidgetItem* item = list && row >= 0 ? list->item(row) : nullptr;
    if (!item)
        return std::nullopt;
    return LenientInt(ToWire(item->text().section(QLatin1Char('\t'), 0, 0)));
}
} // namespace

void CSession::ReadSelectedMessage(int row) {
    auto number = RowNumber(m_mainDlg, row);
    if (!number) {
        ShowWarning(QStringLiteral("You must choose a message."));
        return;
    }
    RequestMessage(*number);
}

void CSession::DeleteSelectedMessage(int row) {
    auto number = RowNumber(m_mainDlg, row);
    if (!number) {
        ShowWarning(QStringLiteral("You must choose a message."));
        return;
    }
    // A deleted message cannot be brought back.
    if (!AskYesNo(QStringLiteral("Do you want to delete the selected message?")))
        return;
    DeleteMessage(*number);
}

void CSession::RequestMessage(std::int32_t number) {
    SendFrame(OP_READ_MESSAGE, m_className + "\n" + std::to_string(number) + "\n");
}

void CSession::DeleteMessage(std::int32_t number) {
    // The row stays until the server sends the next list.
    SendFrame(OP_DELETE_MESSAGE, m_className + "\n" + std::to_string(number) + "\n");
}
