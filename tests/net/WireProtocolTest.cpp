// Frame codec: field reading, lenient numbers, encoding, decoding at every
// split, the size limit, and the opcode catalogue.
#include "net/WireProtocol.h"
#include "net/Opcodes.h"
#include "net/WireText.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {
// Loops until ReadField gives an empty optional, so it relies on the reader reporting its end.
// Fields are copied into strings, which lets the result outlive the reader.
std::vector<std::string> Fields(std::string_view text) {
    FieldReader r(text);
    std::vector<std::string> out;
    while (auto f = r.ReadField())
        out.emplace_back(*f);
    return out;
}

// Drains the decoder until Next answers None, which means more input is needed. A caller that
// gives no counter gets oversized frames skipped silently, so a test about the size limit must
// pass one.
std::vector<WireMessage> DecodeAll(FrameDecoder& d, int* overflows = nullptr) {
    std::vector<WireMessage> out;
    WireMessage m;
    for (;;) {
        auto r = d.Next(m);
        if (r == FrameDecoder::Result::None)
            return out;
        // A result that is neither None nor Frame counts as an overflow. The loop goes on after
        // it, because complete frames may follow the dropped bytes.
        if (r == FrameDecoder::Result::Frame)
            out.push_back(m);
        else if (overflows)
            ++*overflows;
    }
}
} // namespace

TEST(FieldReader, SkipsRunsOfNewlinesAndReportsTheEnd) {
    struct Case {
        std::string text;
        std::vector<std::string> fields;
    } cases[] = {
        {"a\n\nb\n", {"a", "b"}},
        {"\n\none\ntwo\nthree", {"one", "two", "three"}},
        {"", {}},
        {"\n\n\n", {}},
        {"only", {"only"}},
        {" x \n", {" x "}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fields(c.text), c.fields) << c.text;

    // ReadInt and ReadField share one position: the number takes "5", and the text read that
    // follows skips both newlines to reach "name".
    FieldReader r("5\n\nname\n");
    EXPECT_EQ(r.ReadInt(), 5);
    std::string name = "unchanged";
    EXPECT_TRUE(r.ReadField(name));
    EXPECT_EQ(name, "name");
    // A failed read must leave its argument alone, so a caller can preset a default. Here the name
    // from the read before it survives.
    EXPECT_FALSE(r.ReadField(name));
    EXPECT_EQ(name, "name");
    EXPECT_EQ(r.ReadInt(-7), -7) << "a missing number gives the fallback";
}

TEST(LenientInt, ReadsLikeAPlainDecimalConversionWithoutOverflow) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    // The digits flag separates a real zero from no number: "0" and "abc" both convert to 0, but
    // only "0" has leading digits. A sign must touch its digit, so "- 8" counts as no number, and
    // 2147483648, one above the maximum, is held at 2147483647.
    struct Case {
        const char* text;
        std::int32_t value;
        bool digits;
    } cases[] = {
        {"7", 7, true},
        {"x7", 0, false},
        {" 42", 42, true},
        {"12abc", 12, true},
        {"abc", 0, false},
        {"", 0, false},
        {"-5", -5, true},
        {"+3", 3, true},
        {"\t\n 8", 8, true},
        {"- 8", 0, false},
        {"2147483647", kMax, true},
        {"2147483648", kMax, true},
        {"99999999999999999999", kMax, true},
        {"-2147483648", kMin, true},
        {"-99999999999", kMin, true},
        {"0", 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LenientInt(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(HasLeadingDigits(c.text), c.digits) << '"' << c.text << '"';
    }
}

// A frame is one opcode byte, the text and a closing NUL. Expected strings that contain a NUL are
// built with an explicit length, since a plain literal would stop at it. The ping literal is split
// after \xC9 because the a and b that follow are hex digits and would join the escape.
TEST(EncodeFrame, OpcodeTextAndNul) {
    EXPECT_EQ(EncodeFrame(OP_CLASS_LIST, ""), std::string("\x01\x00", 2));
    // 0x65 is 101, the chat opcode. One opcode byte, ten bytes of text and the NUL make 12.
    EXPECT_EQ(EncodeFrame(OP_CHAT_TEXT, "pat\nhello\n"), std::string("\x65pat\nhello\n\0", 12));
    // An embedded NUL would end the frame early: the text is cut there.
    EXPECT_EQ(EncodeFrame(OP_PING, std::string("ab\0cd", 5)), std::string("\xC9"
                                                                          "ab\0",
                                                                          4));
}

TEST(FrameDecoder, SameFramesWhateverTheSplit) {
    // The frames take 6, 2, 15, 1 and 4 bytes, 28 in all. The single NUL is complete by itself: if
    // it needed a terminator of its own, it would swallow the file frame and only four frames
    // would come out.
    std::string stream = EncodeFrame(OP_PING, "pat\n") + EncodeFrame(OP_CLASS_LIST, "") +
                         EncodeFrame(OP_CHAT_TEXT, "kim\nhi there\n") + std::string("\0", 1) +
                         EncodeFrame(OP_FILE, "3\n");
    // Decoding the stream in one piece gives the reference that the split runs are compared with.
    FrameDecoder whole;
    whole.Feed(stream.data(), stream.size());
    auto expected = DecodeAll(whole);
    ASSERT_EQ(expected.size(), 5u);
    EXPECT_EQ(expected[3].opcode, 0) << "a NUL in the opcode position is a frame of opcode 0";
    EXPECT_EQ(expected[2].text, "kim\nhi there\n");

    // Cuts the stream into [0,a), [a,b) and [b,end). The first cut visits every position, and the
    // second starts at the first and moves in steps of 3, so empty pieces are fed as well, for
    // example when both cuts are 0.
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        for (std::size_t b = a; b <= stream.size(); b += 3) {
            FrameDecoder d;
            std::vector<WireMessage> got;
            for (auto [from, to] : {std::pair{std::size_t{0}, a}, {a, b}, {b, stream.size()}}) {
                d.Feed(stream.data() + from, to - from);
                // Draining after each piece, not once at the end, makes the decoder keep a
                // half-received frame across calls to Next.
                for (auto& m : DecodeAll(d))
                    got.push_back(m);
            }
            // Stops here on a different count, because the loop below indexes both lists with the
            // same i.
            ASSERT_EQ(got.size(), expected.size()) << "split at " << a << "," << b;
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].opcode, expected[i].opcode);
                EXPECT_EQ(got[i].text, expected[i].text);
            }
        }
    }
}

