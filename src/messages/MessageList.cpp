// The Messages tab's list: the server's list frames, and Read and Delete of
// the selected row.
#include "app/MainDlg.h"
#include "messages/MessageFormat.h"
#include "messages/MessagesPage.h"
#include "net/WireText.h"
#include "session/CSession.h"

#include <QDateTime>
#include <QLocale>
#include <QTimer>
#include <algorithm>

void CSession::OnMessageList(const WireMessage& frame) {
    const std::int32_t announced = std::max<std::int32_t>(0, LenientInt(frame.text));
    SetStatus(QStringLiteral("Loading messages"));
    SetProgressRange(0, announced);
    ClearMessageList();
    // Room for the announced rows, within reason: the count is the server's word.
    constexpr std::int32_t kReserveAtMost = 1 << 16;
    m_pendingMessageRows.reserve(std::min(announced, kReserveAtMost));
    m_listedMessages.reserve(static_cast<std::size_t>(std::min(announced, kReserveAtMost)));
    LoadReadMarks();
    m_messageListLoading = true;
}

void CSession::OnMessageEntry(const WireMessage& frame) {
    std::int32_t number = 0;
    std::string_view date;
    MessageRowOfEntry(frame.text, m_messageRowBuffer, number, date);
    AddMessageRow(m_messageRowBuffer, number, date);
    StepProgress();
    if (!m_messageListLoading) // the server adds a new message as its one entry
        UpdateUnreadCount();
}

// The sender's date, with its time when one came. An entry without a date
// shows when this client first listed the message, and says so.
QString CSession::DateText(std::int32_t number, std::string_view field) {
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

QString CSession::MessageDateText(const MessageEntry& entry) {
    return DateText(entry.number, entry.date);
}

// Formatting a date costs more than listing its row, so it is done as the
// row is drawn.
QString CSession::MessageDateTextOfRow(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= m_listedMessages.size())
        return QString();
    const std::size_t begin = row == 0 ? 0 : m_listedDateEnds[static_cast<std::size_t>(row) - 1];
    const std::size_t end = m_listedDateEnds[static_cast<std::size_t>(row)];
    return DateText(m_listedMessages[static_cast<std::size_t>(row)],
                    std::string_view(m_listedDates).substr(begin, end - begin));
}

void CSession::OnMessageListEnd(const WireMessage&) {
    FlushMessageRows();
    m_messageListLoading = false;
    UpdateUnreadCount();
    SetProgressRange(0, 1);
    SetStatus(QStringLiteral("Ready"));
}

void CSession::ClearMessageList() {
    m_pendingMessageRows.clear();
    m_listedMessages.clear();
    m_listedDates.clear();
    m_listedDateEnds.clear();
    if (CMessagesPage* page = MessagesPage())
        page->ClearRows();
}

void CSession::AddMessageRow(const std::string& row, std::int32_t number, std::string_view date) {
    if (!m_mainDlg)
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
        QTimer::singleShot(0, m_mainDlg, [this] { FlushMessageRows(); });
}

void CSession::FlushMessageRows() {
    CMessagesPage* page = MessagesPage();
    if (m_pendingMessageRows.isEmpty() || !page)
        return;
    page->AddRows(m_pendingMessageRows);
    m_pendingMessageRows.clear();
}

CMessagesPage* CSession::MessagesPage() const {
    return m_mainDlg ? m_mainDlg->MessagesPage() : nullptr;
}

void CSession::ConnectMessagesPage(CMessagesPage* page) {
    if (!page)
        return;
    page->SetRowDetails([this](int row) { return MessageDateTextOfRow(row); },
                        [this](std::int32_t number) { return IsMessageUnread(number); });
    QObject::connect(page, &CMessagesPage::readRequested, page,
                     [this](int row) { ReadSelectedMessage(row); });
    QObject::connect(page, &CMessagesPage::createRequested, page, [this] { BeginCompose(); });
    QObject::connect(page, &CMessagesPage::deleteRequested, page,
                     [this](int row) { DeleteSelectedMessage(row); });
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

void CSession::ReadSelectedMessage(int row) {
    auto number = RowNumber(MessagesPage(), row);
    if (!number) {
        ShowWarning(QStringLiteral("You must choose a message."));
        return;
    }
    RequestMessage(*number);
}

void CSession::DeleteSelectedMessage(int row) {
    auto number = RowNumber(MessagesPage(), row);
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
