// Stored messages: receiving one with its body and attachments, listing,
// reading back, deleting.
#include "server/Server.h"

#include "server/FrameRules.h"
#include "server/Log.h"

#include "net/Opcodes.h"
#include "net/WireProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

// Cuts an existing count suffix, so "Notes~1_0_2_" gives "Notes" and EntryText can append fresh
// counts without stacking them. The search starts at index 1, which keeps a subject that begins
// with "~" from being emptied.
std::string SubjectBase(const std::string& subject) {
    const auto t = subject.find('~', 1);
    std::string base = t == std::string::npos ? subject : subject.substr(0, t);
    return base.empty() ? "(no subject)" : base;
}

// A strict decimal line: digits only (a leading minus is refused).
bool StrictNumber(const std::string& s, std::int64_t& out) {
    // Eighteen digits are at most 999999999999999999, which fits in 64 signed bits, so the loop
    // below can't overflow.
    if (s.empty() || s.size() > 18)
        return false;
    std::int64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9')
            return false;
        v = v * 10 + (ch - '0');
    }
    out = v;
    return true;
}

// The recipients as an entry shows them: whole while the entry fits in what a
// client accepts, otherwise as many whole names as fit followed by
// ",(N more)" (a blank is in no name, so a reply never picks it).
std::string ShownRecipients(const std::string& all, std::size_t room) {
    if (all.size() <= room)
        return all;
    std::size_t names = std::count(all.begin(), all.end(), ',') + 1;
    std::size_t kept = 0, end = 0;
    for (std::size_t pos = 0; pos <= all.size();) {
        const auto comma = std::min(all.find(',', pos), all.size());
        const std::string tail = ",(" + std::to_string(names - kept - 1) + " more)";
        if (comma + tail.size() > room)
            break;
        end = comma;
        ++kept;
        pos = comma + 1;
    }
    const std::string more = "(" + std::to_string(names - kept) + " more)";
    return kept == 0 ? more : all.substr(0, end) + "," + more;
}

// The text of a list entry and of a read reply's frame: nine fields, none
// empty, with the subject's count suffix rebuilt from what is stored; the
// sixth field holds the number of attachments. It always fits in a frame a
// client accepts: the recipients are shortened when they would not.
std::string EntryText(const StoredMessage& m) {
    int w = 0, s = 0, f = 0;
    for (const auto& a : m.attachments)
        (a.kind == 1 ? w : a.kind == 2 ? s : f)++;
    auto orDash = [](const std::string& x) { return x.empty() ? std::string("-") : x; };
    // What is stored is bounded when it is received; older rows are cut here too.
    const std::string sender = orDash(m.sender.substr(0, kMaxText));
    const std::string subject = SubjectBase(m.subject).substr(0, 200);
    const std::string date = orDash(m.date.substr(0, 40));
    const std::string head = std::to_string(m.id) + "\n";
    const std::string tail = sender + "\n" + subject + "~" + std::to_string(w) + "_" +
                             std::to_string(s) + "_" + std::to_string(f) + "_\n" + date + "\n" +
                             std::to_string(m.attachments.size()) + "\n" + std::to_string(w) +
                             "\n" + std::to_string(s) + "\n" + std::to_string(f) + "\n";
    const std::size_t room = kMaxInboundFrame - 2 - head.size() - tail.size() - 1;
    return head + orDash(ShownRecipients(m.recipients, room)) + "\n" + tail;
}

} // namespace

namespace {
// Entries are made while less than this waits for the member, a batch at a
// time: a list of thousands goes out at the pace the member reads it and
// never comes near the queue's bound.
constexpr std::size_t kListLowWater = 32 * 1024;
constexpr int kListBatch = 32;
} // namespace

void Server::SendMessageList(ClassState& cls, const std::string& name) {
    Online* o = cls.Find(name);
    if (!o || !o->conn || o->conn->dead)
        return;
    Connection& c = *o->conn;
    // A list already under way starts again: its count would be stale. A
    // fetch still in flight for the old list is dropped when it comes back.
    c.listing = true;
    c.listCounted = false;
    c.listAfter = 0;
    ++c.listGen;
    TopUpMessageList(c);
}

