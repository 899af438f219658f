// Several hosts on one PostgreSQL store: taking and giving up classes as the
// placement decides, and the accounts every host shares.
#include "server/Log.h"
#include "server/Server.h"

#include <algorithm>
#include <sys/epoll.h>
#include <unistd.h>

void Server::TakePlacement() {
    if (!m_placement)
        return;
    for (auto& e : m_placement->Take()) {
        ClassState* cls = nullptr;
        for (auto& c : m_classes)
            if (c->cfg.name == e.cls)
                cls = c.get();
        switch (e.kind) {
        case Placement::Event::Serve:
            if (cls)
                ServeClass(*cls, e.epoch);
            break;
        case Placement::Event::Stop:
            if (cls && cls->serving && cls->epoch == e.epoch)
                StopServing(*cls, e.why.c_str());
            m_placement->Stopped();
            break;
        case Placement::Event::Table:
            m_placed = std::move(e.table);
            break;
        case Placement::Event::Accounts: {
            auto stored = std::make_shared<std::vector<Account>>();
            auto ok = std::make_shared<bool>(false);
            m_store->Submit(
                [stored, ok](StoreEngine& engine) {
                    std::string error;
                    *ok = engine.LoadAccounts(*stored, error);
                    if (!*ok)
                        Log("accounts: cannot read them from the store: %s", error.c_str());
                },
                [this, stored, ok] {
                    if (*ok)
                        ApplyAccounts(*stored);
                });
            break;
        }
        }
    }
}

void Server::ServeClass(ClassState& cls, std::int64_t epoch) {
    if (cls.serving) { // taken again after a lost session: the new epoch counts
        cls.epoch = epoch;
        m_placement->Bound(cls.cfg.name, epoch, cls.port);
        return;
    }
    // The configured port, or (when it is in use here) none: another host
    // that has the port free takes the class.
    cls.port = cls.cfg.port;
    std::string error;
    if (!ListenAll(cls.port, &cls, error)) {
        Log("class %s: %s; left to another host", cls.cfg.name.c_str(), error.c_str());
        cls.port = cls.cfg.port;
        m_placement->Unable(cls.cfg.name);
        return;
    }
    cls.serving = true;
    cls.epoch = epoch;
    cls.onlineSaid = 0;
    Log("class %s on port %d, %zu accounts, %zu course pages (placement epoch %lld)",
        cls.cfg.name.c_str(), cls.port, cls.accounts.size(), cls.cfg.pages.size(),
        static_cast<long long>(epoch));
    m_placement->Bound(cls.cfg.name, epoch, cls.port);
}

void Server::StopServing(ClassState& cls, const char* why) {
    cls.serving = false;
    for (auto& l : m_listeners)
        if (l.cls == &cls && l.fd >= 0) {
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, l.fd, nullptr);
            close(l.fd);
            l.fd = -1;
        }
    std::vector<Connection*> members;
    for (auto& [id, c] : m_conns)
        if (c->cls == &cls && !c->dead)
            members.push_back(c.get());
    // Closed, not logged out: their clients reconnect through the class
    // list and find the class on the host that takes it.
    for (Connection* c : members)
        Kill(*c, why);
    Log("class %s: no longer served here: %s", cls.cfg.name.c_str(), why);
    cls.port = cls.cfg.port;
}

void Server::ApplyAccounts(const std::vector<Account>& stored) {
    // The store's accounts, and the file's for names the store does not have.
    std::vector<Account> all = stored;
    for (const auto& a : m_fileAccounts)
        if (std::none_of(stored.begin(), stored.end(),
                         [&](const Account& s) { return s.name == a.name; }))
            all.push_back(a);
    Log("accounts: %zu in the store, %zu in the configuration file", stored.size(),
        m_fileAccounts.size());
    m_cfg.accounts = std::move(all);
    for (auto& cls : m_classes) {
        std::set<std::string> names;
        for (const auto& a : m_cfg.accounts)
            if (a.classes.empty() ||
                std::find(a.classes.begin(), a.classes.end(), cls->cfg.name) != a.classes.end())
                names.insert(a.name);
        if (names != cls->accounts) {
            cls->accounts = std::move(names);
            cls->snapshotHead.clear(); // the member list in it changed
        }
    }
}
