// Names and directions of the opcodes, from the catalogue.
#include "net/Opcodes.h"

#include <array>

namespace {
struct OpcodeInfo {
    const char* name = nullptr;
    bool inbound = false;
};

// Slots that no catalogue entry fills keep a null name and inbound false, so an unlisted value
// such as 200 reads as not inbound.
constexpr std::array<OpcodeInfo, 256> BuildInfo() {
    std::array<OpcodeInfo, 256> info{};
#define VESTREL_INFO_IN(v, name, owner, handler) info[v] = {#name, true};
#define VESTREL_INFO_OUT(v, name) info[v] = {#name, false};
    VESTREL_OPCODES(VESTREL_INFO_IN, VESTREL_INFO_OUT)
#undef VESTREL_INFO_IN
#undef VESTREL_INFO_OUT
    return info;
}

constexpr auto kInfo = BuildInfo();

constexpr int CountInbound() {
    int n = 0;
    for (const auto& i : kInfo)
        n += i.inbound ? 1 : 0;
    return n;
}
// Two IN entries with the same value fill one slot and lower the count, so such a slip stops the
// build too.
static_assert(CountInbound() == 51, "the client handles exactly 51 inbound opcodes");
} // namespace

const char* OpcodeName(std::uint8_t opcode) {
    return kInfo[opcode].name;
}

bool IsInboundOpcode(std::uint8_t opcode) {
    return kInfo[opcode].inbound;
}