TEST(FrameDecoder, SizeLimitDropsExactly4096BytesWithoutNul) {
    // Exactly 4096 bytes including the NUL is a frame.
    std::string exact = EncodeFrame(200, std::string(4094, 'x'));
    // One opcode byte, 4094 of text and the NUL: exactly 4096, the largest frame accepted.
    ASSERT_EQ(exact.size(), kMaxInboundFrame);
    FrameDecoder d;
    d.Feed(exact.data(), exact.size());
    int overflows = 0;
    auto frames = DecodeAll(d, &overflows);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(overflows, 0);
    EXPECT_EQ(frames[0].text.size(), 4094u);

    // 4097: the first 4096 bytes are dropped; the next byte opens a new frame.
    std::string longer = EncodeFrame(200, std::string(4095, 'x')) + EncodeFrame(OP_PING, "\n");
    FrameDecoder d2;
    // The stream is 4097 + 3 bytes long. The first 100 hold no NUL and are far below the limit, so
    // they are neither a frame nor an overflow yet.
    d2.Feed(longer.data(), 100);
    EXPECT_FALSE(d2.Ready()) << "a partial frame under the limit waits for more";
    d2.Feed(longer.data() + 100, longer.size() - 100);
    overflows = 0;
    frames = DecodeAll(d2, &overflows);
    EXPECT_EQ(overflows, 1);
    ASSERT_EQ(frames.size(), 2u);
    // The dropped 4096 bytes were the opcode and all 4095 x's. What remains of the long frame is
    // its NUL, which now stands in the opcode position; the ping after it decodes intact.
    EXPECT_EQ(frames[0].opcode, 0);
    EXPECT_EQ(frames[1].opcode, OP_PING);
    EXPECT_EQ(frames[1].text, "\n");
}

