// Bodies received onto a full disk: every announced byte still comes off the
// connection (the chat goes on in step), nothing partial is left in the
// store, and the transcript or the message and the status say what was lost
// and why. The disk is made full the way a process meets one: a file-size
// limit (the system says "File too large") or a file on /dev/full (the
// system's own ENOSPC, "the disk is full"). A store that cannot be made at
// start is said at once.
#include "collab/ChatFixture.h"

#include "sound/Sound.h"
#include "store/TempStore.h"
#include "whiteboard/Whiteboard.h"
#include "whiteboard/WhiteboardDlg.h"

#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

namespace {
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 11 + i / 512) & 0xff);
    return s;
}

std::vector<std::string> StoreEntries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(g_tempStoreDir))
        names.push_back(e.path().filename().string());
    return names;
}

constexpr rlim_t kRoom = 64 << 10;
} // namespace

class ReceiveOntoAFullDisk : public ChatTest {};

// Each kind of body larger than the room left: the chat file of the report
// (3 MB), a sound, a chat whiteboard picture, a stored message's attachment.
// A TextPad text is loaded from memory, so a full disk costs it nothing.
TEST_F(ReceiveOntoAFullDisk, EveryBodyTheStoreCannotKeepIsTakenAndSaysWhy) {
    struct Case {
        const char* what;
        std::string bytes;
        QString line;   // in the transcript ("" for none)
        QString info;   // shown in a box ("" for none)
        QString status; // the status line after it
    };
    const QString fileLine = "The file (2.9 MB) could not be received: file too large.";
    const QString soundLine = "A sound could not be received: file too large.";
    const QString pictureLine = "A whiteboard picture could not be received: file too large.";
    const QString attachmentInfo = "The message cannot be shown: its attachment \"notes.pdf\" "
                                   "could not be stored: file too large.";
    const std::string attachment = Pattern(100000);
    std::string textBody;
    for (std::size_t i = 0; i < 100000; ++i)
        textBody += static_cast<char>('a' + i % 26);
    const Case cases[] = {
        {"chat file", EncodeFrame(OP_FILE, "3040000\n") + Pattern(3040000), fileLine, "", fileLine},
        {"sound", EncodeFrame(OP_SOUND, "90000\nkim_Sound8\n") + Pattern(90000), soundLine, "",
         soundLine},
        {"whiteboard picture", EncodeFrame(OP_WB_IMAGE, "80054\n") + Pattern(80054), pictureLine,
         "", pictureLine},
        {"message attachment",
         EncodeFrame(OP_READ_MESSAGE, "1\namy\nkim\nS~0_0_1_\nx\ny\n0\n0\n1\n") + "2\nt" +
             std::string(1, '\0') + "notes.pdf\n2\n" + std::to_string(attachment.size()) + "\n" +
             attachment,
         "", attachmentInfo, attachmentInfo},
        {"TextPad text",
         EncodeFrame(OP_TP_CONTENTS, std::to_string(textBody.size() + 7) + "\n") + "100000\n" +
             textBody,
         "", "", ""},
    };
    StartInChat();
    Button(Chat(), 1039)->click(); // the TextPad, for its text
    ASSERT_TRUE(m_app->TextPadDialog().Window());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_prompter.shown.clear();
        Main()->SetStatusText("before");
        const QString after = QString("kim: after %1").arg(++n);
        {
            FullDisk full(kRoom);
            m_server.SendBytes(c.bytes +
                               EncodeFrame(OP_CHAT_TEXT, "kim\nafter " + std::to_string(n) + "\n"));
            ASSERT_TRUE(waitFor([&] { return TranscriptText().contains(after); }, 20000))
                << "the stream stays in step: " << TranscriptText().toStdString();
        }
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(TranscriptText().contains(QString::fromUtf8("\u2014 ") + c.line + "\n"))
                << TranscriptText().toStdString();
        }
        EXPECT_EQ(m_prompter.shown.join("|").toStdString(),
                  c.info.isEmpty() ? "" : ("info: " + c.info).toStdString());
        if (!c.status.isEmpty()) {
            EXPECT_EQ(Main()->StatusText().toStdString(), c.status.toStdString());
        }
        EXPECT_EQ(StoreEntries(), std::vector<std::string>{}) << "nothing partial is left";
    }
    EXPECT_FALSE(TranscriptText().contains("Save")) << "nothing is offered";
    EXPECT_TRUE(Session().Sound().m_chatSounds.Empty());
    EXPECT_FALSE(Session().Whiteboard().WhiteboardDlg(0).Exists());
    EXPECT_EQ(m_app->TextPadDialog().Text().size(), 100000) << "the text is loaded from memory";
}

// A disk with no room at all, as the system reports it: its own words.
TEST_F(ReceiveOntoAFullDisk, AFullDiskIsCalledSo) {
    StartInChat();
    std::filesystem::create_symlink("/dev/full", *StorePath("incoming file 1"));
    m_server.SendBytes(EncodeFrame(OP_FILE, "5000\n") + Pattern(5000) +
                       EncodeFrame(OP_CHAT_TEXT, "kim\nafter\n"));
    ASSERT_TRUE(waitFor([&] { return TranscriptText().contains("kim: after"); }));
    const QString line = "The file (4.9 KB) could not be received: the disk is full.";
    EXPECT_EQ(TranscriptText().toStdString(), "\u2014 " + line.toStdString() + "\nkim: after\n");
    EXPECT_EQ(Main()->StatusText().toStdString(), line.toStdString());
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

// A temporary folder that cannot be made at start (here: under /proc, where
// nobody can make one) is said at once, and a file that arrives later says
// why it cannot be kept.
TEST_F(ReceiveOntoAFullDisk, AStoreThatCannotBeMadeIsSaidAtStart) {
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", "/proc", 1);
    QStringList atStart; // the fixture forgets what start-up showed
    m_prompter.onShow = [&](const QString& entry) { atStart << entry; };
    StartInChat();
    m_prompter.onShow = nullptr;
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(g_tempStoreDir.empty());
    EXPECT_EQ(
        atStart.filter("warning: ").join("|").toStdString(),
        std::string{"warning: The temporary folder could not be made in /proc: no such file or "
                    "directory. Files, sounds, whiteboard pictures and message attachments "
                    "cannot be received or sent until Vestrel is started again."});
    m_server.SendBytes(EncodeFrame(OP_FILE, "5000\n") + Pattern(5000) +
                       EncodeFrame(OP_CHAT_TEXT, "kim\nafter\n"));
    ASSERT_TRUE(waitFor([&] { return TranscriptText().contains("kim: after"); }));
    EXPECT_TRUE(TranscriptText().startsWith(QString::fromUtf8(
        "\u2014 The file (4.9 KB) could not be received: there is no temporary folder (it could "
        "not be made at start).\n")))
        << TranscriptText().toStdString();
}
