// The temporary store: a private fresh directory, and names that cannot
// leave it.
#include "store/TempStore.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <vector>

namespace fs = std::filesystem;

// Runs the store functions against a real directory under the system's temporary path. SetUp makes
// a new store before each test, and TearDown deletes whatever directory g_tempStoreDir names by
// then, with any files left in it. That global path is the shared state, so a test that makes a
// second store or removes its own must leave the global naming the directory still to be cleaned
// up.
class TempStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CreateTempStore()); }
    void TearDown() override { fs::remove_all(g_tempStoreDir); }
};

TEST_F(TempStore, EachRunGetsItsOwnPrivateDirectory) {
    // Copied, because the second CreateTempStore replaces the global.
    std::string first = g_tempStoreDir;
    EXPECT_EQ(fs::path(first).parent_path(), fs::temp_directory_path());
    EXPECT_EQ(fs::path(first).filename().string().rfind("temp", 0), 0u);
    // The mask drops the set-id and sticky bits, so exactly 0700 is compared.
    EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(CreateTempStore());
    EXPECT_NE(g_tempStoreDir, first) << "two stores made at once never collide";
    fs::remove_all(g_tempStoreDir);
    // TearDown then removes the first directory; the second is already gone.
    g_tempStoreDir = first;
}

TEST_F(TempStore, RefusesNamesThatLeaveTheStore) {
    // The length 3 keeps the NUL inside the name; without it the string would end after "a".
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b",
                                                           "/etc/passwd", std::string("a\0b", 3)}) {
        EXPECT_FALSE(StorePath(bad).has_value()) << bad;
        EXPECT_FALSE(CreateStoreFile(bad)) << bad;
        EXPECT_FALSE(AppendStoreFile(bad, "x", 1)) << bad;
        EXPECT_EQ(StoreFileSize(bad), -1) << bad;
        EXPECT_FALSE(DeleteStoreFile(bad)) << bad;
    }
    for (const char* good : {"incoming file", "whiteboard.bmp", "..hidden", "a..b", "Ünïcode.txt"})
        EXPECT_EQ(StorePath(good), g_tempStoreDir + "/" + good);
    // A default-made iterator is the end iterator, so equality means an empty directory: no
    // refused call left a file behind.
    EXPECT_EQ(fs::directory_iterator(g_tempStoreDir), fs::directory_iterator());
}

TEST_F(TempStore, FileOperations) {
    EXPECT_EQ(StoreFileSize("f"), -1);
    ASSERT_TRUE(CreateStoreFile("f"));
    EXPECT_EQ(StoreFileSize("f"), 0);
    ASSERT_TRUE(AppendStoreFile("f", "abc", 3));
    ASSERT_TRUE(AppendStoreFile("f", "de", 2));
    EXPECT_EQ(StoreFileSize("f"), 5);
    {
        StoreFileWriter w("f"); // replaces the file
        EXPECT_TRUE(w.ok());
        EXPECT_TRUE(w.Append("xy", 2));
        EXPECT_EQ(StoreFileSize("f"), 2) << "complete up to the last chunk while still open";
    }
    {
        // A reader checks and reads the file it opened, whatever becomes of
        // the name meanwhile.
        StoreFileReader r("f");
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.Size(), 2);
        // The name now leads to a new file of 5 bytes, while r still reads the 2 bytes of the one
        // it opened.
        ASSERT_TRUE(DeleteStoreFile("f"));
        ASSERT_TRUE(CreateStoreFile("f"));
        ASSERT_TRUE(AppendStoreFile("f", "other", 5));
        char got[8] = {};
        EXPECT_EQ(r.Read(got, sizeof got), 2u);
        EXPECT_EQ(std::string(got, 2), "xy");
        EXPECT_EQ(StoreFileSize("f"), 5);
        // Puts the 2 bytes back under the name, which the copy to "g" is measured against below.
        ASSERT_TRUE(DeleteStoreFile("f"));
        ASSERT_TRUE(CreateStoreFile("f"));
        ASSERT_TRUE(AppendStoreFile("f", "xy", 2));
    }
    for (const char* unreadable : {"missing", "../f", ""}) {
        StoreFileReader r(unreadable);
        EXPECT_FALSE(r.ok()) << unreadable;
        EXPECT_EQ(r.Size(), -1) << unreadable;
    }
    std::string outside = (fs::temp_directory_path() / "vestrel-store-copy").string();
    ASSERT_TRUE(CopyFromStore("f", outside));
    ASSERT_TRUE(CopyIntoStore(outside, "g"));
    EXPECT_EQ(StoreFileSize("g"), 2);
    EXPECT_FALSE(CopyIntoStore(outside + ".missing", "h"));
    fs::remove(outside);
    EXPECT_FALSE(RemoveTempStore()) << "files remain";
    EXPECT_TRUE(DeleteStoreFile("f"));
    EXPECT_TRUE(DeleteStoreFile("g"));
    EXPECT_FALSE(DeleteStoreFile("g"));
    EXPECT_TRUE(RemoveTempStore());
    // Gives TearDown a store to remove again.
    ASSERT_TRUE(CreateTempStore());
}
