#pragma once
// Frame codec of the class-server protocol: one opcode byte, a text of
// newline-terminated fields, a NUL. Pure code: the client, the tests, the fake
// server and the benchmarks all use it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An inbound frame, opcode and NUL included, is at most this long.
inline constexpr std::size_t kMaxInboundFrame = 4096;
// Raw bodies move in chunks of this size.
inline constexpr std::size_t kBodyChunk = 2048;
// Fixed-size texts of the protocol hold 79 characters (80 with the NUL).
inline constexpr std::size_t kMaxText = 79;

// One frame: the opcode and its text (without the terminating NUL).
struct WireMessage {
    std::uint8_t opcode = 0;
    std::string text;
};

// Reads the fields of a frame's text front to back. The only separator is the
// newline; runs of newlines count as one, so an empty field cannot travel.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : m_text(text) {}
    // The next field, or nothing when no field is left.
    std::optional<std::string_view> ReadField();
    // The next field as a lenient decimal number; `fallback` when no field is left.
    std::int32_t ReadInt(std::int32_t fallback = 0);
    // The next field copied into `out`; false (and `out` untouched) when none is left.
    bool ReadField(std::string& out);

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Plain decimal conversion as the protocol uses it: leading white space, an
// optional sign, digits up to the first non-digit; no digits read as 0. Values
// outside 32 bits saturate at the nearest bound instead of overflowing.
std::int32_t LenientInt(std::string_view text);
// True when the text starts (after white space and sign) with at least one digit.
bool HasLeadingDigits(std::string_view text);

// The bytes of one outbound frame: opcode, text, NUL. A text cannot carry a
// NUL, so anything from an embedded NUL on is cut off rather than letting it
// end the frame early and put the stream out of step.
std::string EncodeFrame(std::uint8_t opcode, std::string_view text);

// Collects received bytes and hands out whole frames. Bytes are fed as they
// arrive; raw bodies take buffered bytes before anything new is received.
class FrameDecoder {
public:
    enum class Result {
        None,     // no whole frame buffered yet
        Frame,    // `out` holds the next frame
        Overflow, // kMaxInboundFrame bytes without a NUL were dropped
    };

    void Feed(const char* data, std::size_t n);
    // Room for up to n more bytes to be received straight into the buffer;
    // Commit(count) then takes the count actually written there.
    char* Reserve(std::size_t n);
    void Commit(std::size_t count);
    Result Next(WireMessage& out);
    // Moves up to n buffered bytes into dst (for raw bodies); returns the count.
    std::size_t TakeRaw(char* dst, std::size_t n);
    // Takes up to n buffered bytes without copying them: `data` points at
    // them until the decoder is next fed or reserved. Returns the count.
    std::size_t TakeRawView(std::size_t n, const char*& data);
    // Puts bytes taken earlier back in front of what is buffered (a held
    // frame's body, handed to its handler when the frame's turn comes).
    void PutBack(const char* data, std::size_t n);
    std::size_t Buffered() const { return m_end - m_start; }
    // True when a whole frame or an overflow can be taken without more input.
    bool Ready() const;
    void Clear();

private:
    void Compact();
    // Bytes [m_start, m_end) of m_buf are buffered; the vector only grows, so
    // receiving into it never clears memory first.
    std::vector<char> m_buf;
    std::size_t m_start = 0;
    std::size_t m_end = 0;
};