void Server::TopUpMessageList(Connection& c) {
    if (!c.listing || !c.cls || c.dead || c.listFetching)
        return;
    if (c.Socketless()) { // detached (fuzzer): its output goes nowhere
        c.listing = false;
        return;
    }
    if (c.QueuedBytes() >= kListLowWater)
        return; // the next batch is fetched once the member has read more
    // The next batch, read on the store's thread; the list's count with the
    // first one. One fetch at a time per member: the queue is what paces it.
    struct Fetch {
        std::int64_t count = -1;
        std::vector<StoredMessage> batch;
    };
    auto f = std::make_shared<Fetch>();
    c.listFetching = true;
    m_store->Submit(
        [f, cn = c.cls->cfg.name, user = c.user, after = c.listAfter,
         counted = c.listCounted](StoreEngine& e) {
            if (!counted)
                f->count = e.Count(cn, user);
            f->batch = e.List(cn, user, after, kListBatch);
        },
        [this, f, id = c.Id(), gen = c.listGen] {
            auto it = m_conns.find(id);
            if (it == m_conns.end() || it->second->dead)
                return;
            Connection& to = *it->second;
            to.listFetching = false;
            if (gen != to.listGen) { // the list started again meanwhile
                TopUpMessageList(to);
                return;
            }
            if (!to.listCounted) {
                Send(to, OP_MESSAGE_LIST, std::to_string(f->count) + "\n");
                to.listCounted = true;
            }
            for (const auto& m : f->batch) {
                Send(to, OP_MESSAGE_ENTRY, EntryText(m));
                to.listAfter = m.id;
            }
            if (int(f->batch.size()) < kListBatch) {
                // Messages stored before this batch was read are in it
                // (numbers only grow); one stored after it comes as its own
                // entry, so the list is complete.
                to.listing = false;
                Send(to, OP_MESSAGE_LIST_END, "");
                return;
            }
            TopUpMessageList(to);
        });
}

void Server::StoreWait(Connection& c, bool wait) {
    if (c.storeWait == wait)
        return;
    c.storeWait = wait;
    c.UpdateInterest();
    if (!wait)
        m_storeResume.push_back(c.Id());
}

void Server::BeginMessage(Connection& c, Online& me, const std::string& text) {
    const auto f = Fields(text);
    if (f.size() < 8) {
        Kill(c, "message frame without its eight fields");
        return;
    }
    auto pm = std::make_unique<PendingMessage>();
    pm->total = LenientInt(f[7]);
    if (pm->total < 0 || pm->total > m_cfg.limits.maxAttachments) {
        Kill(c, "message announces too many attachments");
        return;
    }
    ClassState& cls = *c.cls;
    auto refuse = [&](const char* why, bool tellSender = false) {
        Log("%s: message refused: %s", me.name.c_str(), why);
        pm->refused = true;
        if (tellSender)
            pm->endWhy = "a message was refused";
    };
    if (f[1] != me.name)
        refuse("sender is not the logged-in user");
    else if (f[3] != cls.cfg.name)
        refuse("message names another class");
    std::stringstream ss(f[0]);
    std::string r;
    std::string kept;
    while (std::getline(ss, r, ',')) {
        if (!cls.accounts.count(r) ||
            std::find(pm->recipients.begin(), pm->recipients.end(), r) != pm->recipients.end())
            continue;
        pm->recipients.push_back(r);
        kept += (kept.empty() ? "" : ",") + r;
    }
    if (pm->recipients.empty() && !pm->refused)
        refuse("no recipient is a member of the class", true);
    pm->msg.className = cls.cfg.name;
    pm->msg.sender = me.name;
    pm->msg.recipients = kept;
    pm->msg.subject = f[2].substr(0, 200);
    pm->msg.date = f[4].substr(0, 40);
    const bool weigh = !pm->refused;
    c.msg = std::move(pm);
    c.phase = InPhase::MsgLength;
    if (!weigh)
        return;
    // The sender's quota: nothing of the message is read before it is known.
    StoreWait(c, true);
    auto usage = std::make_shared<std::pair<std::int64_t, std::int64_t>>();
    m_store->Submit(
        [usage, sender = me.name](StoreEngine& e) {
            e.SenderUsage(sender, usage->first, usage->second);
        },
        [this, id = c.Id(), usage] {
            auto it = m_conns.find(id);
            if (it == m_conns.end() || it->second->dead)
                return;
            Connection& sender = *it->second;
            if (sender.msg) {
                sender.msg->quotaLeft = m_cfg.limits.maxStoredBytesPerMember - usage->second;
                if (usage->first >= m_cfg.limits.maxStoredMessagesPerMember) {
                    Log("%s: message refused: the sender's quota of stored messages is used up",
                        sender.user.c_str());
                    sender.msg->refused = true;
                    sender.msg->endWhy = "a message was refused";
                }
            }
            StoreWait(sender, false);
        });
}

