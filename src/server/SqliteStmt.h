#pragma once
// One prepared SQLite statement, finalized with its scope: parameters bound
// by position, columns read as bytes (text and blobs alike) or numbers.
// Shared by the message store and the migration that reads it.
#include <cstdint>
#include <sqlite3.h>
#include <string>

class SqliteStmt {
public:
    SqliteStmt(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_s, nullptr) != SQLITE_OK)
            m_s = nullptr;
    }
    ~SqliteStmt() { sqlite3_finalize(m_s); }
    SqliteStmt(const SqliteStmt&) = delete;
    SqliteStmt& operator=(const SqliteStmt&) = delete;
    // False when the statement could not be prepared.
    explicit operator bool() const { return m_s != nullptr; }

    // Parameters 1, 2, ... in order: text or numbers.
    template <typename... A>
    void Bind(const A&... values) {
        int i = 0;
        (BindOne(++i, values), ...);
    }
    void Text(int i, const std::string& v) {
        sqlite3_bind_text(m_s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    }
    void Blob(int i, const std::string& v) {
        sqlite3_bind_blob(m_s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    }
    void Int(int i, std::int64_t v) { sqlite3_bind_int64(m_s, i, v); }

    int Step() { return sqlite3_step(m_s); }
    // The next row; false at the end, on an error, or when not prepared.
    bool Row() { return m_s && Step() == SQLITE_ROW; }
    std::string Col(int i) {
        const void* p = sqlite3_column_blob(m_s, i);
        return p ? std::string(static_cast<const char*>(p), std::size_t(sqlite3_column_bytes(m_s, i)))
                 : std::string();
    }
    std::int64_t ColInt(int i) { return sqlite3_column_int64(m_s, i); }

private:
    void BindOne(int i, const std::string& v) { Text(i, v); }
    void BindOne(int i, std::int64_t v) { Int(i, v); }
    void BindOne(int i, int v) { Int(i, v); }
    sqlite3_stmt* m_s = nullptr;
};
