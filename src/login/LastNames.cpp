// The last name used with each class-list server.
#include "login/LastNames.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {
// Enough for any teaching assistant's set of servers; the oldest go first.
constexpr std::size_t kMaxServers = 50;

struct Line {
    std::string server;
    std::string name;
};

std::vector<Line> ReadAll() {
    std::vector<Line> lines;
    std::ifstream in(kLastNamesFile, std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        const auto tab = text.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 == text.size())
            continue;
        lines.push_back({text.substr(0, tab), text.substr(tab + 1)});
    }
    return lines;
}

bool Fits(const std::string& s) {
    return s.find_first_of(std::string("\t\r\n\0", 4)) == std::string::npos;
}
} // namespace

std::string LastNameFor(const std::string& server) {
    for (const Line& l : ReadAll())
        if (l.server == server)
            return l.name;
    return {};
}

bool RememberLastName(const std::string& server, const std::string& name) {
    if (server.empty() || name.empty() || !Fits(server) || !Fits(name))
        return false;
    std::vector<Line> lines = ReadAll();
    std::erase_if(lines, [&](const Line& l) { return l.server == server; });
    lines.insert(lines.begin(), {server, name});
    if (lines.size() > kMaxServers)
        lines.resize(kMaxServers);
    std::ostringstream out;
    for (const Line& l : lines)
        out << l.server << '\t' << l.name << '\n';
    // Written whole, then put in place, so a full disk never leaves half a file.
    const char* tmp = "qln-names.txt.new";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!(f << out.str()) || !f.flush())
            return false;
    }
    return std::rename(tmp, kLastNamesFile) == 0;
}
