// What the class-list server and the class servers do with each frame.
#include "server/Server.h"

#include "server/Clock.h"
#include "server/FrameRules.h"
#include "server/Log.h"

#include "net/Opcodes.h"
#include "net/WireProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Longest text that a client still takes in one frame.
constexpr std::size_t kMaxRelayText = kMaxInboundFrame - 2;

} // namespace

// Routes a frame by the state of its connection. One without a class gets the class list; one with
// a class must log in first, and the password check moves it from None through Pending to In.
// Login goes OnLogin, TakeLogins, TakeChecks, FinishLogin; only then do frames reach OnClassFrame,
// which relays them or changes chats, groups and the TextPad token. Those changes end in
// UpdateMember, UpdateGroup or AnnounceToken, which tell the others. Online entries, connections
// and sessions point at each other, so joining, leaving and logging out must go through their own
// functions to keep the links in step.
void Server::OnFrame(Connection& c, std::uint8_t op, std::string text) {
    if (!c.cls) {
        OnClassListFrame(c, op);
        return;
    }
    if (c.auth == Connection::Auth::In) {
        // The entry stays put while its connection is logged in (a map node).
        Online* me = c.online;
        // The link must hold both ways: Logout clears the connection's pointer, and a later login
        // under the same name gets an entry whose conn is another connection.
        if (!me || me->conn != &c) {
            Kill(c, "session replaced");
            return;
        }
        OnClassFrame(c, *me, op, text);
        return;
    }
    if (op == OP_LOGIN && c.auth == Connection::Auth::None) {
        OnLogin(c, text);
        Scrub(text);
        return;
    }
    if (op == OP_PING || op == OP_LOGOUT)
        return;
    // A body frame is not dropped like the rest: its header announces bytes that only OnClassFrame
    // arranges to read, so skipping just the header would leave the body to be taken for frames.
    // It falls through to Kill instead.
    if (c.auth == Connection::Auth::Pending && !IsBodyFrame(op))
        return; // frames sent behind the login wait for nothing: dropped
    Kill(c, "frame before login");
}

// Answers one OP_CLASS_LIST with a count, that many entries and OP_LOGGED_OUT, then closes. The
// count sent first has to match the loops that follow it, so a filter added to a loop must be
// applied to the count too.
void Server::OnClassListFrame(Connection& c, std::uint8_t op) {
    if (op != OP_CLASS_LIST) {
        if (op != OP_PING)
            Kill(c, "unexpected frame on the class list");
        return;
    }
    // Five fields, one per line: name, description, host, port, members online. An empty
    // description goes out as "-", so that the field is never blank.
    auto entry = [&](const ClassConfig& cc, const std::string& host, int port,
                     std::size_t online) {
        Send(c, OP_CLASS_ENTRY,
             cc.name + "\n" + (cc.description.empty() ? "-" : cc.description) + "\n" + host +
                 "\n" + std::to_string(port) + "\n" + std::to_string(online) + "\n");
    };
    if (!m_placement) {
        Send(c, OP_CLASS_LIST, std::to_string(m_classes.size() + m_listedElsewhere.size()) + "\n");
        for (const auto& cls : m_classes)
            entry(cls->cfg, cls->cfg.host, cls->port, cls->online.size());
        for (const auto& cc : m_listedElsewhere)
            entry(cc, cc.host, cc.port, 0);
    } else {
        // Every configured class, where the placement table says it is now
        // (with the member count its host last reported): a class that moved
        // is found on its new host without a change of any file.
        Send(c, OP_CLASS_LIST, std::to_string(m_cfg.classes.size()) + "\n");
        // Three sources, best first: a class serving in this process gives its live port and
        // member count; otherwise a placement row that is held and has a port; otherwise the
        // configured address with 0 online. A class that nobody holds is therefore still listed.
        for (const auto& cc : m_cfg.classes) {
            const ClassState* here = nullptr;
            for (const auto& cls : m_classes)
                if (cls->cfg.name == cc.name && cls->serving)
                    here = cls.get();
            const PlacementRow* row = nullptr;
            for (const auto& r : m_placed)
                if (r.cls == cc.name && r.held && r.port > 0)
                    row = &r;
            if (here)
                entry(cc, m_cfg.advertise.empty() ? cc.host : m_cfg.advertise, here->port,
                      here->online.size());
            else if (row)
                entry(cc, row->address.empty() ? cc.host : row->address, row->port,
                      std::size_t(std::max(0, row->online)));
            else
                entry(cc, cc.host, cc.port, 0);
        }
    }
    Send(c, OP_LOGGED_OUT, "");
    c.closeAfterFlush = true;
    Flush(c);
}

