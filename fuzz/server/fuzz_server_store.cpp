// The server's message store driven by arbitrary operations: messages added
// with attachments (part files made from the input), listed, read and
// removed for arbitrary classes, users and numbers. Nothing may crash, and a
// name from the input never becomes a path.
#include "../FuzzCommon.h"
#include "server/Store.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {
// Inputs against one store before it is made anew, so it stays small.
constexpr int kInputsPerStore = 500;

// Reads the input front to back: one byte, or a text up to a newline.
struct Reader {
    const char* p;
    const char* end;
    bool More() const { return p < end; }
    std::uint8_t Byte() { return More() ? static_cast<std::uint8_t>(*p++) : 0; }
    std::string Text() {
        std::string out;
        while (More() && *p != '\n')
            out.push_back(*p++);
        if (More())
            ++p;
        return out;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<MessageStore> store;
    static int inputs = 0;
    if (!store || ++inputs > kInputsPerStore) {
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FuzzDir() + "/data", ignored);
        store = std::make_unique<MessageStore>();
        std::string error;
        if (!store->Open(FuzzDir() + "/data", error))
            std::abort();
        inputs = 0;
    }
    Reader r{reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size};
    for (int ops = 0; r.More() && ops < 16; ++ops) {
        const std::uint8_t op = r.Byte();
        const std::string cls = r.Text();
        const std::string user = r.Text();
        switch (op % 4) {
        case 0: {
            StoredMessage m;
            m.className = cls;
            m.sender = user;
            m.recipients = r.Text();
            m.subject = r.Text();
            m.date = r.Text();
            m.body = r.Text();
            std::vector<std::string> to = {user, m.recipients};
            std::vector<IncomingAttachment> parts;
            for (int n = r.Byte() % 4; n > 0; --n) {
                IncomingAttachment a;
                a.kind = r.Byte() % 5;
                a.name = r.Text();
                const std::string bytes = r.Text();
                a.size = static_cast<std::int64_t>(bytes.size());
                a.partPath = store->IncomingDir() + "/part" + std::to_string(parts.size());
                if (std::FILE* f = std::fopen(a.partPath.c_str(), "wb")) {
                    std::fwrite(bytes.data(), 1, bytes.size(), f);
                    std::fclose(f);
                }
                parts.push_back(std::move(a));
            }
            (void)store->Add(m, to, parts);
            for (const IncomingAttachment& a : parts)
                ::unlink(a.partPath.c_str());
            break;
        }
        case 1:
            (void)store->List(cls, user);
            break;
        case 2: {
            StoredMessage out;
            (void)store->Read(cls, user, static_cast<std::int64_t>(r.Byte()) - 8, out);
            break;
        }
        default:
            (void)store->Remove(cls, user, static_cast<std::int64_t>(r.Byte()) - 8);
            break;
        }
    }
    return 0;
}
