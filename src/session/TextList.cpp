// TextList operations.
#include "session/TextList.h"

#include <algorithm>

void TextList::PushFront(std::string_view text) {
    m_entries.emplace_front(text);
}

bool TextList::RemoveText(std::string_view text) {
    return RemoveFirstIf([text](const std::string& e) { return e == text; });
}

bool TextList::PopLast(std::string& out) {
    if (m_entries.empty())
        return false;
    out = std::move(m_entries.back());
    m_entries.pop_back();
    return true;
}

bool TextList::Contains(std::string_view text) const {
    return std::find(m_entries.begin(), m_entries.end(), text) != m_entries.end();
}
