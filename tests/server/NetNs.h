#pragma once
// A network namespace joined to this one by a veth pair (as root, with
// `ip`): a host inside it is another machine on a link. Cut() takes the link
// down on this side: every packet is dropped from then on and nothing is
// closed, as when a machine loses power or its cable.
#include <cstdlib>
#include <string>
#include <unistd.h>

class NetNs {
public:
    NetNs() {
        const int n = int(getpid() % 200) + 20;
        const std::string id = std::to_string(getpid());
        m_name = "vestrel" + id;
        m_outer = "vso" + id;
        m_inner = "vsi" + id;
        m_net = "10.77." + std::to_string(n) + ".";
        if (geteuid() != 0) {
            m_why = "needs root for network namespaces";
            return;
        }
        m_ok = Run("ip netns add " + m_name) &&
               Run("ip link add " + m_outer + " type veth peer name " + m_inner) &&
               Run("ip link set " + m_inner + " netns " + m_name) &&
               Run("ip addr add " + Outer() + "/24 dev " + m_outer) &&
               Run("ip link set " + m_outer + " up") &&
               Run("ip netns exec " + m_name + " ip addr add " + Inner() + "/24 dev " + m_inner) &&
               Run("ip netns exec " + m_name + " ip link set " + m_inner + " up") &&
               Run("ip netns exec " + m_name + " ip link set lo up");
        if (!m_ok)
            m_why = "ip netns and veth links are not available here";
    }
    ~NetNs() {
        Run("ip link del " + m_outer);
        Run("ip netns del " + m_name);
    }
    NetNs(const NetNs&) = delete;
    NetNs& operator=(const NetNs&) = delete;
    bool Ok() const { return m_ok; }
    const std::string& Why() const { return m_why; }
    const std::string& Name() const { return m_name; }
    std::string Outer() const { return m_net + "1"; } // this side
    std::string Inner() const { return m_net + "2"; } // inside the namespace
    bool Cut() { return Run("ip link set " + m_outer + " down"); }

private:
    static bool Run(const std::string& cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }
    std::string m_name, m_outer, m_inner, m_net, m_why;
    bool m_ok = false;
};
