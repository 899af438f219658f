// Texts of stored messages (pure).
#include "messages/MessageFormat.h"

#include "net/WireProtocol.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

namespace {
// The fields of an entry as views into its text.
struct EntryFields {
    std::int32_t number = 0;
    // These point into the text that was parsed, so they are valid only as long as that text is.
    std::string_view recipients, sender, subject, date;
    std::int32_t counts[3] = {0, 0, 0};
    // Counts the fields that were really present, which tells an empty field from a missing one.
    int fieldCount = 0;
};

// Shared by ParseMessageEntry and MessageRowOfEntry, so both see an entry the same way. Reading
// stops at the first missing field, and the rest stay empty views.
EntryFields ReadEntryFields(std::string_view text) {
    FieldReader reader(text);
    std::string_view field[9];
    EntryFields e;
    for (auto& f : field) {
        auto next = reader.ReadField();
        if (!next)
            break;
        f = *next;
        ++e.fieldCount;
    }
    e.number = LenientInt(field[0]);
    e.recipients = field[1];
    e.sender = field[2];
    // The frame's own counts go in first. A complete suffix on the subject then replaces them:
    // "hello~1_0_2_" gives 1, 0, 2 and the subject "hello". With an incomplete suffix these values
    // stand and the subject keeps its "~".
    e.counts[0] = LenientInt(field[6]);
    e.counts[1] = LenientInt(field[7]);
    e.counts[2] = LenientInt(field[8]);
    e.subject = field[3];
    if (ParseSubjectCounts(field[3], e.counts))
        e.subject = e.subject.substr(0, SuffixTilde(field[3]));
    e.date = field[4];
    return e;
}

void AppendNumber(std::string& out, std::int32_t n) {
    // The longest value, "-2147483648", takes 11 characters, so the conversion cannot run out of
    // room and its error code needs no check.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// Replaces what `row` held. The views must not point into `row`, since it is cleared before they
// are read.
void RowOf(std::int32_t number, std::string_view recipients, std::string_view sender,
           std::string_view subject, const std::int32_t counts[3], std::string& row) {
    row.clear();
    row.reserve(recipients.size() + sender.size() + subject.size() + 48);
    AppendNumber(row, number);
    for (std::string_view s : {recipients, sender, subject}) {
        row += '\t';
        row += s;
    }
    for (int i = 0; i < 3; ++i) {
        row += '\t';
        AppendNumber(row, counts[i]);
    }
    // The cut comes off the end, so a long subject can cost the row its counts, but the number in
    // front survives. Read and Delete take the message number from there.
    if (row.size() > kMaxMessageRow)
        row.resize(kMaxMessageRow);
}
} // namespace

// Copies every view into a string, so the result may outlive `text`.
MessageEntry ParseMessageEntry(std::string_view text) {
    const EntryFields f = ReadEntryFields(text);
    MessageEntry e;
    e.number = f.number;
    e.recipients = f.recipients;
    e.sender = f.sender;
    e.subject = f.subject;
    std::copy(std::begin(f.counts), std::end(f.counts), e.counts);
    e.date = f.date;
    e.fieldCount = f.fieldCount;
    return e;
}

void MessageRowOfEntry(std::string_view text, std::string& row, std::int32_t& number,
                       std::string_view& date) {
    const EntryFields f = ReadEntryFields(text);
    number = f.number;
    date = f.date;
    RowOf(f.number, f.recipients, f.sender, f.subject, f.counts, row);
}

namespace {
// Reads 1 to `maxDigits` digits at `pos`.
std::optional<int> Digits(std::string_view s, std::size_t& pos, std::size_t maxDigits) {
    int n = 0;
    std::size_t start = pos;
    // Digits past the limit stay unread and make the caller's next step fail: in "123/1/2024" the
    // month reads as 12 and the "/" is then missing.
    while (pos < s.size() && pos - start < maxDigits && s[pos] >= '0' && s[pos] <= '9')
        n = n * 10 + (s[pos++] - '0');
    if (pos == start)
        return std::nullopt;
    return n;
}

// `pos` moves only on a match, so an optional part can be tried and the same position read again
// as something else.
bool Take(std::string_view s, std::size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

bool RealDay(int year, int month, int day) {
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table. February has 29 there, and the leap year
    // test below settles that day.
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1])
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day <= 28 || leap;
}
} // namespace

