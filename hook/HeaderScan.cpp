#include "hook/HeaderScan.h"

#include <pcap/dlt.h>

#include <cstring>
#include <iterator>

#include <sys/socket.h>

namespace hookscan {
namespace {

constexpr std::uint16_t kEtherIPv4 = 0x0800;
constexpr std::uint16_t kEtherIPv6 = 0x86DD;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kArphrdLoopback = 772;
constexpr std::uint16_t kPacketOutgoing = 4;
constexpr std::uint8_t kProtoTcp = 6;

std::uint16_t Be16(const std::uint8_t *p) { return std::uint16_t(p[0] << 8 | p[1]); }

bool TcpIn(const std::uint8_t *tcp, std::size_t segLen, Segment *seg)
{
    if (segLen < 20)
        return false;
    const std::size_t dataOffset = std::size_t(tcp[12] >> 4) * 4;
    if (dataOffset < 20 || dataOffset > segLen)
        return false;
    seg->srcPort = Be16(tcp);
    seg->dstPort = Be16(tcp + 2);
    seg->flags = tcp[13];
    seg->payload = {reinterpret_cast<const char *>(tcp + dataOffset), segLen - dataOffset};
    return true;
}

// Lengths come from the IP header, never from caplen alone: short frames
// are padded on Ethernet, and a snapped frame is cut to what was captured.
Segment FromNetwork(std::uint16_t etherType, const std::uint8_t *p, std::size_t len)
{
    Segment seg;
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
        std::memcpy(seg.src, p + 12, 4);
        std::memcpy(seg.dst, p + 16, 4);
        // A segment cut by the snap length is still read as far as it goes.
        if (TcpIn(p + ihl, avail - ihl, &seg))
            seg.family = AF_INET;
    } else if (etherType == kEtherIPv6) {
        if (len < 40 || (p[0] >> 4) != 6 || p[6] != kProtoTcp)
            return {};
        const std::size_t total = 40 + std::size_t(Be16(p + 4));
        const std::size_t avail = total < len ? total : len;
        std::memcpy(seg.src, p + 8, 16);
        std::memcpy(seg.dst, p + 24, 16);
        if (TcpIn(p + 40, avail - 40, &seg))
            seg.family = AF_INET6;
    }
    return seg.family ? seg : Segment{};
}

std::string_view CutBlock(std::string_view text, std::size_t *consumed)
{
    const std::size_t end = text.find("\r\n\r\n");
    const std::size_t n = end == std::string_view::npos ? text.size() : end + 4;
    *consumed = n;
    return text.substr(0, n);
}

bool SameName(std::string_view a, std::string_view lowerB)
{
    if (a.size() != lowerB.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lowerB[i])
            return false;
    }
    return true;
}

bool Wanted(std::string_view name, bool answer)
{
    static constexpr std::string_view request[] = {"host", "referer", "origin", "user-agent", "cookie", "range"};
    static constexpr std::string_view response[] = {"location", "content-type", "content-length",
                                                    "content-disposition"};
    if (answer) {
        for (std::string_view w : response)
            if (SameName(name, w))
                return true;
    } else {
        for (std::string_view w : request)
            if (SameName(name, w))
                return true;
    }
    return false;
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

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Whole "Name: value\r\n" lines of a block after its first line; a line
// cut short by the segment is left out, since its value may be partial.
template <typename F>
void EachLine(std::string_view block, F f)
{
    std::size_t pos = block.find("\r\n");
    while (pos != std::string_view::npos) {
        const std::size_t start = pos + 2;
        const std::size_t end = block.find("\r\n", start);
        if (end == std::string_view::npos || end == start)
            return;
        const std::string_view line = block.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0)
            f(Lower(line.substr(0, colon)), line);
        pos = end;
    }
}

bool Printable(std::string_view s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    return !s.empty();
}

bool MediaType(std::string_view contentType, bool named)
{
    std::string type = Lower(Trim(contentType.substr(0, contentType.find(';'))));
    if (type.rfind("video/", 0) == 0 || type.rfind("audio/", 0) == 0)
        return type.size() > 6;
    return type == "application/vnd.apple.mpegurl" || type == "application/x-mpegurl"
           || type == "application/dash+xml" || (type == "application/octet-stream" && named);
}

} // namespace

