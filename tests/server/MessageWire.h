#pragma once
// Building a stored message the way the client sends it, and reading the
// server's reply to a read the way the client reads it.
#include "WireClient.h"

#include <string>
#include <vector>

struct WireAttachment {
    std::string name;
    int kind = 3;
    std::string bytes;
};

// OP_SEND_MESSAGE, the length line, the body with its NUL, every attachment.
inline std::string MessageBytes(const std::string& to, const std::string& from,
                                const std::string& subject, const std::string& body,
                                const std::vector<WireAttachment>& atts,
                                const std::string& cls = "Physics") {
    int w = 0, s = 0, f = 0;
    for (const auto& a : atts)
        (a.kind == 1 ? w : a.kind == 2 ? s : f)++;
    std::string out = EncodeFrame(
        OP_SEND_MESSAGE, to + "\n" + from + "\n" + subject + "~" + std::to_string(w) + "_" +
                             std::to_string(s) + "_" + std::to_string(f) + "_\n" + cls +
                             "\n12/18/2026\n0\n0\n" + std::to_string(atts.size()) + "\n");
    out += std::to_string(body.size() + 1) + "\n" + body + std::string(1, '\0');
    for (const auto& a : atts)
        out += a.name + "\n" + std::to_string(a.kind) + "\n" + std::to_string(a.bytes.size()) +
               "\n" + a.bytes;
    return out;
}

struct ReadReply {
    std::vector<std::string> fields;
    std::string body;
    std::vector<WireAttachment> atts;
};

// Reads the reply after OP_READ_MESSAGE as the client does: the counts from
// the subject's suffix, then the length line, the body and the attachments.
inline std::optional<ReadReply> ReadMessageReply(WireClient& c) {
    auto m = c.WaitFor(OP_READ_MESSAGE);
    if (!m)
        return std::nullopt;
    ReadReply r;
    FieldReader fr(m->text);
    while (auto f = fr.ReadField())
        r.fields.emplace_back(*f);
    if (r.fields.size() != 9)
        return std::nullopt;
    const std::string& subj = r.fields[3];
    const auto t = subj.find('~', 1);
    int counts[3] = {};
    if (t != std::string::npos)
        std::sscanf(subj.c_str() + t + 1, "%d_%d_%d_", &counts[0], &counts[1], &counts[2]);
    auto len = c.ReadLine();
    if (!len)
        return std::nullopt;
    auto body = c.ReadRaw(std::size_t(std::stoll(*len)));
    if (!body)
        return std::nullopt;
    r.body = *body;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < counts[k]; ++i) {
            WireAttachment a;
            auto n = c.ReadLine(), kind = c.ReadLine(), size = c.ReadLine();
            if (!n || !kind || !size)
                return std::nullopt;
            a.name = n->substr(0, n->size() - 1);
            a.kind = std::stoi(*kind);
            auto bytes = c.ReadRaw(std::size_t(std::stoll(*size)), 30000);
            if (!bytes)
                return std::nullopt;
            a.bytes = *bytes;
            r.atts.push_back(a);
        }
    return r;
}

// The message numbers of the list that follows.
inline std::vector<std::string> ReadMessageList(WireClient& c,
                                                std::vector<std::string>* entries = nullptr) {
    std::vector<std::string> ids;
    if (!c.WaitFor(OP_MESSAGE_LIST))
        return {"no list"};
    while (auto m = c.Next()) {
        if (m->opcode == OP_MESSAGE_LIST_END)
            break;
        if (m->opcode == OP_MESSAGE_ENTRY) {
            ids.push_back(m->text.substr(0, m->text.find('\n')));
            if (entries)
                entries->push_back(m->text);
        }
    }
    return ids;
}

// The number of the entry a newly stored message adds to the recipient's
// list (one OP_MESSAGE_ENTRY, no whole list), or "" when none comes.
inline std::string ReadNewEntry(WireClient& c, std::string* entry = nullptr, int guardMs = 5000) {
    auto m = c.WaitFor(OP_MESSAGE_ENTRY, guardMs);
    if (!m)
        return {};
    for (const auto& f : c.skipped)
        if (f.opcode == OP_MESSAGE_LIST)
            return "a whole list";
    if (entry)
        *entry = m->text;
    return m->text.substr(0, m->text.find('\n'));
}
