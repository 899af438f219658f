// Feeds arbitrary bytes to the server as if one member of a chat (or a
// class-list caller) had sent them. The second member of the chat receives
// whatever is relayed. Nothing may crash, leak across inputs or hang.
#include "net/Opcodes.h"
#include "net/WireProtocol.h"
#include "server/Auth.h"
#include "server/Log.h"
#include "server/Server.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

Server& TheServer() {
    static std::unique_ptr<Server> server = [] {
        g_logQuiet = true;
        InitCrypto();
        static char dir[] = "/tmp/vestrel-fuzz-server-XXXXXX";
        ServerConfig cfg;
        cfg.dataDir = std::string(mkdtemp(dir)) + "/data";
        std::atexit([] { std::system((std::string("rm -rf '") + dir + "'").c_str()); });
        cfg.classListPort = 0;
        cfg.hashWorkers = 0;
        cfg.handshakeThreads = 0; // one thread, as the inputs are replayed
        cfg.limits.maxAttachmentBytes = 1 << 16;
        cfg.limits.maxRelayBytes = 1 << 16;
        cfg.limits.maxMessageBytes = 4096;
        ClassConfig c;
        c.name = "Physics";
        c.pages = {{"Home", "https://example.org/"}};
        cfg.classes.push_back(c);
        for (const char* n : {"alice", "bob"})
            cfg.accounts.push_back({n, HashPassword("pw", true), {}});
        auto s = std::make_unique<Server>(cfg);
        std::string error;
        if (!s->Start(error))
            std::abort();
        return s;
    }();
    return *server;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Server& s = TheServer();
    if (size == 0)
        return 0;
    const auto* bytes = reinterpret_cast<const char*>(data);
    if (data[0] & 1) { // a class-list caller
        const auto id = s.AddDetached(99, "");
        s.FeedDetached(id, bytes + 1, size - 1);
        s.DropDetached(id);
        return 0;
    }
    const auto alice = s.AddDetached(0, "alice");
    const auto bob = s.AddDetached(0, "bob");
    const std::string start = EncodeFrame(OP_CHAT_REQUEST, "alice\nbob\n");
    const std::string accept = EncodeFrame(OP_CHAT_ACCEPT, "alice\nbob\n");
    if (data[0] & 2) {
        s.FeedDetached(alice, start.data(), start.size());
        s.FeedDetached(bob, accept.data(), accept.size());
    }
    // The input arrives in pieces, as TCP may cut it.
    std::size_t pos = 1;
    std::size_t piece = 1 + (data[0] >> 2);
    while (pos < size) {
        const std::size_t n = std::min(piece, size - pos);
        s.FeedDetached(alice, bytes + pos, n);
        pos += n;
        piece = piece * 3 % 61 + 1;
    }
    s.DropDetached(alice);
    s.DropDetached(bob);
    return 0;
}