// Checks the class at once but leaves the password to the verifier: the login is queued as Pending
// and TakeLogins decides when it is submitted. The fields are name of the class, user and
// password; every field from the third on is scrubbed, so a password split by a line break leaves
// no piece in f.
void Server::OnLogin(Connection& c, const std::string& text) {
    // The password never leaves this function except into the verifier.
    auto f = Fields(text);
    std::string password = Field(f, 2);
    for (std::size_t i = 2; i < f.size(); ++i)
        Scrub(f[i]);
    const std::string cls = Field(f, 0), user = Field(f, 1);
    auto refuse = [&](const char* reason, const char* logWhy) {
        Scrub(password);
        Log("%s: login as %s refused: %s", c.peer.c_str(), ValidName(user) ? user.c_str() : "?",
            logWhy);
        Send(c, OP_LOGIN_FAILED, std::string(reason) + "\n");
        c.closeAfterFlush = true;
        Flush(c);
    };
    if (cls != c.cls->cfg.name)
        return refuse("this server does not hold that class", "wrong class");
    // acc stays null for an invalid name, a name not enrolled in this class, an empty password, or
    // an enrolled name without an account. All four take the same dummy path and get the same
    // answer.
    const Account* acc = nullptr;
    if (ValidName(user) && c.cls->accounts.count(user) && !password.empty())
        for (const auto& a : m_cfg.accounts)
            if (a.name == user)
                acc = &a;
    // Names that fail ValidName are replaced by "?", so raw client text reaches neither the log
    // nor the guard, and all such names count as one account.
    const std::string account = ValidName(user) ? user : "?";
    // An unknown name is checked against a dummy hash, so that its refusal
    // takes as long as a wrong password's and names cannot be probed.
    c.user = account;
    c.auth = Connection::Auth::Pending;
    c.loginWaiting = true;
    // The queue holds a pointer to the hash, not a copy, until TakeLogins submits the job. The
    // accounts in m_cfg and m_dummyHash must therefore stay where they are while logins wait.
    m_waitingLogins.push_back({c.Id(), acc ? &acc->passwordHash : &m_dummyHash, std::move(password),
                               acc == nullptr});
    Scrub(password);
    TakeLogins();
}

// Walks the waiting logins once, asking the guard about each: Wait leaves it queued, Refuse
// answers and closes, anything else goes to the verifier. It runs after each new login and after
// each batch of results, the two moments when something may be able to proceed.
void Server::TakeLogins() {
    // Without workers the loop below calls TakeChecks, which calls back into this function. The
    // flag makes that inner call return at once; otherwise it would erase queue entries under the
    // outer loop's iterator.
    if (m_takingLogins)
        return;
    m_takingLogins = true;
    const std::int64_t now = NowMs();
    // In the order they came: a login waits its turn behind earlier ones
    // that can go, never behind one that cannot.
    for (auto w = m_waitingLogins.begin(); w != m_waitingLogins.end();) {
        auto it = m_conns.find(w->connId);
        Connection* c = it == m_conns.end() ? nullptr : it->second.get();
        // The queue knows connections by id only, so one that closed while waiting is noticed
        // here, and its password is wiped before the entry goes.
        if (!c || c->dead || !c->loginWaiting) {
            Scrub(w->password);
            w = m_waitingLogins.erase(w);
            continue;
        }
        const char* why = nullptr;
        bool suspect = false;
        const auto verdict = m_guard.Admit(c->address, c->user, now, why, suspect);
        if (verdict == LoginGuard::Verdict::Wait) {
            ++w;
            continue;
        }
        c->loginWaiting = false;
        if (verdict == LoginGuard::Verdict::Refuse) {
            // Counted and logged as one line per address (Tick), not one per refusal.
            Scrub(w->password);
            w = m_waitingLogins.erase(w);
            c->auth = Connection::Auth::None;
            c->user.clear();
            Send(*c, OP_LOGIN_FAILED, "the server is busy, please try again\n");
            c->closeAfterFlush = true;
            Flush(*c);
            continue;
        }
        // Recorded before Submit, keyed by connection id: TakeChecks ignores a result that has no
        // entry here, and without workers it looks for it a few lines further on. The address and
        // account are copied because the connection may be gone by then.
        m_checks[c->Id()] = {c->address, c->user, suspect, w->dummy};
        // The suspect flag fills the job's later field, which puts the check behind those of
        // addresses without failures. The hash is copied here, so the job no longer depends on the
        // account list.
        m_auth->Submit({c->Id(), *w->hash, std::move(w->password), false, suspect});
        Scrub(w->password);
        w = m_waitingLogins.erase(w);
        if (m_cfg.hashWorkers == 0)
            TakeChecks(); // checked at once: its outcome is counted before the next
    }
    m_takingLogins = false;
}