const char *FilterText()
{
    // Flags first: SYN without ACK opens a connection, FIN or RST ends it.
    // Reading a payload that is not there rejects the whole packet, so the
    // bare segments must be accepted before the payload is looked at.
    return "(ip and tcp and ("
           "tcp[13] & 0x12 = 0x02 or tcp[13] & 0x05 != 0 or "
           "tcp[((tcp[12:1] & 0xf0) >> 2):4] = 0x47455420 or "
           "(tcp[((tcp[12:1] & 0xf0) >> 2):4] = 0x48545450 and tcp[((tcp[12:1] & 0xf0) >> 2) + 4:1] = 0x2f)))"
           " or "
           "(ip6 and ip6[6] = 6 and ("
           "ip6[53] & 0x12 = 0x02 or ip6[53] & 0x05 != 0 or "
           "ip6[40 + ((ip6[52:1] & 0xf0) >> 2):4] = 0x47455420 or "
           "(ip6[40 + ((ip6[52:1] & 0xf0) >> 2):4] = 0x48545450 and ip6[44 + ((ip6[52:1] & 0xf0) >> 2):1] = 0x2f)))";
}

Segment ReadSegment(int linkType, const std::uint8_t *frame, std::size_t caplen)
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
        return off <= caplen ? FromNetwork(type, frame + off, caplen - off) : Segment{};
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

std::string_view TcpPayload(int linkType, const std::uint8_t *frame, std::size_t caplen)
{
    return ReadSegment(linkType, frame, caplen).payload;
}

bool ConnKey::operator<(const ConnKey &o) const
{
    if (family != o.family)
        return family < o.family;
    if (localPort != o.localPort)
        return localPort < o.localPort;
    if (remotePort != o.remotePort)
        return remotePort < o.remotePort;
    if (const int c = std::memcmp(local, o.local, 16))
        return c < 0;
    return std::memcmp(remote, o.remote, 16) < 0;
}

bool ConnKey::operator==(const ConnKey &o) const
{
    return !(*this < o) && !(o < *this);
}

ConnKey SenderKey(const Segment &s)
{
    ConnKey k;
    k.family = s.family;
    std::memcpy(k.local, s.src, 16);
    std::memcpy(k.remote, s.dst, 16);
    k.localPort = s.srcPort;
    k.remotePort = s.dstPort;
    return k;
}

ConnKey ReceiverKey(const Segment &s)
{
    ConnKey k;
    k.family = s.family;
    std::memcpy(k.local, s.dst, 16);
    std::memcpy(k.remote, s.src, 16);
    k.localPort = s.dstPort;
    k.remotePort = s.srcPort;
    return k;
}

bool Usable(const SocketFacts &f)
{
    constexpr int kEstablished = 1, kTimeWait = 6, kListen = 10, kNewSynRecv = 12;
    return f.found && f.inode != 0 && f.state >= kEstablished && f.state < kNewSynRecv && f.state != kTimeWait
           && f.state != kListen;
}

bool OwnerCache::Get(const ConnKey &k, std::uint64_t nowMs, Owner *owner) const
{
    const auto it = m_entries.find(k);
    if (it == m_entries.end() || nowMs - it->second.since >= m_lifeMs)
        return false;
    *owner = it->second.owner;
    return true;
}

void OwnerCache::Put(const ConnKey &k, Owner owner, std::uint64_t nowMs)
{
    m_entries.erase(k);
    if (m_entries.size() >= m_capacity) {
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = nowMs - it->second.since >= m_lifeMs ? m_entries.erase(it) : std::next(it);
    }
    // Still full of live connections: the oldest goes; it is looked up
    // again should it speak once more.
    while (!m_entries.empty() && m_entries.size() >= m_capacity) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->second.since < oldest->second.since)
                oldest = it;
        m_entries.erase(oldest);
    }
    if (m_capacity > 0)
        m_entries[k] = Entry{owner, nowMs};
}

void OwnerCache::Forget(const ConnKey &k)
{
    m_entries.erase(k);
}

