#pragma once
// The client's list type: newest entry first, exact (byte for byte) removal,
// the oldest taken from the back. Entries are held as strings, so no entry is
// ever cut short or copied past a buffer.
#include <list>
#include <string>
#include <string_view>

class TextList {
public:
    using const_iterator = std::list<std::string>::const_iterator;

    // Adds the text as the first entry.
    void PushFront(std::string_view text);
    // Removes the first entry equal to the text; false when there is none.
    bool RemoveText(std::string_view text);
    // Removes the last (oldest) entry into `out`; false on an empty list.
    bool PopLast(std::string& out);
    void Clear() { m_entries.clear(); }
    void CopyFrom(const TextList& other) { m_entries = other.m_entries; }
    bool Contains(std::string_view text) const;

    bool Empty() const { return m_entries.empty(); }
    std::size_t Size() const { return m_entries.size(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

    // Removes the entries for which pred(text) holds; the walk goes on after
    // each removal. Returns how many were removed.
    template <typename Pred> std::size_t RemoveIf(Pred pred) {
        std::size_t before = m_entries.size();
        m_entries.remove_if(pred);
        return before - m_entries.size();
    }
    // Removes only the first entry for which pred(text) holds.
    template <typename Pred> bool RemoveFirstIf(Pred pred) {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (pred(*it)) {
                m_entries.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    std::list<std::string> m_entries;
};