// Collects finished checks, reports each to the guard and completes the logins whose connections
// are still there. Runs on the loop thread, since it touches connections and class state without a
// lock.
void Server::TakeChecks() {
    for (auto& job : m_auth->Take()) {
        auto ck = m_checks.find(job.connId);
        if (ck == m_checks.end())
            continue;
        const Check check = std::move(ck->second);
        m_checks.erase(ck);
        // A match against the dummy hash still fails: that hash belongs to no account, so only a
        // real account's hash can let anyone in.
        const bool ok = job.ok && !check.dummy;
        // Done is called before looking for the connection, so that a client hanging up during its
        // check does not keep the outcome from the guard.
        m_guard.Done(check.address, check.account, check.suspect, ok, NowMs());
        auto it = m_conns.find(job.connId);
        if (it != m_conns.end() && !it->second->dead)
            FinishLogin(*it->second, ok, check.dummy ? "unknown name" : "wrong password");
    }
    TakeLogins(); // room for the logins waiting their turn
}

// Completes a login on the loop thread. The client gets the same text whichever way it failed;
// failWhy goes to the log only. On success the order matters: the old entry is removed, the new
// one stored, its frame cached, then the snapshot is sent and the others are told.
void Server::FinishLogin(Connection& c, bool ok, const char* failWhy) {
    ClassState& cls = *c.cls;
    if (!ok) {
        Log("%s: login as %s refused: %s", c.peer.c_str(), c.user.c_str(), failWhy);
        c.auth = Connection::Auth::None;
        c.user.clear();
        Send(c, OP_LOGIN_FAILED, "wrong name or password\n");
        c.closeAfterFlush = true;
        Flush(c);
        return;
    }
    // A second login under the same name replaces the first (a client whose
    // connection died can come back at once).
    if (Online* old = cls.Find(c.user)) {
        Connection* oc = old->conn;
        Log("%s: %s logged in again; the older connection is closed", c.peer.c_str(),
            c.user.c_str());
        if (oc) {
            Send(*oc, OP_LOGGED_OUT, "");
            oc->closeAfterFlush = true;
            Flush(*oc);
            oc->auth = Connection::Auth::None;
        }
        // Must run before the new entry is stored: Logout erases by name, so afterwards it would
        // remove the new login instead of the old. It also ends the old chat or leaves the old
        // group, so the new connection starts in the lobby.
        Logout(cls, c.user);
    }
    c.auth = Connection::Auth::In;
    LoggedIn(c);
    c.lastPing = Now();
    Online o;
    o.conn = &c;
    o.name = c.user;
    cls.online[c.user] = o;
    // Points into the map node, not at the local o, which is gone when this function returns.
    // Other logins and logouts do not move a std::map node; only erasing this name ends its life.
    c.online = &cls.online[c.user];
    Log("%s: %s logged into %s", c.peer.c_str(), c.user.c_str(), cls.cfg.name.c_str());
    const std::string entry = MemberEntry(cls, cls.online[c.user]);
    cls.memberFrames[c.user] = EncodeFrame(OP_DIRECTORY_ADD, entry);
    // The member is already in cls.online, so the snapshot contains its own row as well.
    SendSnapshot(c, cls, c.user);
    Broadcast(cls, OP_DIRECTORY_ADD, entry, c.user);
}

// Sends everything a client needs after login: pages, enrolled names, then a directory reset
// followed by one row per group and per online member. The reset must stay last in the head,
// because the rows appended after it are the directory that it clears the way for.
void Server::SendSnapshot(Connection& c, ClassState& cls, const std::string& name) {
    // Built at the first login and reused for each later one. Pages or accounts changed afterwards
    // would not show up until snapshotHead is cleared.
    if (cls.snapshotHead.empty()) {
        std::string& h = cls.snapshotHead;
        const auto& pages = cls.cfg.pages;
        h += EncodeFrame(OP_URL_LIST, std::to_string(pages.size()) + "\n");
        for (const auto& p : pages)
            h += EncodeFrame(OP_URL_ENTRY, p.title + "\n" + p.address + "\n");
        h += EncodeFrame(OP_URL_LIST_END, "");
        h += EncodeFrame(OP_MEMBER_LIST, std::to_string(cls.accounts.size()) + "\n");
        for (const auto& a : cls.accounts)
            h += EncodeFrame(OP_MEMBER_ENTRY, cls.cfg.name + "\n" + a + "\n");
        h += EncodeFrame(OP_LOGIN_DONE, "");
        h += EncodeFrame(OP_DIRECTORY_RESET, "");
    }
    std::string dir = cls.snapshotHead;
    // One-to-one chats have no row of their own; they show only in the location and status of
    // their two members.
    for (const auto& [id, s] : cls.sessions)
        if (s->group)
            dir += EncodeFrame(OP_DIRECTORY_ADD, GroupEntry(cls, *s));
    for (const auto& [n, o] : cls.online) {
        auto f = cls.memberFrames.find(n);
        dir += f != cls.memberFrames.end() ? f->second
                                           : EncodeFrame(OP_DIRECTORY_ADD, MemberEntry(cls, o));
    }
    Queue(c, dir);
    SendMessageList(cls, name);
}

