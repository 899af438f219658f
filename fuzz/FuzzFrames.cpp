// The frame decoder fed in pieces of every size the input chooses, each frame's
// fields read as text and as lenient numbers, and raw bodies taken between frames.
#include "net/WireProtocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the piece size and whether raw bytes are taken.
    const std::size_t piece = 1 + data[0] % 64;
    const bool takeRaw = data[0] & 0x80;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t n = size - 1;
    FrameDecoder decoder;
    for (std::size_t at = 0; at < n; at += piece) {
        const std::size_t count = std::min(piece, n - at);
        if (at % 2 == 0) {
            decoder.Feed(bytes + at, count);
        } else {
            char* room = decoder.Reserve(count);
            std::copy_n(bytes + at, count, room);
            decoder.Commit(count);
        }
        WireMessage frame;
        for (;;) {
            const FrameDecoder::Result r = decoder.Next(frame);
            if (r == FrameDecoder::Result::None)
                break;
            if (r == FrameDecoder::Result::Overflow)
                continue;
            if (frame.text.size() > kMaxInboundFrame)
                std::abort();
            FieldReader fields(frame.text);
            FieldReader numbers(frame.text);
            while (auto field = fields.ReadField()) {
                if (field->empty() || field->find('\n') != std::string_view::npos)
                    std::abort(); // runs of newlines are skipped: no empty field
                (void)LenientInt(*field);
                (void)HasLeadingDigits(*field);
                (void)numbers.ReadInt(-1);
            }
            if (takeRaw && frame.opcode % 3 == 0) {
                char raw[97];
                const std::size_t buffered = decoder.Buffered();
                const std::size_t got = decoder.TakeRaw(raw, sizeof raw);
                if (got > sizeof raw || got > buffered)
                    std::abort();
            }
        }
    }
    const std::string text(bytes, n);
    (void)LenientInt(text);
    const std::string encoded = EncodeFrame(data[0], text);
    if (encoded.empty() || encoded.back() != '\0')
        std::abort();
    return 0;
}
