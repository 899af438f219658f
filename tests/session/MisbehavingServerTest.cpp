// A misbehaving server cannot break the client: random frames of every
// opcode, with missing, junk, huge and negative fields and bodies that never
// come, then a close. The client must not crash (the sanitizer build checks
// every access), hang, or stop answering afterwards.
#include "net/NetworkWindow.h"
#include "support/ClientFixture.h"

#include <QApplication>
#include <QWidget>
#include <random>

namespace {
std::string RandomText(std::mt19937& rng) {
    // clang-format off
    static const std::vector<std::string> fields = {
        "0", "-1", "1", "5", "7", "2147483647", "-2147483648", "99999999999", "abc", "12abc",
        " 42", "pat", "kim", "Pat", "Name", "Group 12", "Group #3", "Group", "Group x",
        "http://example.org/x", "https://e.org", "/usr/bin/xterm", "file:///etc/passwd",
        "a\tb\tc", "~1_2_3_", "subject~0_0_1_", "x~", "[", "Physics[Intro", "..", "../x",
        "incoming file", std::string(300, 'w'), std::string("\x1b\x2d\x41", 3), "\xe9\xff\x80",
    };
    // clang-format on
    std::uniform_int_distribution<int> count(0, 10), pick(0, static_cast<int>(fields.size()) - 1);
    std::uniform_int_distribution<int> coin(0, 9);
    std::string text;
    for (int i = count(rng); i > 0; --i) {
        text += fields[static_cast<std::size_t>(pick(rng))];
        if (coin(rng) != 0)
            text += "\n";
        if (coin(rng) == 0)
            text += "\n\n";
    }
    return text;
}
} // namespace

class MisbehavingServer : public ClientTest {};

TEST_F(MisbehavingServer, RandomFramesNeitherCrashNorHang) {
    m_seams.resolve = ResolveToLoopback;
    std::vector<std::uint8_t> opcodes;
    for (int v = 0; v < 256; ++v)
        if (IsInboundOpcode(static_cast<std::uint8_t>(v)))
            opcodes.push_back(static_cast<std::uint8_t>(v));
    for (std::uint8_t extra : {0, 4, 10, 202, 255})
        opcodes.push_back(extra);

    for (unsigned seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        m_prompter.yesNo = {true}; // the monitoring notice
        m_prompter.defaultYesNo = seed % 2 == 1;
        m_app.reset();
        StartConnected();
        std::mt19937 rng(seed);
        std::uniform_int_distribution<std::size_t> op(0, opcodes.size() - 1);
        std::string stream;
        for (int i = 0; i < 300; ++i) {
            std::uint8_t opcode = opcodes[op(rng)];
            // These end the connection; keep the stream on this one.
            if (opcode == OP_LOGGED_OUT || opcode == OP_LOGIN_FAILED)
                continue;
            stream += EncodeFrame(opcode, RandomText(rng));
            if (rng() % 7 == 0)
                stream += std::string(rng() % 3000, static_cast<char>(rng() % 256));
        }
        // The server then goes away in the middle of whatever it announced
        // last: every wait for a body must end.
        m_server.SendBytes(stream);
        m_server.CloseClient();
        ASSERT_TRUE(
            waitFor([&] { return m_app->Link().PeerClosed() || !m_app->Link().IsOpen(); }, 20000));
        settle(100);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                w->repaint();
    }
}