// Builds a member's directory row, eight lines: name, class, "member", location, "-", status,
// group number, 0. Derived afresh from the session, so it must be called after a change. In group
// 3 an ordinary member gives "Group 3", "In group", 3; its leader gives "Group 3", "Leading
// group", 0.
std::string Server::MemberEntry(ClassState& cls, const Online& o) {
    std::string location = "Lobby", status = "Available";
    int group = 0;
    if (o.session && o.session->group) {
        location = "Group " + std::to_string(o.session->number);
        status = o.session->leader == o.name ? "Leading group" : "In group";
        // The leader's own record carries no group number (its location still
        // names the group): older clients counted the leader's own row as a
        // member to hand over to.
        group = o.session->leader == o.name ? 0 : o.session->number;
    } else if (o.session) {
        location = "Chat";
        status = "Chatting";
    }
    return o.name + "\n" + cls.cfg.name + "\nmember\n" + location + "\n-\n" + status + "\n" +
           std::to_string(group) + "\n0\n";
}

// Uses the same eight positions as a member's row, with the leader, subject and member count in
// place of location details. The "Group #n" label identifies the row, and EndSession builds the
// same label to remove it, so the two must stay alike.
std::string Server::GroupEntry(ClassState& cls, const ChatSession& s) {
    return "Group #" + std::to_string(s.number) + "\n" + cls.cfg.name + "\ngroup\n" +
           (s.leader.empty() ? "-" : s.leader) + "\n" + s.subject + "\nOpen\n" +
           std::to_string(s.number) + "\n" + std::to_string(s.members.size()) + "\n";
}

// Call after any change to a member's session or to who leads its group. The cached copy is an ADD
// frame although the broadcast is an UPDATE, because the cache feeds the snapshots of later
// logins, which start from an empty directory. Does nothing for a name that is not logged in.
void Server::UpdateMember(ClassState& cls, const std::string& name) {
    if (Online* o = cls.Find(name)) {
        const std::string entry = MemberEntry(cls, *o);
        cls.memberFrames[name] = EncodeFrame(OP_DIRECTORY_ADD, entry);
        Broadcast(cls, OP_DIRECTORY_UPDATE, entry);
    }
}

void Server::UpdateGroup(ClassState& cls, const ChatSession& s) {
    Broadcast(cls, OP_DIRECTORY_UPDATE, GroupEntry(cls, s));
}

// Takes the name by value because callers may pass the name stored inside the entry, which is
// destroyed below while the name is still needed for the broadcast. Pointers and references to the
// entry are dead once this returns.
void Server::Logout(ClassState& cls, std::string name) {
    Online* o = cls.Find(name);
    if (!o)
        return;
    // First of all, while the entry can still be found: LeaveSession looks it up by name, and the
    // session's entries list points at it.
    if (o->session)
        LeaveSession(cls, name, false);
    // Requests that wait for this member's answer are refused.
    for (auto& [n, other] : cls.online)
        if (other.pendingChatTo == name && other.conn) {
            other.pendingChatTo.clear();
            Send(*other.conn, OP_CHAT_REFUSE, n + "\n" + name + "\n");
        }
    if (o->conn)
        o->conn->online = nullptr;
    cls.online.erase(name);
    cls.memberFrames.erase(name);
    Broadcast(cls, OP_DIRECTORY_REMOVE,
              name + "\n" + cls.cfg.name + "\nmember\n-\n-\nGone\n0\n0\n");
}

// The id only ever counts up and is the map key; the group number is what members see and is
// reused. With groups 1 and 3 open, the next one is 2. The map owns the session, so the returned
// reference holds until EndSession erases it. One-to-one chats keep number 0.
ChatSession& Server::NewSession(ClassState& cls, bool group) {
    auto s = std::make_unique<ChatSession>();
    s->cls = &cls;
    s->id = cls.nextSession++;
    s->group = group;
    if (group) { // the lowest group number not in use
        std::set<int> used;
        for (const auto& [id, x] : cls.sessions)
            if (x->group)
                used.insert(x->number);
        s->number = 1;
        while (used.count(s->number))
            ++s->number;
    }
    auto& ref = *s;
    cls.sessions[ref.id] = std::move(s);
    return ref;
}

