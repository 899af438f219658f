// Frame codec: field reading, lenient numbers, frame encoding and decoding.
#include "net/WireProtocol.h"

#include <cctype>
#include <cstring>
#include <limits>

// Skips newlines before it looks for a field, so "\n\nab\ncd" yields "ab" and then "cd". The view
// points into the text given to the constructor and must not outlive it.
std::optional<std::string_view> FieldReader::ReadField() {
    while (m_pos < m_text.size() && m_text[m_pos] == '\n')
        ++m_pos;
    if (m_pos >= m_text.size())
        return std::nullopt;
    std::size_t end = m_text.find('\n', m_pos);
    if (end == std::string_view::npos)
        end = m_text.size();
    std::string_view field = m_text.substr(m_pos, end - m_pos);
    // Steps over the newline that ended the field. A last field without one leaves m_pos at the
    // end, so the next call returns nothing.
    m_pos = end < m_text.size() ? end + 1 : end;
    return field;
}

bool FieldReader::ReadField(std::string& out) {
    auto f = ReadField();
    if (!f)
        return false;
    out.assign(f->data(), f->size());
    return true;
}

// The fallback stands in for a missing field, not for a bad one: a field without digits reads as
// 0.
std::int32_t FieldReader::ReadInt(std::int32_t fallback) {
    auto f = ReadField();
    return f ? LenientInt(*f) : fallback;
}

namespace {
// Returns the index of the first character after the white space and at most one sign. The casts
// matter because isspace is undefined for negative char values, which bytes from 0x80 up are where
// char is signed.
std::size_t SkipSpaceAndSign(std::string_view text, bool& negative) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return i;
}
} // namespace

std::int32_t LenientInt(std::string_view text) {
    bool negative = false;
    std::size_t i = SkipSpaceAndSign(text, negative);
    // Accumulate as a negative number so INT32_MIN is reachable; saturate.
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is 2147483648, one above the largest int32, because that is the magnitude of
        // INT32_MIN: "-2147483648" stays exact, while the same digits without the sign end as
        // 2147483647. Capping at each digit also keeps the multiplication far inside 64 bits.
        if (value > hi + 1)
            value = hi + 1; // keep going over the digits without growing further
    }
    if (negative)
        return static_cast<std::int32_t>(-value < lo ? lo : -value);
    return static_cast<std::int32_t>(value > hi ? hi : value);
}

bool HasLeadingDigits(std::string_view text) {
    bool negative = false;
    std::size_t i = SkipSpaceAndSign(text, negative);
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
}

std::string EncodeFrame(std::uint8_t opcode, std::string_view text) {
    std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        text = text.substr(0, nul);
    std::string bytes;
    bytes.reserve(text.size() + 2);
    bytes.push_back(static_cast<char>(opcode));
    bytes.append(text);
    bytes.push_back('\0');
    return bytes;
}

void FrameDecoder::Feed(const char* data, std::size_t n) {
    if (n == 0)
        return;
    std::memcpy(Reserve(n), data, n);
    Commit(n);
}

// Compacting or resizing can move the buffered bytes, so pointers from TakeRawView or an earlier
// Reserve end here. Nothing counts as buffered until Commit moves m_end.
char* FrameDecoder::Reserve(std::size_t n) {
    Compact();
    if (m_buf.size() < m_end + n)
        m_buf.resize(m_end + n);
    return m_buf.data() + m_end;
}

void FrameDecoder::Commit(std::size_t count) {
    m_end += count;
}

// Makes the same tests as Next without taking anything; the two must change together.
bool FrameDecoder::Ready() const {
    std::size_t avail = Buffered();
    if (avail == 0)
        return false;
    std::size_t scan = avail < kMaxInboundFrame ? avail : kMaxInboundFrame;
    return std::memchr(m_buf.data() + m_start, 0, scan) != nullptr || avail >= kMaxInboundFrame;
}

FrameDecoder::Result FrameDecoder::Next(WireMessage& out) {
    std::size_t avail = Buffered();
    if (avail == 0)
        return Result::None;
    // A NUL at offset 4095 still completes a frame; with none in the first 4096 bytes, Next
    // reports an overflow.
    std::size_t scan = avail < kMaxInboundFrame ? avail : kMaxInboundFrame;
    const char* begin = m_buf.data() + m_start;
    const char* nul = static_cast<const char*>(std::memchr(begin, 0, scan));
    if (!nul) {
        if (avail < kMaxInboundFrame)
            return Result::None;
        m_start += kMaxInboundFrame; // dropped; the next byte opens a new frame
        return Result::Overflow;
    }
    std::size_t len = static_cast<std::size_t>(nul - begin);
    // A NUL in the opcode position is a frame of its own: opcode 0, no text.
    out.opcode = len > 0 ? static_cast<std::uint8_t>(begin[0]) : 0;
    out.text.assign(len > 1 ? begin + 1 : begin, len > 1 ? len - 1 : 0);
    // For the bytes 5, 'h', 'i', NUL, len is 3: the text gets 2 bytes and m_start moves on by 4.
    m_start += len + 1;
    return Result::Frame;
}

std::size_t FrameDecoder::TakeRaw(char* dst, std::size_t n) {
    std::size_t take = Buffered() < n ? Buffered() : n;
    if (take == 0)
        return 0;
    std::memcpy(dst, m_buf.data() + m_start, take);
    m_start += take;
    return take;
}

std::size_t FrameDecoder::TakeRawView(std::size_t n, const char*& data) {
    std::size_t take = Buffered() < n ? Buffered() : n;
    data = m_buf.data() + m_start;
    m_start += take;
    return take;
}

// Reuses the room of consumed bytes when it is large enough: with m_start 10, putting back 4 bytes
// moves it to 6. With m_start 2 and 5 bytes buffered, 4 bytes need a new vector of 9. `data` must
// not point into m_buf, whose old storage is released in that case.
void FrameDecoder::PutBack(const char* data, std::size_t n) {
    if (n <= m_start) {
        m_start -= n;
    } else {
        std::vector<char> joined(n + Buffered());
        std::memcpy(joined.data() + n, m_buf.data() + m_start, Buffered());
        // Read before the move below, which empties `joined`.
        m_end = joined.size();
        m_start = 0;
        m_buf = std::move(joined);
    }
    std::memcpy(m_buf.data() + m_start, data, n);
}

void FrameDecoder::Clear() {
    m_start = m_end = 0;
}

// Moves the rest to the front only when over 64 KiB is consumed and that is more than half, so a
// move copies fewer bytes than were consumed. With m_start 70000 and m_end 100000 it copies 30000;
// with m_end 200000 it waits.
void FrameDecoder::Compact() {
    if (m_start == m_end) {
        m_start = m_end = 0;
    } else if (m_start > 65536 && m_start * 2 > m_end) {
        std::memmove(m_buf.data(), m_buf.data() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
}