// Reads strictly from left to right with one cursor, and anything unexpected rejects the whole
// field. "3/5/2024 1:07 PM" gives month 3, day 5, hour 13, minute 7.
std::optional<WireDate> ParseWireDate(std::string_view s) {
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    WireDate d;
    std::size_t pos = 0;
    auto month = Digits(s, pos, 2);
    if (!month || !Take(s, pos, '/'))
        return std::nullopt;
    auto day = Digits(s, pos, 2);
    if (!day || !Take(s, pos, '/'))
        return std::nullopt;
    const std::size_t yearAt = pos;
    auto year = Digits(s, pos, 4);
    // The year needs exactly four digits, so "3/5/24" is no date.
    if (!year || pos - yearAt != 4 || !RealDay(*year, *month, *day))
        return std::nullopt;
    d.month = *month;
    d.day = *day;
    d.year = *year;
    // A bare date leaves `hour` at -1, which DateText tests to show no time.
    if (pos == s.size())
        return d;
    if (!Take(s, pos, ' '))
        return std::nullopt;
    auto hour = Digits(s, pos, 2);
    std::optional<int> minute;
    if (!hour || !Take(s, pos, ':') || !(minute = Digits(s, pos, 2)) || *minute > 59)
        return std::nullopt;
    int second = 0;
    if (Take(s, pos, ':')) {
        auto sec = Digits(s, pos, 2);
        if (!sec || *sec > 59)
            return std::nullopt;
        second = *sec;
    }
    int h = *hour;
    // Whatever follows the minutes or seconds must be exactly one of the four markers, blank
    // included.
    if (pos < s.size()) {
        const std::string_view rest = s.substr(pos);
        const bool pm = rest == " PM" || rest == " pm";
        if (!pm && rest != " AM" && rest != " am")
            return std::nullopt;
        if (h < 1 || h > 12)
            return std::nullopt;
        // The remainder turns 12 into 0 first, so 12 AM becomes 0, 12 PM becomes 12 and 1 PM
        // becomes 13.
        h = h % 12 + (pm ? 12 : 0);
    }
    if (h > 23)
        return std::nullopt;
    d.hour = h;
    d.minute = *minute;
    d.second = second;
    return d;
}

// The search starts at the second character, so a subject such as "~1_2_3_" is all text and has no
// suffix.
std::size_t SuffixTilde(std::string_view subject) {
    return subject.size() > 1 ? subject.find('~', 1) : std::string_view::npos;
}

bool ParseSubjectCounts(std::string_view subject, std::int32_t counts[3]) {
    std::size_t tilde = SuffixTilde(subject);
    if (tilde == std::string_view::npos)
        return false;
    // Collected aside, so a suffix that breaks off after one or two numbers leaves the caller's
    // counts alone.
    std::int32_t found[3];
    std::size_t pos = tilde + 1;
    for (auto& n : found) {
        std::size_t underscore = subject.find('_', pos);
        if (underscore == std::string_view::npos)
            return false;
        n = LenientInt(subject.substr(pos, underscore - pos));
        pos = underscore + 1;
    }
    for (int i = 0; i < 3; ++i)
        counts[i] = found[i];
    return true;
}

std::string FormatMessageRow(const MessageEntry& e) {
    std::string row;
    RowOf(e.number, e.recipients, e.sender, e.subject, e.counts, row);
    return row;
}

std::string JoinRecipients(const TextList& recipients) {
    std::string out;
    for (const std::string& entry : recipients) {
        std::string_view name = entry;
        if (std::size_t bracket = name.size() > 1 ? name.find('[', 1) : std::string_view::npos;
            bracket != std::string_view::npos)
            name = name.substr(0, bracket);
        // The search for "[" skips the first character, so only an empty entry ends up empty here;
        // "[x" stays whole and "ann[3]" becomes "ann".
        if (name.empty())
            continue;
        if (!out.empty())
            out += ',';
        out += name;
    }
    return out;
}