// Adds a member to both parallel lists, members and entries. It does not check for an earlier
// session, so callers must make sure that the member has left it or has none. Directory rows are
// left to the caller too, which can first complete all the joins.
void Server::JoinSession(ClassState& cls, ChatSession& s, const std::string& name) {
    FlushRelay();
    Online* o = cls.Find(name);
    if (!o)
        return;
    SetSession(*o, &s);
    // Joining settles any open request, so a late answer from somebody else no longer finds it
    // pending and cannot pull the member into a second session.
    o->pendingChatTo.clear();
    o->pendingGroup = 0;
    s.members.push_back(name);
    s.entries.push_back(o);
}

// Releases the remaining members, sends each connected one OP_DISCONNECT and destroys the session.
// The reference s is invalid afterwards, which is why the members, the group flag and the label
// are copied out before the erase.
void Server::EndSession(ClassState& cls, ChatSession& s) {
    FlushRelay();
    const auto members = s.members;
    for (const auto& m : members)
        if (Online* o = cls.Find(m); o && o->session == &s) {
            SetSession(*o, nullptr);
            if (o->conn)
                Send(*o->conn, OP_DISCONNECT, "");
        }
    const bool group = s.group;
    const std::string label = "Group #" + std::to_string(s.number);
    cls.sessions.erase(s.id);
    if (group)
        Broadcast(cls, OP_DIRECTORY_REMOVE,
                  label + "\n" + cls.cfg.name + "\ngroup\n-\n-\nGone\n0\n0\n");
    // Comes after the links are cleared, so the rows now say "Lobby".
    for (const auto& m : members)
        UpdateMember(cls, m);
}

// Takes one member out of its session. With tellLeaver false the leaver gets no OP_DISCONNECT, as
// when it logs out or moves straight into another session. In a one-to-one chat it is then also
// missing from EndSession's updates, so a caller that keeps it online must call UpdateMember
// itself.
void Server::LeaveSession(ClassState& cls, const std::string& name, bool tellLeaver) {
    FlushRelay();
    Online* o = cls.Find(name);
    if (!o || !o->session)
        return;
    ChatSession& s = *o->session;
    if (!s.group) {        // one-to-one: the chat ends for both
        if (!tellLeaver) { // the leaver is going away: only the partner is told
            SetSession(*o, nullptr);
            s.members.erase(std::remove(s.members.begin(), s.members.end(), name), s.members.end());
            s.entries.erase(std::remove(s.entries.begin(), s.entries.end(), o), s.entries.end());
        }
        EndSession(cls, s);
        return;
    }
    SetSession(*o, nullptr);
    if (tellLeaver && o->conn)
        Send(*o->conn, OP_DISCONNECT, "");
    s.members.erase(std::remove(s.members.begin(), s.members.end(), name), s.members.end());
    s.entries.erase(std::remove(s.entries.begin(), s.entries.end(), o), s.entries.end());
    // The last one out closes the group. EndSession finds no members to update any more, so the
    // leaver's row is refreshed here; s must not be touched after the call.
    if (s.members.empty()) {
        EndSession(cls, s);
        UpdateMember(cls, name);
        return;
    }
    bool tokenChanged = false;
    s.tpQueue.erase(std::remove(s.tpQueue.begin(), s.tpQueue.end(), name), s.tpQueue.end());
    // The TextPad token passes to the head of the queue: if A holds it with B and C waiting and A
    // leaves, B holds it and only C waits. With an empty queue nobody holds it.
    if (s.tpHolder == name) {
        s.tpHolder.clear();
        if (!s.tpQueue.empty()) {
            s.tpHolder = s.tpQueue.front();
            s.tpQueue.pop_front();
        }
        tokenChanged = true;
    }
    if (s.leader == name) { // the longest-standing member leads on
        // members is in joining order and the leaver is already out of it, so the front is the one
        // who has been in longest.
        s.leader = s.members.front();
        if (Online* nl = cls.Find(s.leader); nl && nl->conn)
            Send(*nl->conn, OP_LEADERSHIP, s.leader + "\n" + std::to_string(s.number) + "\n");
        UpdateMember(cls, s.leader);
    }
    if (tokenChanged && s.tpOpen)
        AnnounceToken(s);
    UpdateMember(cls, name);
    UpdateGroup(cls, s);
}

// Gives one connection the token state, for a member who joins while the TextPad is open. The
// frames and their order are those of AnnounceToken; change both together.
void Server::SendToken(Connection& c, ChatSession& s) {
    Send(c, OP_TP_CONTROLLER, (s.tpHolder.empty() ? std::string("No One") : s.tpHolder) + "\n");
    Send(c, OP_TP_QUEUE_BEGIN, std::to_string(s.tpQueue.size()) + "\n");
    for (const auto& q : s.tpQueue)
        Send(c, OP_TP_QUEUE_ENTRY, q + "\n");
    Send(c, OP_TP_QUEUE_END, "");
}

