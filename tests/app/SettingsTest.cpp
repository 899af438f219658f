// "qln.ini": reading every variant a hand-edited file can take, and writing.
#include "app/Settings.h"
#include "support/Scratch.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Puts exact bytes in the settings file, reads them back through ReadSettings, and checks the
// bytes that WriteSettings leaves behind. Write() goes through raw bytes, so carriage returns and
// missing line ends reach the reader unchanged. The scratch directory is a fixture member, so each
// test starts with its own and no settings file carries over.
class SettingsFile : public ::testing::Test {
protected:
    static void Write(const std::string& bytes) { WriteFileBytes(kSettingsFile, bytes); }
    ScratchDir m_dir;
};
} // namespace

// The first colon splits host from port, so "a:b:3" gives host "a" and port text "b:3", which has
// no leading number and reads as 0. " 8080junk" reads as 8080, and 99999999999 is held at
// 2147483647. A host of 254 characters and a port text of 255 still pass; one more of either fails
// the read.
TEST_F(SettingsFile, ReadsEveryVariant) {
    struct Case {
        std::string content;
        bool ok;
        std::string host;
        std::int32_t port;
    } cases[] = {
        {"myhost:2240", true, "myhost", 2240},
        {"myhost:2240\r\n", true, "myhost", 2240},
        {"myhost:2240\n", true, "myhost", 2240},
        {"myhost", false, "", 0},
        {"", false, "", 0},
        {":2240", true, "", 2240},
        {"myhost:", true, "myhost", 0},
        {"myhost: 8080junk", true, "myhost", 8080},
        {"myhost:abc", true, "myhost", 0},
        {"h:99999999999", true, "h", 2147483647},
        {"a:b:3", true, "a", 0},
        {std::string(254, 'h') + ":1", true, std::string(254, 'h'), 1},
        {std::string(255, 'h') + ":1", false, "", 0},
        {"h:" + std::string(255, '1'), true, "h", 2147483647},
        {"h:" + std::string(256, '1'), false, "", 0},
    };
    for (const auto& c : cases) {
        Write(c.content);
        ServerSettings s;
        ASSERT_TRUE(SettingsFileExists());
        EXPECT_EQ(ReadSettings(s), c.ok) << c.content.substr(0, 40);
        // After a failed read the test leaves host and port open, so callers can rely on the
        // return value alone.
        if (c.ok) {
            EXPECT_EQ(s.host, c.host) << c.content.substr(0, 40);
            EXPECT_EQ(s.port, c.port) << c.content.substr(0, 40);
        }
    }
}

TEST_F(SettingsFile, MissingAndUnreadableFiles) {
    ServerSettings s;
    EXPECT_FALSE(SettingsFileExists());
    EXPECT_FALSE(ReadSettings(s));
    // A directory of that name opens but cannot be read.
    std::filesystem::create_directory(kSettingsFile);
    EXPECT_FALSE(ReadSettings(s));
    // The directory still occupies the name, so the write has to report failure too.
    EXPECT_FALSE(WriteSettings("h", 1));
}

TEST_F(SettingsFile, WritesHostColonPortAndNothingElse) {
    ASSERT_TRUE(WriteSettings("myhost", 2240));
    std::ifstream in(kSettingsFile, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, "myhost:2240");
    ASSERT_TRUE(WriteSettings("x", 1));
    ServerSettings s;
    ASSERT_TRUE(ReadSettings(s));
    EXPECT_EQ(s.host, "x");
    EXPECT_EQ(s.port, 1);
}