TEST(FrameDecoder, RawBytesComeFromTheBufferFirst) {
    std::string stream =
        EncodeFrame(OP_FILE, "4\n") + std::string("AB\0D", 4) + EncodeFrame(OP_PING, "\n");
    FrameDecoder d;
    d.Feed(stream.data(), stream.size());
    WireMessage m;
    // The file bytes must be taken before Next is called again. Next would read "A" as an opcode
    // and end that frame at the NUL inside the body.
    ASSERT_EQ(d.Next(m), FrameDecoder::Result::Frame);
    char body[4];
    EXPECT_EQ(d.TakeRaw(body, 4), 4u);
    EXPECT_EQ(std::string(body, 4), std::string("AB\0D", 4));
    ASSERT_EQ(d.Next(m), FrameDecoder::Result::Frame);
    EXPECT_EQ(m.opcode, OP_PING);
    // Nothing is left over, so the frame and raw reads together consumed each byte once.
    EXPECT_EQ(d.Buffered(), 0u);
}

TEST(Opcodes, CatalogueRoutesExactlyTheInboundOpcodes) {
    int inbound = 0;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end. The total checked below has to change whenever an inbound opcode is added or removed.
    for (int v = 0; v < 256; ++v)
        inbound += IsInboundOpcode(static_cast<std::uint8_t>(v)) ? 1 : 0;
    EXPECT_EQ(inbound, 51);
    // Being defined is not enough to be inbound: 135 is OP_TP_TAKE, yet it is refused here.
    for (int unlisted : {0, 4, 10, 14, 34, 35, 50, 128, 130, 135, 202, 255})
        EXPECT_FALSE(IsInboundOpcode(static_cast<std::uint8_t>(unlisted))) << unlisted;
    EXPECT_STREQ(OpcodeName(OP_CHAT_TEXT), "OP_CHAT_TEXT");
    EXPECT_STREQ(OpcodeName(OP_LOGIN), "OP_LOGIN");
    EXPECT_EQ(OpcodeName(4), nullptr);
    // These numbers travel on the wire, so renumbering the constants would break peers that use
    // the old values.
    EXPECT_EQ(OP_PING, 201);
    EXPECT_EQ(OP_TP_TAKE, 135);
}

TEST(WireText, OneQuestionMarkPerCharacterTheCodePageCannotHold) {
    struct Case {
        QString text;
        std::string wire;
    } cases[] = {
        {QStringLiteral("plain"), "plain"},
        {QString::fromUtf8("caf\u00e9 \u20ac5"), "caf\xe9 \x80"
                                                 "5"},
        {QString::fromUtf8("a\U0001F600b"), "a?b"},           // outside the BMP: one "?"
        {QString::fromUtf8("\U0001F600\U0001F44D"), "??"},    // two emoji, two marks
        {QString::fromUtf8("\u4e2d\u6587"), "??"},            // in the BMP, not in the page
        {QString(QChar(0xD83D)) + QStringLiteral("x"), "?x"}, // a lone high surrogate
        {QStringLiteral("x") + QString(QChar(0xDE00)), "x?"}, // a lone low surrogate
    };
    // QString stores UTF-16, where an emoji takes two units, so replacing unit by unit would give
    // two marks instead of one. An unpaired surrogate still gets a mark of its own.
    for (const Case& c : cases)
        EXPECT_EQ(ToWire(c.text), c.wire) << c.text.toStdString();
}

TEST(FrameDecoderTest, BytesPutBackComeFirst) {
    FrameDecoder d;
    // The frame takes 6 bytes, which leaves the 4 of "tail" buffered once Next has returned it.
    const std::string stream = std::string("\x65pat\n\0", 6) + "tail";
    d.Feed(stream.data(), stream.size());
    WireMessage m;
    ASSERT_EQ(d.Next(m), FrameDecoder::Result::Frame);
    // Less than what was taken fits in front; more needs room of its own.
    for (const std::string& back : {std::string("ab"), std::string(5000, 'b')}) {
        // The two rounds put back 2 and 5000 bytes, on either side of the 6 already consumed. In
        // both, the returned bytes must come out ahead of "tail".
        d.PutBack(back.data(), back.size());
        ASSERT_EQ(d.Buffered(), back.size() + 4);
        std::string all(d.Buffered(), '\0');
        d.TakeRaw(all.data(), all.size());
        EXPECT_EQ(all, back + "tail");
        // TakeRaw emptied the buffer, so "tail" is fed again to give the next round the same
        // start.
        d.Feed("tail", 4);
    }
}
