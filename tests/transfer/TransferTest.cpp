// Bodies on the real connection: chunking and progress of sends, receives
// into the store, refused names, and a server that stops in the middle. Both
// directions move from the event loop; the helpers wait for their end.
#include "store/StoreNames.h"
#include "store/TempStore.h"
#include "support/ClientFixture.h"

#include <filesystem>

namespace {
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}
} // namespace

class Transfer : public ClientTest {
protected:
    void SetUp() override {
        StartConnected();
        m_before = m_server.Received().size();
    }
    std::string Sent() { return m_server.Received().substr(m_before); }
    // Sends a store file's body and waits until it has gone (or failed).
    CSession::BodySend SendBody(std::int32_t size, const char* name) {
        auto result = std::make_shared<std::optional<CSession::BodySend>>();
        if (Session().SendFileBody(size, name, [result](CSession::BodySend r) { *result = r; }) ==
            0)
            return CSession::BodySend::Refused;
        EXPECT_TRUE(waitFor([&] { return result->has_value(); }));
        return result->value_or(CSession::BodySend::Broken);
    }
    // Receives a body into the store as the bytes arrive; how it ended.
    std::optional<BodyEnd> ReceiveBody(std::int32_t size, const char* name) {
        auto result = std::make_shared<std::optional<BodyEnd>>();
        Session().ReceiveFileBody(size, name, [result](BodyEnd how) { *result = how; });
        waitFor([&] { return result->has_value(); });
        return *result;
    }
    std::size_t m_before = 0;
};

TEST_F(Transfer, SendsInChunksAgainstTheDesignedRange) {
    struct Case {
        std::size_t size;
        int high;
        // The last three span the large blocks a file goes out in.
    } cases[] = {{100, 1},      {2048, 2},     {4096, 3},    {5000, 3},
                 {262144, 129}, {262145, 129}, {600123, 294}};
    for (const auto& c : cases) {
        std::string data = Pattern(c.size);
        ASSERT_TRUE(CreateStoreFile("body"));
        AppendStoreFile("body", data.data(), data.size());
        m_before = m_server.Received().size();
        EXPECT_EQ(SendBody(static_cast<std::int32_t>(c.size), "body"), CSession::BodySend::Whole);
        EXPECT_EQ(Main()->ProgressLow(), 0);
        EXPECT_EQ(Main()->ProgressHigh(), c.high) << c.size;
        EXPECT_EQ(Main()->ProgressValue(), static_cast<int>((c.size + 2047) / 2048)) << c.size;
        ASSERT_TRUE(waitFor([&] { return Sent().size() >= c.size; }));
        EXPECT_EQ(Sent(), data);
    }
    EXPECT_TRUE(m_prompter.shown.empty());
}

TEST_F(Transfer, RefusesToSendWhatDoesNotMatch) {
    std::string data = Pattern(300);
    CreateStoreFile("body");
    AppendStoreFile("body", data.data(), data.size());
    for (std::int32_t size : {299, 301, 0, -1})
        EXPECT_EQ(SendBody(size, "body"), CSession::BodySend::Refused);
    EXPECT_EQ(m_prompter.Warnings(), QStringList(4, "Error sending file over network."));
    EXPECT_EQ(SendBody(10, "missing"), CSession::BodySend::Refused);
    EXPECT_EQ(SendBody(10, "../escape"), CSession::BodySend::Refused);
    EXPECT_EQ(m_prompter.shown.size(), 4) << "a missing file sends nothing and says nothing";
    settle(50);
    EXPECT_EQ(Sent(), "");
}

TEST_F(Transfer, AFileThatReadsShortStillSendsTheAnnouncedBytes) {
    // A kernel file whose size says 4096 bytes and which reads far fewer: a
    // file cut short after its size was announced.
    const char* source = "/sys/devices/system/cpu/online";
    std::error_code ec;
    const std::string content = ReadFileBytes(source);
    if (std::filesystem::file_size(source, ec) != 4096 || content.empty() || content.size() >= 4096)
        GTEST_SKIP() << "no suitable kernel file";
    std::filesystem::create_symlink(source, *StorePath("short"));
    EXPECT_EQ(SendBody(4096, "short"), CSession::BodySend::Inexact);
    EXPECT_EQ(Main()->ProgressValue(), 2);
    // The file's bytes, NULs to the announced size, then the next thing sent.
    Session().SendRaw("!", 1);
    ASSERT_TRUE(waitFor([&] { return Sent().size() >= 4097; }));
    EXPECT_EQ(Sent(), content + std::string(4096 - content.size(), '\0') + "!");
    EXPECT_TRUE(m_prompter.shown.empty());
}

TEST_F(Transfer, ReceivesIntoTheStore) {
    std::string data = Pattern(10000);
    m_server.SendInPieces(data, 777, 1);
    EXPECT_EQ(ReceiveBody(10000, "incoming file"), BodyEnd::Whole);
    auto path = StorePath("incoming file");
    ASSERT_TRUE(path);
    EXPECT_EQ(ReadFileBytes(*path), data);
    EXPECT_EQ(Main()->ProgressHigh(), 10000 / 2048 + 1);

    // A size of 0 makes an empty file and takes nothing off the stream.
    m_server.SendFrame(OP_PING, "\n");
    EXPECT_EQ(ReceiveBody(0, "empty"), BodyEnd::Whole);
    EXPECT_EQ(StoreFileSize("empty"), 0);
    ASSERT_TRUE(
        waitFor([&] { return Sent().find(std::string("\xC9\n\0", 3)) != std::string::npos; }));
}

TEST_F(Transfer, RefusedNameStillDrainsTheBody) {
    std::string data = Pattern(3000);
    m_server.SendBytes(data + EncodeFrame(OP_PING, "\n"));
    EXPECT_EQ(ReceiveBody(3000, "../../escape"), BodyEnd::Unstored);
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::path(g_tempStoreDir).parent_path() / "escape"));
    EXPECT_TRUE(std::filesystem::is_empty(g_tempStoreDir));
    // The ping after the body is the next thing the client reads.
    ASSERT_TRUE(waitFor([&] { return Sent() == std::string("\xC9\n\0", 3); }));
}

TEST_F(Transfer, ServerClosingMidBodyEndsTheReceive) {
    std::string data = Pattern(1500);
    m_server.SendBytes(data);
    m_server.CloseClient();
    EXPECT_EQ(ReceiveBody(5000, "partial"), BodyEnd::Cut);
    EXPECT_EQ(ReadFileBytes(*StorePath("partial")), data) << "the bytes received so far stay";
    EXPECT_FALSE(Session().QuitRequested());
}

// A store file that loses its name while its body arrives (removed from the
// store meanwhile) is not told as kept: nothing could offer it by its name.
TEST_F(Transfer, AReceiveWhoseFileLosesItsNameIsNotKept) {
    const std::string data = Pattern(200000);
    m_server.SendInPieces(data, 4000, 2);
    auto result = std::make_shared<std::optional<BodyEnd>>();
    Session().ReceiveFileBody(200000, "incoming file 1", [result](BodyEnd how) { *result = how; });
    // The file is made as the body starts; its name goes before the bytes come.
    ASSERT_FALSE(result->has_value());
    ASSERT_TRUE(DeleteStoreFile("incoming file 1"));
    ASSERT_TRUE(waitFor([&] { return result->has_value(); }));
    EXPECT_EQ(**result, BodyEnd::Unstored);
    EXPECT_EQ(Session().ReceiveStoreReason(), "no such file or directory");
    EXPECT_FALSE(StoreHas("incoming file 1"));
}
