#pragma once
// The client's list type: newest entry first, exact (byte for byte) removal,
// the oldest taken from the back. Entries are held as strings, so no entry is
// ever cut short or copied past a buffer.
#include <deque>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

class TextList {
public:
    using const_iterator = std::list<std::string>::const_iterator;

    TextList() = default;
    // A copy has its own key index (the index holds positions in its list).
    TextList(const TextList& other);
    TextList& operator=(const TextList& other);
    TextList(TextList&&) = default;
    TextList& operator=(TextList&&) = default;

    // Adds the text as the first entry.
    void PushFront(std::string_view text);
    // Removes the first entry equal to the text; false when there is none.
    bool RemoveText(std::string_view text);
    // Removes the last (oldest) entry into `out`; false on an empty list.
    bool PopLast(std::string& out);
    void Clear();
    void CopyFrom(const TextList& other);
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
        RebuildKeyIndex();
        return before - m_entries.size();
    }
    // Removes only the first entry for which pred(text) holds.
    template <typename Pred> bool RemoveFirstIf(Pred pred) {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (pred(*it)) {
                Erase(it);
                return true;
            }
        }
        return false;
    }

    // Lists of "key\n..." entries (the key is the text before the first
    // newline) that are searched by key can index their entries by it, so
    // that removal by key costs the same however long the list is. Once
    // enabled, every operation keeps the index.
    void IndexByKey();
    // The key of an entry: its text up to the first newline (all of it without one).
    static std::string_view KeyOf(std::string_view text);
    // Removes the first entry with the key; false when there is none.
    bool RemoveFirstWithKey(std::string_view key);
    // The first entry with the key, or nullptr.
    const std::string* FirstWithKey(std::string_view key) const;
    // Removes every entry with the key; returns how many.
    std::size_t RemoveAllWithKey(std::string_view key);

private:
    using Entry = std::list<std::string>::iterator;
    void Erase(Entry it);
    void RebuildKeyIndex();

    std::list<std::string> m_entries;
    bool m_indexed = false;
    // Each key's entries in list order (first = nearest the head).
    std::unordered_map<std::string, std::deque<Entry>> m_byKey;
};