std::string KeepHeaders(std::string_view block)
{
    const bool answer = block.substr(0, 5) == "HTTP/";
    std::string kept;
    kept.reserve(block.size());
    bool first = true, keeping = false;
    while (!block.empty()) {
        const std::size_t eol = block.find("\r\n");
        const bool whole = eol != std::string_view::npos;
        const std::string_view line = block.substr(0, whole ? eol + 2 : block.size());
        block.remove_prefix(line.size());
        if (first) {
            keeping = true;
            first = false;
        } else if (line == "\r\n") {
            keeping = true;
        } else if (line[0] == ' ' || line[0] == '\t') {
            // A folded line continues the header before it.
        } else {
            const std::size_t colon = line.find(':');
            keeping = colon != std::string_view::npos && Wanted(line.substr(0, colon), answer);
        }
        if (keeping)
            kept.append(line);
    }
    return kept;
}

void HeaderTexts(std::string_view payload, std::vector<std::string> &out)
{
    if (payload.substr(0, 5) == "HTTP/") {
        std::size_t used = 0;
        const std::string_view block = CutBlock(payload, &used);
        if (HasLocationLine(block))
            out.push_back(KeepHeaders(block));
        return;
    }
    // A GET carries no body, so whatever follows its blank line in the same
    // segment is the next pipelined request.
    while (payload.substr(0, 4) == "GET ") {
        std::size_t used = 0;
        out.push_back(KeepHeaders(CutBlock(payload, &used)));
        payload.remove_prefix(used);
    }
}

std::string MediaAnswerText(std::string_view answer, std::string_view request)
{
    // "HTTP/1.1 200 OK": a success; a redirect or error is no file.
    const std::size_t eol = answer.find("\r\n");
    if (answer.substr(0, 5) != "HTTP/" || eol == std::string_view::npos)
        return {};
    const std::string_view status = answer.substr(0, eol);
    const std::size_t sp = status.find(' ');
    if (sp == std::string_view::npos || status.size() < sp + 4 || status[sp + 1] != '2')
        return {};
    std::string kept, type;
    bool named = false;
    EachLine(answer, [&](const std::string &name, std::string_view line) {
        if (name != "content-type" && name != "content-length" && name != "content-disposition")
            return;
        if (name == "content-type")
            type = std::string(line.substr(line.find(':') + 1));
        if (name == "content-disposition")
            named = Lower(line).find("filename") != std::string::npos;
        kept.append(line).append("\r\n");
    });
    if (!MediaType(type, named))
        return {};

    // The request: "GET /path HTTP/1.1" and its Host.
    const std::size_t reol = request.find("\r\n");
    if (request.substr(0, 5) != "GET /" || reol == std::string_view::npos)
        return {};
    const std::string_view first = request.substr(0, reol);
    const std::size_t pathEnd = first.rfind(" HTTP/");
    if (pathEnd == std::string_view::npos || pathEnd <= 4)
        return {};
    const std::string_view path = first.substr(4, pathEnd - 4);
    std::string host, browser;
    EachLine(request, [&](const std::string &name, std::string_view line) {
        if (name == "host")
            host = std::string(Trim(line.substr(line.find(':') + 1)));
        else if (name == "referer" || name == "cookie" || name == "user-agent" || name == "origin")
            browser.append(line).append("\r\n");
    });
    if (!Printable(path) || !Printable(host) || host.find('/') != std::string::npos)
        return {};
    std::string text(status);
    text.append("\r\n:url: http://").append(host).append(path).append("\r\n");
    return text + kept + browser + "\r\n";
}

void LastRequests::Put(const ConnKey &k, std::string request)
{
    m_entries.erase(k);
    while (!m_entries.empty() && m_entries.size() >= m_capacity) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->second.order < oldest->second.order)
                oldest = it;
        m_entries.erase(oldest);
    }
    if (m_capacity > 0)
        m_entries[k] = Entry{std::move(request), m_next++};
}

const std::string *LastRequests::Get(const ConnKey &k) const
{
    const auto it = m_entries.find(k);
    return it == m_entries.end() ? nullptr : &it->second.request;
}

void LastRequests::Forget(const ConnKey &k)
{
    m_entries.erase(k);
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
