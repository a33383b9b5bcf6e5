#include "hook/HeaderScan.h"

#include <pcap/dlt.h>

namespace hookscan {
namespace {

constexpr std::uint16_t kEtherIPv4 = 0x0800;
constexpr std::uint16_t kEtherIPv6 = 0x86DD;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kArphrdLoopback = 772;
constexpr std::uint16_t kPacketOutgoing = 4;
constexpr std::uint8_t kProtoTcp = 6;

std::uint16_t Be16(const std::uint8_t *p) { return std::uint16_t(p[0] << 8 | p[1]); }

std::string_view TcpIn(const std::uint8_t *tcp, std::size_t segLen)
{
    if (segLen < 20)
        return {};
    const std::size_t dataOffset = std::size_t(tcp[12] >> 4) * 4;
    if (dataOffset < 20 || dataOffset > segLen)
        return {};
    return {reinterpret_cast<const char *>(tcp + dataOffset), segLen - dataOffset};
}

// Lengths come from the IP header, never from caplen alone: short frames
// are padded on Ethernet, and a snapped frame is cut to what was captured.
std::string_view FromNetwork(std::uint16_t etherType, const std::uint8_t *p, std::size_t len)
{
    if (etherType == kEtherIPv4) {
        if (len < 20 || (p[0] >> 4) != 4)
            return {};
        const std::size_t ihl = std::size_t(p[0] & 0x0f) * 4;
        const std::size_t total = Be16(p + 2);
        const bool fragment = (Be16(p + 6) & 0x1fff) != 0;
        if (p[9] != kProtoTcp || fragment || ihl < 20 || total < ihl)
            return {};
        const std::size_t avail = total < len ? total : len;
        if (avail < ihl)
            return {};
        // A segment cut by the snap length is still read as far as it goes.
        return TcpIn(p + ihl, avail - ihl);
    }
    if (etherType == kEtherIPv6) {
        if (len < 40 || (p[0] >> 4) != 6 || p[6] != kProtoTcp)
            return {};
        const std::size_t total = 40 + std::size_t(Be16(p + 4));
        const std::size_t avail = total < len ? total : len;
        return TcpIn(p + 40, avail - 40);
    }
    return {};
}

std::string_view CutBlock(std::string_view text, std::size_t *consumed)
{
    const std::size_t end = text.find("\r\n\r\n");
    const std::size_t n = end == std::string_view::npos ? text.size() : end + 4;
    *consumed = n;
    return text.substr(0, n);
}

bool HasLocationLine(std::string_view block)
{
    static constexpr std::string_view name = "location: ";
    std::size_t pos = block.find("\r\n");
    while (pos != std::string_view::npos) {
        const std::string_view line = block.substr(pos + 2);
        if (line.size() >= name.size()) {
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i) {
                char c = line[i];
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
                same = c == name[i];
            }
            if (same)
                return true;
        }
        pos = block.find("\r\n", pos + 2);
    }
    return false;
}

} // namespace

const char *FilterText()
{
    return "(ip and tcp and ("
           "tcp[((tcp[12:1] & 0xf0) >> 2):4] = 0x47455420 or "
           "(tcp[((tcp[12:1] & 0xf0) >> 2):4] = 0x48545450 and tcp[((tcp[12:1] & 0xf0) >> 2) + 4:1] = 0x2f)))"
           " or "
           "(ip6 and ip6[6] = 6 and ("
           "ip6[40 + ((ip6[52:1] & 0xf0) >> 2):4] = 0x47455420 or "
           "(ip6[40 + ((ip6[52:1] & 0xf0) >> 2):4] = 0x48545450 and ip6[44 + ((ip6[52:1] & 0xf0) >> 2):1] = 0x2f)))";
}

std::string_view TcpPayload(int linkType, const std::uint8_t *frame, std::size_t caplen)
{
    if (!frame)
        return {};
    switch (linkType) {
    case DLT_EN10MB: {
        if (caplen < 14)
            return {};
        std::size_t off = 12;
        std::uint16_t type = Be16(frame + off);
        while (type == kEtherVlan && caplen >= off + 6) {
            off += 4;
            type = Be16(frame + off);
        }
        off += 2;
        return off <= caplen ? FromNetwork(type, frame + off, caplen - off) : std::string_view{};
    }
    case DLT_LINUX_SLL: {
        if (caplen < 16)
            return {};
        if (Be16(frame) == kPacketOutgoing && Be16(frame + 2) == kArphrdLoopback)
            return {};
        return FromNetwork(Be16(frame + 14), frame + 16, caplen - 16);
    }
    case DLT_LINUX_SLL2: {
        if (caplen < 20)
            return {};
        if (frame[10] == kPacketOutgoing && Be16(frame + 8) == kArphrdLoopback)
            return {};
        return FromNetwork(Be16(frame), frame + 20, caplen - 20);
    }
    case DLT_RAW: {
        if (caplen < 1)
            return {};
        const std::uint16_t type = (frame[0] >> 4) == 6 ? kEtherIPv6 : kEtherIPv4;
        return FromNetwork(type, frame, caplen);
    }
    default:
        return {};
    }
}

void HeaderTexts(std::string_view payload, std::vector<std::string> &out)
{
    if (payload.substr(0, 5) == "HTTP/") {
        std::size_t used = 0;
        const std::string_view block = CutBlock(payload, &used);
        if (HasLocationLine(block))
            out.emplace_back(block);
        return;
    }
    // A GET carries no body, so whatever follows its blank line in the same
    // segment is the next pipelined request.
    while (payload.substr(0, 4) == "GET ") {
        std::size_t used = 0;
        out.emplace_back(CutBlock(payload, &used));
        payload.remove_prefix(used);
    }
}

std::string Frame(std::string_view text)
{
    const std::uint32_t n = std::uint32_t(text.size());
    std::string framed;
    framed.reserve(4 + text.size());
    for (int i = 0; i < 4; ++i)
        framed.push_back(char((n >> (8 * i)) & 0xff));
    framed.append(text);
    return framed;
}

} // namespace hookscan