void Server::AnnounceToken(ChatSession& s) {
    // One buffer for every participant; its copies count against the
    // allowance of the member whose frame made the change.
    std::string frames =
        EncodeFrame(OP_TP_CONTROLLER,
                    (s.tpHolder.empty() ? std::string("No One") : s.tpHolder) + "\n") +
        EncodeFrame(OP_TP_QUEUE_BEGIN, std::to_string(s.tpQueue.size()) + "\n");
    for (const auto& q : s.tpQueue)
        frames += EncodeFrame(OP_TP_QUEUE_ENTRY, q + "\n");
    frames += EncodeFrame(OP_TP_QUEUE_END, "");
    const auto bytes = std::make_shared<const std::string>(std::move(frames));
    FlushRelay();
    std::size_t receivers = 0;
    for (Online* o : s.entries)
        if (o->session == &s && o->conn) {
            QueueShared(*o->conn, bytes);
            ++receivers;
        }
    // Each receiver gets three fixed frames (controller, queue begin, queue end) plus one per
    // waiting member: 4 receivers and a queue of 2 make 4 x 5 = 20 frames.
    ChargeFanOut(double(receivers) * double(s.tpQueue.size() + 3),
                 double(receivers) * double(bytes->size()));
}

// Runs the TextPad token: at most one holder, the others in a queue, and both empty while the pad
// is closed. Changes to the token are followed by AnnounceToken, which sends the whole state, so
// clients need not work out the effect of a request themselves.
void Server::OnTextPad(ClassState& cls, Online& me, std::uint8_t op, const std::string& text) {
    (void)cls;
    ChatSession* sp = me.session;
    if (!sp)
        return;
    ChatSession& s = *sp;
    const auto f = Fields(text);
    // These three frames carry the name they act for in the first field; it has to be the sender's
    // own, so nobody requests, releases or takes the token for another member.
    const bool named = op == OP_TP_REQUEST || op == OP_TP_RELEASE || op == OP_TP_TAKE;
    if (named && Field(f, 0) != me.name) {
        if (MayLogRefusal())
            Log("%s: %s frame naming %s refused", me.name.c_str(),
                OpcodeName(op) ? OpcodeName(op) : "?", Field(f, 0).c_str());
        return;
    }
    switch (op) {
    case OP_TP_OPEN: {
        // A reopen by the holder (a file loaded into the TextPad) keeps the
        // token; any other open starts with nobody in control.
        const bool keep = s.tpOpen && s.tpHolder == me.name;
        s.tpOpen = true;
        if (!keep) {
            s.tpHolder.clear();
            s.tpQueue.clear();
        }
        ToSession(s, OP_TP_OPEN, "", me.name);
        AnnounceToken(s);
        return;
    }
    case OP_TP_CLOSE:
        if (!s.tpOpen)
            return;
        s.tpOpen = false;
        s.tpHolder.clear();
        s.tpQueue.clear();
        ToSession(s, OP_TP_CLOSE, "", me.name);
        return;
    case OP_TP_REQUEST:
        if (!s.tpOpen)
            return;
        if (s.tpHolder.empty())
            s.tpHolder = me.name;
        else if (s.tpHolder != me.name) {
            // A request works as a switch: the first one from a waiting member joins the end of
            // the queue, a second one withdraws it. The holder's own request changes nothing but
            // is answered with the current state.
            auto it = std::find(s.tpQueue.begin(), s.tpQueue.end(), me.name);
            if (it == s.tpQueue.end())
                s.tpQueue.push_back(me.name);
            else
                s.tpQueue.erase(it);
        }
        AnnounceToken(s);
        return;
    case OP_TP_RELEASE:
        if (!s.tpOpen || s.tpHolder != me.name)
            return;
        s.tpHolder.clear();
        if (!s.tpQueue.empty()) {
            s.tpHolder = s.tpQueue.front();
            s.tpQueue.pop_front();
        }
        AnnounceToken(s);
        return;
    case OP_TP_TAKE:
        // Only a group has a leader, so in a one-to-one chat a take is refused for both sides.
        if (!s.tpOpen || !s.group || s.leader != me.name) {
            if (MayLogRefusal())
                Log("%s: take of the TextPad refused (not the group's leader)", me.name.c_str());
            return;
        }
        // The previous holder is not put into the queue; it has to request the token again. The
        // leader's own place in the queue goes, as a holder must not also wait.
        s.tpHolder = me.name;
        s.tpQueue.erase(std::remove(s.tpQueue.begin(), s.tpQueue.end(), me.name), s.tpQueue.end());
        AnnounceToken(s);
        return;
    case OP_TP_CHAR:
    case OP_TP_CARET:
    case OP_TP_SELECTION:
        if (!s.tpOpen || s.tpHolder != me.name)
            return; // only the holder edits
        ToSession(s, op, text, me.name);
        return;
    default:
        return;
    }
}

