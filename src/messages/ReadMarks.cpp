// Which stored messages have been read on this computer, kept in
// "read-messages.txt" in the settings folder (beside "qln.ini"): one line per
// message read, "<class-list server>\t<class>\t<user>\t<number>". The Messages
// tab counts the listed messages not read yet; the list's column drawing
// marks their rows (IsMessageUnread).
#include "messages/Messages.h"
#include "messages/MessagesPage.h"
#include "net/Opcodes.h"
#include "net/WireProtocol.h"
#include "net/WireText.h"
#include "session/SessionCore.h"

#include <fstream>

namespace {
constexpr const char* kReadMarksFile = "read-messages.txt";

std::string MarkPrefix(const CSessionCore& s) {
    return s.m_classListServer + "\t" + s.m_className + "\t" + s.m_userName + "\t";
}
} // namespace

void CMessages::LoadReadMarks() {
    m_readMessages.clear();
    const std::string prefix = MarkPrefix(m_core);
    std::ifstream in(kReadMarksFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            m_readMessages.insert(LenientInt(std::string_view(line).substr(prefix.size())));
}

void CMessages::MarkMessageRead(std::int32_t number) {
    if (!m_readMessages.insert(number).second)
        return;
    std::ofstream out(kReadMarksFile, std::ios::binary | std::ios::app);
    out << MarkPrefix(m_core) << number << '\n';
    if (!m_core.OwnerWindow())
        return;
    // The rows are drawn from the marks: repainting shows the change.
    if (m_page)
        m_page->RedrawRows();
    UpdateUnreadCount();
}

void CMessages::UpdateUnreadCount() {
    if (!m_core.OwnerWindow())
        return;
    int unread = 0;
    for (std::int32_t number : m_listedMessages)
        unread += IsMessageUnread(number) ? 1 : 0;
    m_links.showUnread(unread);
}
