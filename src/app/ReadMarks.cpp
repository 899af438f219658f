// Which stored messages have been read on this computer, kept in
// "read-messages.txt" in the settings folder (beside "qln.ini"): one line per
// message read, "<class-list server>\t<class>\t<user>\t<number>". The Messages
// tab counts the listed messages not read yet, and their rows are shown bold.
#include "app/MainDlg.h"
#include "messages/MessagesPage.h"
#include "net/WireText.h"
#include "session/CSession.h"

#include <QFont>
#include <QListWidget>
#include <fstream>

namespace {
constexpr const char* kReadMarksFile = "read-messages.txt";

std::string MarkPrefix(const CSession& s) {
    return s.m_classListServer + "\t" + s.m_className + "\t" + s.m_userName + "\t";
}

// Unread rows carry a bold font; read ones none (the list's own). Lists of
// thousands of messages come in one go, so the font is made once.
void ShowUnread(QListWidgetItem* item, bool unread) {
    static const QFont bold = [] {
        QFont f;
        f.setBold(true);
        return f;
    }();
    item->setData(Qt::FontRole, unread ? QVariant(bold) : QVariant());
}

bool IsShownUnread(const QListWidgetItem* item) {
    return item->data(Qt::FontRole).isValid();
}
} // namespace

void CSession::LoadReadMarks() {
    m_readMessages.clear();
    const std::string prefix = MarkPrefix(*this);
    std::ifstream in(kReadMarksFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            m_readMessages.insert(LenientInt(std::string_view(line).substr(prefix.size())));
}

void CSession::MarkMessageRead(std::int32_t number) {
    if (!m_readMessages.insert(number).second)
        return;
    std::ofstream out(kReadMarksFile, std::ios::binary | std::ios::app);
    out << MarkPrefix(*this) << number << '\n';
    if (!m_mainDlg)
        return;
    QListWidget* list = m_mainDlg->MessagesPage()->MessageList();
    for (int i = 0; i < list->count(); ++i)
        if (LenientInt(ToWire(list->item(i)->text().section(u'\t', 0, 0))) == number)
            ShowUnread(list->item(i), false);
    UpdateUnreadCount();
}

void CSession::MarkMessageRow(QListWidgetItem* item) {
    if (m_readMessages.empty()) {
        ShowUnread(item, true);
        return;
    }
    const std::int32_t number = LenientInt(ToWire(item->text().section(u'\t', 0, 0)));
    ShowUnread(item, !m_readMessages.contains(number));
}

void CSession::UpdateUnreadCount() {
    if (!m_mainDlg)
        return;
    QListWidget* list = m_mainDlg->MessagesPage()->MessageList();
    int unread = 0;
    for (int i = 0; i < list->count(); ++i)
        unread += IsShownUnread(list->item(i)) ? 1 : 0;
    m_mainDlg->SetUnreadMessages(unread);
}