void Server::ConsumeMessage(Connection& c) {
    PendingMessage& pm = *c.msg;
    const char* data = c.UnreadBytes();
    const std::size_t avail = c.Unread();
    auto nextAttachment = [&] {
        if (pm.index >= pm.total) {
            CommitMessage(c);
            return;
        }
        pm.line.clear();
        c.phase = InPhase::MsgHeader;
    };
    switch (c.phase) {
    case InPhase::MsgLength:
    case InPhase::MsgHeader: {
        const std::size_t lines = c.phase == InPhase::MsgLength ? 1 : 3;
        const std::size_t maxLen = c.phase == InPhase::MsgLength ? 20 : 3 * (kMaxText + 1);
        std::size_t i = 0;
        std::size_t seen = std::count(pm.line.begin(), pm.line.end(), '\n');
        while (i < avail && seen < lines) {
            const char ch = data[i++];
            if (ch == '\0') {
                Kill(c, "message: a frame where a length or header line belongs");
                return;
            }
            pm.line.push_back(ch);
            seen += ch == '\n';
            if (pm.line.size() > maxLen) {
                Kill(c, "message: length or header line too long");
                return;
            }
        }
        c.Consume(i);
        if (seen < lines)
            return;
        if (c.phase == InPhase::MsgLength) {
            std::int64_t n = 0;
            if (!StrictNumber(pm.line.substr(0, pm.line.size() - 1), n) || n < 1) {
                Kill(c, "message: invalid body length");
                return;
            }
            if (n > m_cfg.limits.maxMessageBytes + 1) {
                Kill(c, "message body over the limit");
                return;
            }
            c.remaining = n;
            pm.msg.body.reserve(std::size_t(n));
            if (!pm.refused && (pm.quotaLeft -= n) < 0) {
                Log("%s: message refused: over the sender's quota of stored bytes", c.user.c_str());
                pm.refused = true;
                pm.endWhy = "a message was refused";
            }
            c.phase = InPhase::MsgBody;
            return;
        }
        std::vector<std::string> h;
        std::stringstream ss(pm.line);
        for (std::string l; std::getline(ss, l);)
            h.push_back(l);
        std::int64_t kind = 0, size = 0;
        if (h.size() != 3 || !StrictNumber(h[1], kind) || kind < 1 || kind > 3 ||
            !StrictNumber(h[2], size)) {
            Kill(c, "message: invalid attachment header");
            return;
        }
        if (size > m_cfg.limits.maxAttachmentBytes) {
            Kill(c, "message: attachment over the limit");
            return;
        }
        pm.cur = IncomingAttachment{};
        pm.cur.kind = int(kind);
        pm.cur.size = size;
        pm.cur.name = ValidStoreName(h[0]) ? h[0] : "attachment-" + std::to_string(pm.index + 1);
        if (!pm.refused && (pm.quotaLeft -= size) < 0) {
            Log("%s: message refused: over the sender's quota of stored bytes", c.user.c_str());
            pm.refused = true;
            pm.endWhy = "a message was refused";
        }
        if (!pm.refused) {
            pm.cur.partPath = m_incomingDir + "/" + std::to_string(c.Id()) + "-" +
                              std::to_string(++m_partSeq) + ".part";
            pm.curFd = open(pm.cur.partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (pm.curFd < 0) {
                Log("%s: cannot store an attachment: %s; message dropped", c.user.c_str(),
                    std::strerror(errno));
                pm.cur.partPath.clear();
                pm.refused = true;
                pm.endWhy = "a message could not be stored";
            }
        }
        c.remaining = size;
        c.phase = InPhase::MsgAttachment;
        if (size == 0) {
            goto finished_attachment;
        }
        return;
    }
    case InPhase::MsgBody: {
        const std::size_t take =
            std::size_t(std::min<std::int64_t>(c.remaining, std::int64_t(avail)));
        pm.msg.body.append(data, take);
        c.Consume(take);
        c.remaining -= std::int64_t(take);
        if (c.remaining == 0)
            nextAttachment();
        return;
    }
    case InPhase::MsgAttachment: {
        const std::size_t take =
            std::size_t(std::min<std::int64_t>(c.remaining, std::int64_t(avail)));
        std::size_t done = 0;
        while (pm.curFd >= 0 && done < take) {
            const ssize_t w = write(pm.curFd, data + done, take - done);
            if (w <= 0) {
                Log("%s: attachment write failed: %s; message dropped", c.user.c_str(),
                    std::strerror(errno));
                close(pm.curFd);
                pm.curFd = -1;
                pm.refused = true;
                pm.endWhy = "a message could not be stored";
                break;
            }
            done += std::size_t(w);
        }
        c.Consume(take);
        c.remaining -= std::int64_t(take);
        if (c.remaining > 0)
            return;
        goto finished_attachment;
    }
    default:
        return;
    }
finished_attachment:
    if (pm.curFd >= 0) {
        if (fsync(pm.curFd) != 0) {
            Log("%s: attachment sync failed: %s; message dropped", c.user.c_str(),
                std::strerror(errno));
            pm.refused = true;
            pm.endWhy = "a message could not be stored";
        }
        close(pm.curFd);
        pm.curFd = -1;
    }
    if (!pm.cur.partPath.empty()) {
        pm.parts.push_back(pm.cur);
        pm.cur.partPath.clear();
    }
    ++pm.index;
    nextAttachment();
}

void Server::CommitMessage(Connection& c) {
    auto pm = std::move(c.msg);
    c.phase = InPhase::Frames;
    c.remaining = 0;
    // The client expects no answer to a message; one the server failed or
    // refused to keep ends the sender's connection, so that it is not taken
    // as sent.
    if (pm->endWhy) {
        Kill(c, pm->endWhy);
        return;
    }
    if (pm->refused)
        return; // the part files go with the pending message
    // Committed on the store's thread; the sender's next frame is read, and
    // the recipients learn of the message, only once it is committed.
    StoreWait(c, true);
    struct Commit {
        StoredMessage msg;
        std::vector<std::string> recipients;
        std::vector<IncomingAttachment> parts;
        std::int64_t id = 0;
        std::string why;
    };
    auto job = std::make_shared<Commit>();
    StoredMessage listed = pm->msg; // as its list entry shows it
    listed.body.clear();
    for (const auto& p : pm->parts) {
        StoredAttachment a;
        a.kind = p.kind;
        listed.attachments.push_back(a);
    }
    job->msg = std::move(pm->msg);
    job->recipients = std::move(pm->recipients);
    job->parts = std::move(pm->parts);
    pm->parts.clear(); // the store owns the part files now
    m_store->Submit(
        [job, epoch = c.cls->epoch](StoreEngine& e) {
            job->id = e.Add(job->msg, job->recipients, job->parts, epoch, job->why);
        },
        [this, job, listed = std::move(listed), cp = c.cls, connId = c.Id(), user = c.user,
         total = pm->total]() mutable {
            auto it = m_conns.find(connId);
            Connection* sender = it != m_conns.end() && !it->second->dead ? it->second.get() : nullptr;
            if (job->id == 0) {
                Log("%s: message could not be stored (%s)", user.c_str(), job->why.c_str());
                if (sender)
                    Kill(*sender, "a message could not be stored");
                return;
            }
            Log("%s: message %lld stored for %s (%d attachments)", user.c_str(),
                static_cast<long long>(job->id), job->msg.recipients.c_str(), total);
            // Each recipient's client adds the one new entry to the list it
            // shows; a list being sent reaches the new message by itself.
            listed.id = job->id;
            const std::string entry = EncodeFrame(OP_MESSAGE_ENTRY, EntryText(listed));
            for (const auto& r : job->recipients)
                if (Online* o = cp->Find(r); o && o->conn && !o->conn->dead && !o->conn->listing)
                    Queue(*o->conn, entry);
            if (sender)
                StoreWait(*sender, false);
        });
}

void Server::ReadMessage(Connection& c, Online& me, const std::string& text) {
    const auto f = Fields(text);
    ClassState& cls = *c.cls;
    const std::int64_t id = f.size() > 1 ? LenientInt(f[1]) : 0;
    auto refused = [name = me.name, id] {
        Log("%s: read of message %lld refused (not one of theirs)", name.c_str(),
            static_cast<long long>(id));
    };
    if (f.empty() || f[0] != cls.cfg.name) {
        refused();
        return;
    }
    StoreWait(c, true);
    auto m = std::make_shared<StoredMessage>();
    auto found = std::make_shared<bool>(false);
    m_store->Submit(
        [m, found, cn = cls.cfg.name, name = me.name, id](StoreEngine& e) {
            *found = e.Read(cn, name, id, *m);
        },
        [this, m, found, refused, connId = c.Id()] {
            auto it = m_conns.find(connId);
            if (it == m_conns.end() || it->second->dead)
                return;
            Connection& reader = *it->second;
            StoreWait(reader, false);
            if (!*found) {
                refused();
                return;
            }
            std::string head(1, static_cast<char>(OP_READ_MESSAGE));
            head += EntryText(*m);
            head.push_back('\0');
            head += std::to_string(m->body.size()) + "\n";
            head += m->body;
            Queue(reader, head);
            for (const auto& a : m->attachments) {
                Queue(reader, a.name + "\n" + std::to_string(a.kind) + "\n" + std::to_string(a.size) +
                             "\n");
                auto spool = std::make_shared<Spool>();
                spool->size = a.size;
                spool->path = a.path;
                spool->written = a.size;
                spool->done = true;
                QueueBody(reader, spool);
                if (reader.dead)
                    return;
            }
        });
}

void Server::DeleteMessage(Connection& c, Online& me, const std::string& text) {
    const auto f = Fields(text);
    ClassState& cls = *c.cls;
    const std::int64_t id = f.size() > 1 ? LenientInt(f[1]) : 0;
    auto ok = std::make_shared<bool>(false);
    if (!f.empty() && f[0] == cls.cfg.name)
        m_store->Submit(
            [ok, cn = cls.cfg.name, name = me.name, id, epoch = cls.epoch](StoreEngine& e) {
                *ok = e.Remove(cn, name, id, epoch);
            },
            nullptr);
    // The list follows the delete on the same thread, so it shows the result.
    m_store->Submit([](StoreEngine&) {}, [ok, name = me.name, id] {
        if (!*ok)
            Log("%s: delete of message %lld refused (not one of theirs)", name.c_str(),
                static_cast<long long>(id));
    });
    SendMessageList(cls, me.name);
}
