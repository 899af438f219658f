// TextList operations.
#include "session/TextList.h"

#include <algorithm>

// Stores the entries in a linked list and, once indexing is on, maps each key to a deque of
// iterators into that list. This relies on std::list iterators staying valid until their own
// element is erased. Single insertions and removals patch the map, while copying rebuilds it,
// because iterators from another object's list would point into the wrong list.
TextList::TextList(const TextList& other) : m_entries(other.m_entries), m_indexed(other.m_indexed) {
    RebuildKeyIndex();
}

TextList& TextList::operator=(const TextList& other) {
    if (this != &other) {
        m_entries = other.m_entries;
        m_indexed = other.m_indexed;
        RebuildKeyIndex();
    }
    return *this;
}

void TextList::PushFront(std::string_view text) {
    m_entries.emplace_front(text);
    // Pushing "a\n1" and then "a\n2" leaves key "a" with the second entry in front, matching list
    // order.
    if (m_indexed)
        m_byKey[std::string(KeyOf(text))].push_front(m_entries.begin());
}

void TextList::Clear() {
    m_entries.clear();
    // m_indexed stays set, so later insertions are still indexed.
    m_byKey.clear();
}

// Unlike assignment, this keeps the target's own m_indexed setting.
void TextList::CopyFrom(const TextList& other) {
    m_entries = other.m_entries;
    RebuildKeyIndex();
}

bool TextList::RemoveText(std::string_view text) {
    return RemoveFirstIf([text](const std::string& e) { return e == text; });
}

bool TextList::PopLast(std::string& out) {
    if (m_entries.empty())
        return false;
    out = m_entries.back();
    Erase(std::prev(m_entries.end()));
    return true;
}

bool TextList::Contains(std::string_view text) const {
    return std::find(m_entries.begin(), m_entries.end(), text) != m_entries.end();
}

std::string_view TextList::KeyOf(std::string_view text) {
    // Without a newline, find gives npos and substr clamps it to the whole text; "\nb" has an
    // empty key.
    return text.substr(0, text.find('\n'));
}

void TextList::IndexByKey() {
    if (m_indexed)
        return;
    // Must be set first, since RebuildKeyIndex returns at once while it is false.
    m_indexed = true;
    RebuildKeyIndex();
}

void TextList::RebuildKeyIndex() {
    if (!m_indexed)
        return;
    m_byKey.clear();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        m_byKey[std::string(KeyOf(*it))].push_back(it);
}

void TextList::Erase(Entry it) {
    if (m_indexed) {
        auto found = m_byKey.find(std::string(KeyOf(*it)));
        if (found != m_byKey.end()) {
            auto& entries = found->second;
            // Removals by key take the first; other removals are near either end.
            auto at = std::find(entries.begin(), entries.end(), it);
            if (at != entries.end())
                entries.erase(at);
            // No empty deque may stay in the map: keyed lookups call front() without checking.
            if (entries.empty())
                m_byKey.erase(found);
        }
    }
    // Comes last, because the index lookup above still reads the entry through the iterator.
    m_entries.erase(it);
}

bool TextList::RemoveFirstWithKey(std::string_view key) {
    if (!m_indexed)
        return RemoveFirstIf([key](const std::string& e) { return KeyOf(e) == key; });
    auto found = m_byKey.find(std::string(key));
    if (found == m_byKey.end())
        return false;
    Entry it = found->second.front();
    found->second.pop_front();
    if (found->second.empty())
        m_byKey.erase(found);
    m_entries.erase(it);
    return true;
}

const std::string* TextList::FirstWithKey(std::string_view key) const {
    if (m_indexed) {
        auto found = m_byKey.find(std::string(key));
        return found == m_byKey.end() ? nullptr : &*found->second.front();
    }
    for (const std::string& e : m_entries)
        if (KeyOf(e) == key)
            return &e;
    return nullptr;
}

std::size_t TextList::RemoveAllWithKey(std::string_view key) {
    if (!m_indexed)
        return RemoveIf([key](const std::string& e) { return KeyOf(e) == key; });
    auto found = m_byKey.find(std::string(key));
    if (found == m_byKey.end())
        return 0;
    // Taken before the map erase destroys the deque.
    const std::size_t count = found->second.size();
    for (Entry it : found->second)
        m_entries.erase(it);
    m_byKey.erase(found);
    return count;
}