// An existing suffix is replaced, not added to: "a~1_0_0_" with 0, 2, 1 becomes "a~0_2_1_". The
// last "_" is required, as ParseSubjectCounts wants one after each number.
std::string SubjectWithSuffix(std::string_view subject, int whiteboards, int sounds, int files) {
    std::size_t tilde = SuffixTilde(subject);
    std::string out(tilde == std::string_view::npos ? subject : subject.substr(0, tilde));
    out += '~' + std::to_string(whiteboards) + '_' + std::to_string(sounds) + '_' +
           std::to_string(files) + '_';
    return out;
}

std::string OneLineField(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\n' || c == '\r' || c == '\0')
            c = ' ';
    return out;
}

std::optional<std::int32_t> ParseBoundedNumber(std::string_view text, std::int32_t max) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    // An empty or blank line is refused here; it does not count as 0.
    if (i == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        // The value never exceeds `max` before this step, so 64 bits hold the product however many
        // digits follow.
        value = value * 10 + (c - '0');
        if (value > max)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// A sound's store file "<n>.au.gsm" has its playback files "<n>.au" and
// "<n>.wav" beside it, so a name is taken when any file of its sound is.
static bool TakenWithSoundFiles(const std::string& name,
                                const std::function<bool(const std::string&)>& taken) {
    if (taken(name))
        return true;
    // Gives the name without `tail`, or nothing when the name ends differently or is nothing but
    // the tail.
    auto base = [&name](std::string_view tail) -> std::optional<std::string> {
        if (name.size() <= tail.size() ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            return std::nullopt;
        return name.substr(0, name.size() - tail.size());
    };
    if (auto sound = base(kSoundSuffix))
        return taken(*sound + ".au") || taken(*sound + ".wav");
    if (auto sound = base(".au"))
        return taken(*sound + std::string(kSoundSuffix));
    if (auto sound = base(".wav"))
        return taken(*sound + std::string(kSoundSuffix));
    return false;
}

std::string AttachmentStoreName(std::string_view fsName,
                                const std::function<bool(const std::string&)>& taken) {
    std::string name(fsName);
    for (char& c : name)
        if (c == '/' || c == '\0' || c == '\n' || c == '\r')
            c = '_';
    // Also true for an empty name. Names like "." and ".." would mean directories.
    if (name.find_first_not_of('.') == std::string::npos)
        name = "attachment";
    // Split into a base and its extensions, so a number goes before them and
    // a sound keeps its suffix.
    std::size_t dot = name.find('.', 1);
    // "hi.au.gsm" splits into "hi" and ".au.gsm". A leading dot does not count, so ".profile" is
    // all base.
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    // An overlong extension would leave no room for the base and a number. It is dropped, or
    // reduced to the sound suffix when the name ends in it.
    if (ext.size() > kMaxText / 2)
        ext = name.size() >= kSoundSuffix.size() &&
                      name.compare(name.size() - kSoundSuffix.size(), kSoundSuffix.size(),
                                   kSoundSuffix) == 0
                  ? std::string(kSoundSuffix)
                  : std::string();
    auto fit = [&](const std::string& mark) {
        std::string b = base;
        // This cannot wrap below zero: the extension is at most half of kMaxText and the mark at
        // most 12 bytes.
        std::size_t room = kMaxText - ext.size() - mark.size();
        if (b.size() > room) {
            b.resize(room);
            // Do not leave half of a UTF-8 sequence at the cut.
            while (!b.empty() && (static_cast<unsigned char>(b.back()) & 0xC0) == 0x80)
                b.pop_back();
            // With the continuation bytes gone, their lead byte goes too, so the base ends on a
            // whole character.
            if (!b.empty() && (static_cast<unsigned char>(b.back()) & 0x80))
                b.pop_back();
        }
        return b + mark + ext;
    };
    std::string candidate = fit(std::string());
    // Each try starts again from the base, so marks do not pile up: "hi(2).au.gsm" is followed by
    // "hi(3).au.gsm".
    for (int n = 2; TakenWithSoundFiles(candidate, taken) && n < std::numeric_limits<int>::max();
         ++n)
        candidate = fit("(" + std::to_string(n) + ")");
    return candidate;
}
