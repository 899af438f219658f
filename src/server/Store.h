#pragma once
// Stored messages in SQLite; attachment bytes in files under the data
// directory, named by their row number, never by a sender's file name.
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

struct StoredAttachment {
    std::int64_t id = 0;
    int kind = 3;
    std::string name; // the store name the reader's client files it under
    std::int64_t size = 0;
    std::string path; // file under the data directory
};

struct StoredMessage {
    std::int64_t id = 0;
    std::string className, sender, recipients, subject, date;
    std::string body;                          // as received: its length line counted these bytes
    std::vector<StoredAttachment> attachments; // whiteboards, sounds, files
};

// An attachment received into a part file, not yet committed.
struct IncomingAttachment {
    int kind = 3;
    std::string name;
    std::int64_t size = 0;
    std::string partPath;
};

class MessageStore {
public:
    ~MessageStore();
    // Opens (creating) "messages.db" and the folders under dataDir; removes
    // part files and attachment files that no committed row names.
    bool Open(const std::string& dataDir, std::string& error);
    const std::string& IncomingDir() const { return m_incoming; }
    // Commits one message for its recipients; renames the part files into
    // place. Returns the message number, or 0 on failure (nothing kept).
    std::int64_t Add(const StoredMessage& msg, const std::vector<std::string>& recipients,
                     std::vector<IncomingAttachment>& parts);
    // Messages whose recipients include `user` in the class, without bodies:
    // at most `limit` of them after message number `after`, in number order
    // (a list is sent a piece at a time, as the member reads it).
    std::vector<StoredMessage> List(const std::string& cls, const std::string& user,
                                    std::int64_t after = 0, int limit = -1);
    // How many messages the user's list holds.
    std::int64_t Count(const std::string& cls, const std::string& user);
    // One message with body and attachments, only for one of its recipients.
    bool Read(const std::string& cls, const std::string& user, std::int64_t id, StoredMessage& out);
    // Takes the message out of the user's list; the last recipient's delete
    // removes it with its attachment files.
    bool Remove(const std::string& cls, const std::string& user, std::int64_t id);
    // Messages sent by `sender` that are still stored, and their bytes
    // (bodies and attachments).
    void SenderUsage(const std::string& sender, std::int64_t& messages, std::int64_t& bytes);

private:
    bool Exec(const char* sql);
    // Ends a failed transaction, unless SQLite has already rolled it back
    // itself (a full disk, an I/O error).
    void Rollback();
    sqlite3* m_db = nullptr;
    std::string m_dir, m_incoming, m_attachments;
};