// Handles frames of a logged-in member: those with a body first, then plain relays and the
// TextPad, then the requests. self refers to the name inside the directory entry, so neither it
// nor me may be used after Logout.
void Server::OnClassFrame(Connection& c, Online& me, std::uint8_t op, std::string& text) {
    ClassState& cls = *c.cls;
    const std::string& self = me.name;
    auto refuse = [&](const char* what) {
        if (MayLogRefusal())
            Log("%s: %s refused: %s", self.c_str(), OpcodeName(op) ? OpcodeName(op) : "frame",
                what);
    };
    if (IsBodyFrame(op)) {
        const auto f = Fields(text);
        const std::int64_t size = LenientInt(Field(f, 0));
        if (size < 1)
            return; // no body follows
        // Ends the connection instead of refusing the frame, since a refused body would still have
        // to be read to its end to reach the next frame.
        if (size > m_cfg.limits.maxRelayBytes) {
            Kill(c, "body over the relay limit");
            return;
        }
        bool ok = me.session != nullptr;
        // The header goes to the receivers as it came: one longer than a
        // client takes would end inside its frame limit, and the rest would
        // read as frames of the sender's making. Its body is still read.
        if (ok && text.size() > kMaxRelayText)
            ok = false, refuse("frame too long for the receivers");
        if (op == OP_SOUND && !ValidStoreName(Field(f, 1)))
            ok = false, refuse("invalid sound name");
        if (op == OP_TP_CONTENTS && me.session &&
            (!me.session->tpOpen || me.session->tpHolder != self))
            ok = false, refuse("not in control of the TextPad");
        // Called for refused bodies as well, with ok false: the announced bytes follow in any case
        // and have to be consumed, or they would be read as frames.
        StartBody(c, size, ok, me.session, op, text);
        return;
    }
    if (IsRelayFrame(op)) {
        if (!me.session)
            return;
        if (op == OP_CHAT_TEXT) {
            FieldReader r(text);
            const auto sender = r.ReadField();
            if (!sender || *sender != self)
                return refuse("sender is not the logged-in user");
            if (text.size() > kMaxRelayText) { // cut so receivers can take it
                // One byte less than the limit leaves room for the newline that ends the last
                // field, so the result is exactly kMaxRelayText long.
                text.resize(kMaxRelayText - 1);
                text.push_back('\n');
            }
        }
        ToSession(*me.session, op, text, self);
        return;
    }
    if (IsTextPadFrame(op)) {
        OnTextPad(cls, me, op, text);
        return;
    }
    const auto f = Fields(text);
    switch (op) {
    case OP_PING:
    case OP_LOGIN:
        return;
    case OP_LOGOUT: {
        // Logged before Logout, which destroys the name that self refers to; after it only c is
        // used.
        Log("%s logged out of %s", self.c_str(), cls.cfg.name.c_str());
        c.auth = Connection::Auth::None;
        Logout(cls, self);
        Send(c, OP_LOGGED_OUT, "");
        c.closeAfterFlush = true;
        Flush(c);
        return;
    }
    case OP_CHAT_REQUEST: {
        if (Field(f, 0) != self)
            return refuse("requester is not the logged-in user");
        const std::string target = Field(f, 1);
        Online* t = cls.Find(target);
        // A target that is unknown, the requester itself, already in a session or without a
        // connection gives the same refusal; an empty name is sent back as "-".
        if (!t || target == self || t->session || !t->conn) {
            Send(c, OP_CHAT_REFUSE, self + "\n" + (target.empty() ? "-" : target) + "\n");
            return;
        }
        // A member has one open request at a time: a new chat request replaces an earlier one and
        // cancels a group request. The answer is checked against this field.
        me.pendingChatTo = target;
        me.pendingGroup = 0;
        Send(*t->conn, OP_CHAT_REQUEST, self + "\n" + target + "\n");
        return;
    }
    case OP_CHAT_ACCEPT:
    case OP_CHAT_REFUSE: {
        if (Field(f, 1) != self)
            return refuse("answer does not come from the logged-in user");
        const std::string requester = Field(f, 0);
        Online* r = cls.Find(requester);
        // An answer counts only while the requester still waits for exactly this member; a request
        // since replaced or settled makes it stale.
        const bool valid = r && r->pendingChatTo == self && r->conn;
        if (op == OP_CHAT_REFUSE) {
            if (valid) {
                r->pendingChatTo.clear();
                Send(*r->conn, OP_CHAT_REFUSE, requester + "\n" + self + "\n");
            }
            return;
        }
        // The answering client has entered its chat already; without a
        // requester still waiting, that chat ends at once.
        if (!valid || r->session) {
            Send(c, OP_DISCONNECT, "");
            return;
        }
        if (me.session)
            LeaveSession(cls, self, false);
        ChatSession& s = NewSession(cls, false);
        JoinSession(cls, s, requester);
        JoinSession(cls, s, self);
        Send(*r->conn, OP_CHAT_ACCEPT, requester + "\n" + self + "\n");
        // Both rows are sent after both joins, so each already shows the finished chat.
        UpdateMember(cls, requester);
        UpdateMember(cls, self);
        return;
    }
    case OP_CREATE_GROUP: {
        std::string subject = Field(f, 0).substr(0, 127);
        if (subject.empty())
            subject = "-";
        if (me.session)
            LeaveSession(cls, self, false);
        ChatSession& s = NewSession(cls, true);
        s.subject = subject;
        s.leader = self;
        JoinSession(cls, s, self);
        Send(c, OP_LEADERSHIP, self + "\n" + std::to_string(s.number) + "\n");
        // After the join, so that the group's row already counts its creator: 1 member.
        Broadcast(cls, OP_DIRECTORY_ADD, GroupEntry(cls, s));
        UpdateMember(cls, self);
        return;
    }
    case OP_GROUP_REQUEST: {
        if (Field(f, 0) != self)
            return refuse("requester is not the logged-in user");
        const int number = LenientInt(Field(f, 1));
        ChatSession* g = nullptr;
        for (auto& [id, s] : cls.sessions)
            if (s->group && s->number == number)
                g = s.get();
        Online* leader = g ? cls.Find(g->leader) : nullptr;
        // A requester who is still in a session is refused too, so a group can be joined only from
        // the lobby.
        if (!g || !leader || !leader->conn || me.session) {
            Send(c, OP_GROUP_REFUSE, self + "\n" + std::to_string(number) + "\n");
            return;
        }
        // Holds the group's number, not its leader: if the leadership changes while the request is
        // open, the new leader can answer it. Numbers start at 1, so 0 means no request.
        me.pendingGroup = number;
        me.pendingChatTo.clear();
        Send(*leader->conn, OP_GROUP_REQUEST, self + "\n" + std::to_string(number) + "\n");
        return;
    }
    case OP_GROUP_ACCEPT:
    case OP_GROUP_REFUSE: {
        if (Field(f, 1) != self)
            return refuse("answer does not come from the logged-in user");
        ChatSession* g = me.session;
        if (!g || !g->group || g->leader != self)
            return refuse("only the group's leader answers");
        const std::string requester = Field(f, 0);
        Online* r = cls.Find(requester);
        // A late or repeated answer is dropped without a reply; the first acceptance has already
        // cleared pendingGroup through JoinSession.
        if (!r || r->pendingGroup != g->number || !r->conn || r->session)
            return;
        if (op == OP_GROUP_REFUSE) {
            r->pendingGroup = 0;
            Send(*r->conn, OP_GROUP_REFUSE, requester + "\n" + self + "\n");
            return;
        }
        JoinSession(cls, *g, requester);
        Send(*r->conn, OP_GROUP_ACCEPT, requester + "\n" + self + "\n");
        if (g->tpOpen) { // a late joiner opens the running TextPad
            Send(*r->conn, OP_TP_OPEN2, "");
            SendToken(*r->conn, *g);
        }
        UpdateMember(cls, requester);
        UpdateGroup(cls, *g);
        return;
    }
    case OP_LEADERSHIP: {
        ChatSession* g = me.session;
        const std::string next = Field(f, 0);
        if (!g || !g->group || g->leader != self)
            return refuse("not the group's leader");
        if (next == self ||
            std::find(g->members.begin(), g->members.end(), next) == g->members.end())
            return refuse("new leader is not in the group");
        g->leader = next;
        if (Online* nl = cls.Find(next); nl && nl->conn)
            Send(*nl->conn, OP_LEADERSHIP, next + "\n" + std::to_string(g->number) + "\n");
        // Both rows depend on who leads, so the old and the new leader are refreshed, then the
        // group's row, which names the leader.
        UpdateMember(cls, next);
        UpdateMember(cls, self);
        UpdateGroup(cls, *g);
        return;
    }
    case OP_DISCONNECT:
        if (me.session)
            LeaveSession(cls, self, true);
        else
            Send(c, OP_DISCONNECT, ""); // a client that believes it is in a chat gets out of it
        return;
    case OP_SEND_MESSAGE:
        BeginMessage(c, me, text);
        return;
    case OP_READ_MESSAGE:
        ReadMessage(c, me, text);
        return;
    case OP_DELETE_MESSAGE:
        DeleteMessage(c, me, text);
        return;
    default:
        return; // unlisted: ignored, like the client does
    }
}
