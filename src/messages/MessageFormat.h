#pragma once
// Texts of stored messages: list entries, the attachment-count suffix of a
// subject, the rows of the Messages tab, the frame of a message being sent,
// and the store names given to downloaded attachments. Pure code on wire
// bytes (Windows-1252) and file-system names.
#include "session/TextList.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// A row of the Messages tab holds at most this many characters.
inline constexpr std::size_t kMaxMessageRow = 255;
// Bounds on what a read reply may announce; past them the reply is abandoned.
inline constexpr std::int32_t kMaxMessageBody = 1 << 20;
inline constexpr std::int32_t kMaxAttachmentCount = 1000;
// Send takes at most this many selected recipients.
inline constexpr int kMaxRecipients = 100;
// Compose limits, in characters.
inline constexpr int kMaxSubject = 78;
inline constexpr int kMaxBody = 4094;
// The read window's texts as Reply takes them, leaving room for "re: " and
// the "Original Message" line.
inline constexpr int kMaxReplySubject = 74;
inline constexpr int kMaxReplyBody = 4062;
inline constexpr int kMaxReplyName = 78;

// A sound attachment's store file is its name followed by this suffix.
inline constexpr std::string_view kSoundSuffix = ".au.gsm";

// The nine fields of OP_MESSAGE_ENTRY and of the frame that opens the reply
// to OP_READ_MESSAGE. Missing fields are left empty (numbers read as 0).
struct MessageEntry {
    std::int32_t number = 0;
    std::string recipients;
    std::string sender;
    std::string subject;                // cut before its attachment-count suffix
    std::int32_t counts[3] = {0, 0, 0}; // whiteboards, sounds, files
    std::string date;                   // field 5: the sender's date, when the server passes it on
    int fieldCount = 0;                 // how many fields the text held
};
MessageEntry ParseMessageEntry(std::string_view text);
// The list row of an OP_MESSAGE_ENTRY text (as FormatMessageRow of
// ParseMessageEntry), written into `row` straight from the frame's text: a
// list holds thousands of entries, and one buffer serves them all. `number`
// gets the message's number, `date` its date field (a view into `text`).
void MessageRowOfEntry(std::string_view text, std::string& row, std::int32_t& number,
                       std::string_view& date);

// A message's date as a sending client writes it: "M/D/YYYY", which other
// clients may follow with a time "H:MM" (":SS", " AM" or " PM" allowed).
struct WireDate {
    int month = 0, day = 0, year = 0;
    int hour = -1, minute = -1, second = 0; // hour -1: no time given
};
// Nothing when the field is not such a date (or names no real day).
std::optional<WireDate> ParseWireDate(std::string_view field);

// The position of the first "~" that follows some other character, or npos.
std::size_t SuffixTilde(std::string_view subject);
// "subject~W_S_F_": the three counts after the suffix's "~". False (and
// `counts` untouched) unless all three numbers, each ended by "_", are there.
bool ParseSubjectCounts(std::string_view subject, std::int32_t counts[3]);

// "%d\t%s\t%s\t%s\t%d\t%d\t%d", cut to kMaxMessageRow characters.
std::string FormatMessageRow(const MessageEntry& entry);

// The recipients field: each entry up to its first "[" that follows some
// other character, joined by "," in list order; empty parts are skipped.
std::string JoinRecipients(const TextList& recipients);
// The subject cut at its suffix "~" and followed by "~W_S_F_".
std::string SubjectWithSuffix(std::string_view subject, int whiteboards, int sounds, int files);
// A text that becomes one field of a frame: newlines, carriage returns and
// NULs become blanks, so they cannot end the field or the frame early.
std::string OneLineField(std::string_view text);

// A strict count or size line: optional leading blanks, digits, nothing
// else; the value must lie in 0..max. Nothing for anything else.
std::optional<std::int32_t> ParseBoundedNumber(std::string_view text, std::int32_t max);

// The store name for an attachment that arrived as `wireName` (its
// file-system form `fsName`): path separators, line ends and NULs become "_", an empty
// or dot-only name becomes "attachment", a name past 79 bytes is cut (the
// sound suffix kept), and while `taken` says a name is in use a number is
// put before its first extension: "notes(2).txt", "hi(2).au.gsm". A sound's
// store file and its playback files (".au.gsm", ".au", ".wav" of one name)
// count as one: while one of them is taken, so are the others.
std::string AttachmentStoreName(std::string_view fsName,
                                const std::function<bool(const std::string&)>& taken);

// What Send hands to SendComposedMessage: wire bytes for the texts, store
// names (file-system form) for the attachments; both lists newest first.
struct MessageDraft {
    TextList recipients;
    std::string subject;
    std::string date;
    std::string body;
    int whiteboards = 0;
    int sounds = 0;
    int files = 0;
    TextList attachments;
    // Attachments of a reply: store name (sounds without ".au.gsm") -> the
    // name it arrived with (wire bytes), which it is sent under again.
    std::map<std::string, std::string> arrivedNames;
};

// One attachment taken off a read reply.
struct ReceivedAttachment {
    int kind = 0;          // AttachmentKind
    std::string shown;     // the name it arrived with (wire bytes; sounds without ".au.gsm")
    std::string storeName; // its store file (sounds: without ".au.gsm")
};
