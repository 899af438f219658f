// Chat lines and the chat log. A line travels as OP_CHAT_TEXT "<name>\n<text>\n";
// fields are newline-separated and an inbound frame holds at most 4096
// bytes, so the sender cuts what it types into pieces that every receiver
// can take, and shows itself exactly those pieces.
#include "app/MainDlg.h"
#include "app/WireCheck.h"
#include "collab/ChatLog.h"
#include "collab/ChatPage.h"
#include "net/WireText.h"
#include "session/CSession.h"
#include "store/TempStore.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>

namespace {
// The opcode, the two field terminators and the NUL come on top of the name
// and the text.
constexpr std::size_t kChatFrameOverhead = 4;

// The lines of a text: a line break of any kind ends one. A break at the very
// end does not start another, empty line; an empty text is one empty line.
QStringList SplitLines(const QString& text) {
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\r\n\u2028\u2029]"));
    QStringList lines = text.split(breaks);
    if (lines.size() > 1 && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}
} // namespace

bool CSession::CheckSendable(const QString& text, const QString& what) {
    const QString bad = UnsendableCharacters(text);
    if (bad.isEmpty())
        return true;
    // Never changed silently into "?": the user decides what to write instead.
    ShowWarning(QStringLiteral("%1 contains characters that cannot be sent: %2.\n\n%3")
                    .arg(what, ListUnsendable(bad), kWhyUnsendable));
    return false;
}

bool CSession::SendChatLine(const QString& text) {
    // Line breaks of any kind only split the text into lines.
    const QStringList lines = SplitLines(text);
    if (!CheckSendable(lines.join(u'\n'), QStringLiteral("The line")))
        return false;
    const std::size_t room = kMaxInboundFrame > m_userName.size() + kChatFrameOverhead + 1
                                 ? kMaxInboundFrame - m_userName.size() - kChatFrameOverhead
                                 : 1;
    const QString self = FromWire(m_userName);
    for (const QString& line : lines) {
        std::string bytes = ToWire(line);
        // A NUL would end the frame early and put the stream out of step.
        std::replace(bytes.begin(), bytes.end(), '\0', '?');
        std::size_t pos = 0;
        do {
            const std::string piece = bytes.substr(pos, room);
            pos += piece.size();
            SendFrame(OP_CHAT_TEXT, m_userName + "\n" + piece + "\n");
            AppendChatLine(self, FromWire(piece));
        } while (pos < bytes.size());
    }
    return true;
}

void CSession::OnChatText(const WireMessage& frame) {
    FieldReader fields(frame.text);
    std::string name;
    std::string text;
    fields.ReadField(name);
    fields.ReadField(text); // a missing text shows as an empty one
    AppendChatLine(FromWire(name), FromWire(text));
    AlertArrival(Arrival::ChatLine, FromWire(name), FromWire(text));
}

void CSession::AppendChatLine(const QString& name, const QString& text) {
    if (CChatPage* page = ChatPageOf(m_mainDlg))
        page->AppendChatLine(name, text, QTime::currentTime());
}

void CSession::SaveChat() {
    SaveChatText(std::nullopt);
}

bool CSession::SaveChatText(const std::optional<QString>& taken) {
    const QString proposed =
        ChatLogName(QString::fromStdString(m_titleUserName), QDate::currentDate());
    std::optional<QString> path =
        ChooseSaveFile(proposed, QStringLiteral("Text Files (*.txt);;All Files (*)"));
    // The plain chat lines; the times only when the user asked for them.
    const CChatPage* page = ChatPageOf(m_mainDlg);
    const QString text = taken ? *taken : (page ? page->SavedChat(SaveChatWithTimes()) : QString());
    if (!path || text.isEmpty())
        return true;
    // The log is a plain text file for this system's editors: UTF-8.
    const QByteArray bytes = text.toUtf8();
    int error = 0;
    if (WriteWholeFile(path->toStdString(), bytes.constData(),
                       static_cast<std::size_t>(bytes.size()), &error))
        return true;
    ShowWarning(QStringLiteral("The chat could not be saved to the file you selected.") +
                SaveFailureReason(error));
    return false;
}
