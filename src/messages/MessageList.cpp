// The Messages tab's list: the server's list frames, and Read and Delete of
// the selected row.
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "messages/MessagesPage.h"
#include "net/Opcodes.h"
#include "net/WireProtocol.h"
#include "net/WireText.h"
#include "session/SessionCore.h"

#include <QDateTime>
#include <QLocale>
#include <QTimer>
#include <algorithm>

void CMessages::OnMessageList(const WireMessage& frame) {
    const std::int32_t announced = std::max<std::int32_t>(0, LenientInt(frame.text));
    m_core.ShowStatus(QStringLiteral("Loading messages"));
    m_core.SetProgress(0, announced);
    ClearMessageList();
    // Room for the announced rows, within reason: the count is the server's word.
    constexpr std::int32_t kReserveAtMost = 1 << 16;
    m_pendingMessageRows.reserve(std::min(announced, kReserveAtMost));
    m_listedMessages.reserve(static_cast<std::size_t>(std::min(announced, kReserveAtMost)));
    LoadReadMarks();
    m_messageListLoading = true;
}

void CMessages::OnMessageEntry(const WireMessage& frame) {
    std::int32_t number = 0;
    std::string_view date;
    MessageRowOfEntry(frame.text, m_messageRowBuffer, number, date);
    AddMessageRow(m_messageRowBuffer, number, date);
    m_core.StepProgressBar();
    if (!m_messageListLoading) // the server adds a new message as its one entry
        UpdateUnreadCount();
}

// The sender's date, with its time when one came. An entry without a date
// shows when this client first listed the message, and says so.
QString CMessages::DateText(std::int32_t number, std::string_view field) {
    const QLocale locale;
    if (std::optional<WireDate> d = ParseWireDate(field)) {
        const QDate date(d->year, d->month, d->day);
        if (d->hour < 0)
            return locale.toString(date, QLocale::ShortFormat);
        return locale.toString(QDateTime(date, QTime(d->hour, d->minute, d->second)),
                               QLocale::ShortFormat);
    }
    auto seen = m_messageFirstSeen.try_emplace(number, QDateTime::currentMSecsSinceEpoch()).first;
    return QStringLiteral("arrived %1")
        .arg(locale.toString(QDateTime::fromMSecsSinceEpoch(seen->second), QLocale::ShortFormat));
}

QString CMessages::MessageDateText(const MessageEntry& entry) {
    return DateText(entry.number, entry.date);
}

// Formatting a date costs more than listing its row, so it is done as the
// row is drawn.
QString CMessages::MessageDateTextOfRow(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= m_listedMessages.size())
        return QString();
    const std::size_t begin = row == 0 ? 0 : m_listedDateEnds[static_cast<std::size_t>(row) - 1];
    const std::size_t end = m_listedDateEnds[static_cast<std::size_t>(row)];
    return DateText(m_listedMessages[static_cast<std::size_t>(row)],
                    std::string_view(m_listedDates).substr(begin, end - begin));
}

void CMessages::OnMessageListEnd(const WireMessage&) {
    FlushMessageRows();
    m_messageListLoading = false;
    UpdateUnreadCount();
    m_core.SetProgress(0, 1);
    m_core.ShowStatus(QStringLiteral("Ready"));
}

void CMessages::ClearMessageList() {
    m_pendingMessageRows.clear();
    m_listedMessages.clear();
    m_listedDates.clear();
    m_listedDateEnds.clear();
    if (m_page)
        m_page->ClearRows();
}

void CMessages::AddMessageRow(const std::string& row, std::int32_t number, std::string_view date) {
    if (!m_page)
        return;
    m_listedMessages.push_back(number);
    m_listedDates.append(date);
    m_listedDateEnds.push_back(m_listedDates.size());
    // A message without a date shows when it was first listed, whenever its
    // row is first drawn.
    if (!ParseWireDate(date) && !m_messageFirstSeen.contains(number))
        m_messageFirstSeen.emplace(number, QDateTime::currentMSecsSinceEpoch());
    m_pendingMessageRows.append(FromWire(row));
    // Rows that arrive without their list's end still show once the
    // received frames have been handled.
    if (m_pendingMessageRows.size() == 1)
        QTimer::singleShot(0, m_page, [this] { FlushMessageRows(); });
}

void CMessages::FlushMessageRows() {
    if (m_pendingMessageRows.isEmpty() || !m_page)
        return;
    m_page->AddRows(m_pendingMessageRows);
    m_pendingMessageRows.clear();
}

namespace {
// The message number at the start of a row, before its first tab.
std::optional<std::int32_t> RowNumber(const CMessagesPage* page, int row) {
    const std::optional<QString> text = page ? page->RowText(row) : std::nullopt;
    if (!text)
        return std::nullopt;
    return LenientInt(ToWire(text->section(QLatin1Char('\t'), 0, 0)));
}
} // namespace

void CMessages::ReadSelectedMessage(int row) {
    auto number = RowNumber(m_page, row);
    if (!number) {
        m_core.ShowWarning(QStringLiteral("You must choose a message."));
        return;
    }
    RequestMessage(*number);
}

void CMessages::DeleteSelectedMessage(int row) {
    auto number = RowNumber(m_page, row);
    if (!number) {
        m_core.ShowWarning(QStringLiteral("You must choose a message."));
        return;
    }
    // A deleted message cannot be brought back.
    if (!m_core.AskYesNo(QStringLiteral("Do you want to delete the selected message?")))
        return;
    DeleteMessage(*number);
}

void CMessages::RequestMessage(std::int32_t number) {
    m_core.SendFrame(OP_READ_MESSAGE, m_core.m_className + "\n" + std::to_string(number) + "\n");
}

void CMessages::DeleteMessage(std::int32_t number) {
    // The row stays until the server sends the next list.
    m_core.SendFrame(OP_DELETE_MESSAGE, m_core.m_className + "\n" + std::to_string(number) + "\n");
}
