// The capture helper's pure parts, fed with hand-made frames: the kernel
// filter (run by libpcap's own BPF interpreter), the frame reader, the
// header cutter and line filter, and the owner decision with its cache.
#include "hook/HeaderScan.h"

#include <QtTest>

#include <pcap/pcap.h>

#include <string>
#include <vector>

using Bytes = std::string;

namespace {

// Writes v as two bytes, high byte first, as network headers carry it; for example, 8080 is stored
// as 0x1F then 0x90.
void Put16(Bytes &b, std::size_t at, unsigned v)
{
    b[at] = char((v >> 8) & 0xff);
    b[at + 1] = char(v & 0xff);
}

// Builds a TCP segment from port 51000 to 8080 with optionWords four-byte words of NOP options.
// The default flags 0x18 are PSH and ACK. The header-length nibble at byte 12 counts 32-bit words,
// so three option words give 5 + 3 = 8, which is 32 header bytes before the payload.
Bytes Tcp(const Bytes &payload, int optionWords = 0, int flags = 0x18)
{
    Bytes t(20 + 4 * optionWords, '\0');
    Put16(t, 0, 51000);
    Put16(t, 2, 8080);
    // The data offset goes in the high nibble. A reader that skips it would take the options for
    // payload.
    t[12] = char((5 + optionWords) << 4);
    t[13] = char(flags);
    for (int i = 0; i < 4 * optionWords; ++i)
        t[20 + i] = 1; // NOP options
    return t + payload;
}

Bytes IPv4(const Bytes &segment, int proto = 6, int optionWords = 0, unsigned fragOffset = 0)
{
    Bytes h(20 + 4 * optionWords, '\0');
    h[0] = char(0x40 | (5 + optionWords));
    // The total length covers header and segment, so bytes appended later, such as Ethernet
    // padding, lie outside it.
    Put16(h, 2, unsigned(h.size() + segment.size()));
    Put16(h, 6, fragOffset);
    h[8] = 64;
    h[9] = char(proto);
    h[12] = 127, h[15] = 1, h[16] = 127, h[19] = 1;
    return h + segment;
}

// Builds an IPv6 packet from ::1 to ::1 with the given next-header value. The payload length at
// bytes 4 and 5 counts only what follows the fixed 40-byte header.
Bytes IPv6(const Bytes &segment, int next = 6)
{
    Bytes h(40, '\0');
    h[0] = 0x60;
    Put16(h, 4, unsigned(segment.size()));
    h[6] = char(next);
    h[7] = 64;
    h[23] = 1, h[39] = 1;
    return h + segment;
}

// Builds an Ethernet frame with zero MAC addresses and the EtherType at bytes 12 and 13.
Bytes Ether(const Bytes &ip, unsigned type)
{
    Bytes h(14, '\0');
    Put16(h, 12, type);
    return h + ip;
}

// Builds a 16-byte Linux cooked (SLL) header: packet type at byte 0, hardware type at byte 2,
// protocol at byte 14. The rows pass 4 with 772 for the loopback outgoing copy.
Bytes Sll(const Bytes &ip, unsigned type, unsigned pktType = 0, unsigned hatype = 1)
{
    Bytes h(16, '\0');
    Put16(h, 0, pktType);
    Put16(h, 2, hatype);
    Put16(h, 14, type);
    return h + ip;
}

// Builds the 20-byte SLL2 header. Its layout differs from SLL: protocol first, hardware type at
// byte 8, and the packet type as a single byte at byte 10.
Bytes Sll2(const Bytes &ip, unsigned type, unsigned pktType = 0, unsigned hatype = 1)
{
    Bytes h(20, '\0');
    Put16(h, 0, type);
    Put16(h, 8, hatype);
    h[10] = char(pktType);
    return h + ip;
}

// A request whose Accept line is one the header filter drops, so the kept form below is one line
// shorter.
const Bytes kGet = "GET /v/clip.flv HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAccept: */*\r\n\r\n";
// kGet as it leaves the helper.
const Bytes kGetKept = "GET /v/clip.flv HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n";

hookscan::ConnKey Key(unsigned localPort, unsigned remotePort = 80)
{
    hookscan::ConnKey k;
    k.family = 2;
    k.local[0] = 127, k.local[3] = 1;
    k.remote[0] = 10, k.remote[3] = 2;
    k.localPort = std::uint16_t(localPort);
    k.remotePort = std::uint16_t(remotePort);
    return k;
}

// Builds the facts of a socket that a lookup found. A default SocketFacts stands for "nothing
// found".
hookscan::SocketFacts Facts(int state, unsigned uid, unsigned long long inode)
{
    hookscan::SocketFacts f;
    f.found = true;
    f.state = state;
    f.uid = uid;
    f.inode = inode;
    return f;
}

} // namespace

// QFETCH needs these types registered with the meta-type system before they can sit in test data
// columns.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(hookscan::SocketFacts)
Q_DECLARE_METATYPE(hookscan::Owner)

class tst_hookscan : public QObject
{
    Q_OBJECT
private slots:
    // Each row is a link type, a whole frame and whether the compiled capture filter should accept
    // it. Payload rows pass only when the TCP payload starts with "GET " or "HTTP/" followed by
    // more than the prefix. The flag rows check that SYN, FIN and RST segments get through with no
    // payload.
    void kernelFilter_data()
    {
        QTest::addColumn<int>("link");
        QTest::addColumn<std::string>("frame");
        QTest::addColumn<bool>("passes");
        const Bytes resp = "HTTP/1.1 302 Found\r\nLocation: http://a/b\r\n\r\n";
        QTest::newRow("v4 GET") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp(kGet)), 0x0800) << true;
        QTest::newRow("v4 GET, TCP options") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp(kGet, 3)), 0x0800) << true;
        QTest::newRow("v4 GET, IP options") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp(kGet), 6, 2), 0x0800) << true;
        QTest::newRow("v4 response") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp(resp)), 0x0800) << true;
        // "HTTP/" must be followed by something other than "X". The row shows that a bare prefix
        // match is not enough.
        QTest::newRow("v4 HTTPX") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("HTTPX 1\r\n")), 0x0800) << false;
        QTest::newRow("v4 POST") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("POST / HTTP/1.1\r\n")), 0x0800) << false;
        QTest::newRow("v4 GETX") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("GETX / HTTP/1.1\r\n")), 0x0800) << false;
        QTest::newRow("v4 empty ack") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("")), 0x0800) << false;
        // "GET " sitting where a payload would be without the options.
        QTest::newRow("v4 GET inside options") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("xxxx" + kGet, 0)), 0x0800) << false;
        // Protocol 17 with an 8-byte header: the same bytes under UDP must not pass, so the filter
        // checks the protocol before it looks at payload.
        QTest::newRow("v4 UDP GET") << DLT_LINUX_SLL2 << Sll2(IPv4(Bytes(8, '\0') + kGet, 17), 0x0800) << false;
        QTest::newRow("v6 GET") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp(kGet)), 0x86DD) << true;
        QTest::newRow("v6 GET, TCP options") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp(kGet, 2)), 0x86DD) << true;
        QTest::newRow("v6 response") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp(resp)), 0x86DD) << true;
        QTest::newRow("v6 POST") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp("POST / HTTP/1.1\r\n")), 0x86DD) << false;
        QTest::newRow("v6 UDP GET") << DLT_LINUX_SLL2 << Sll2(IPv6(Bytes(8, '\0') + kGet, 17), 0x86DD) << false;
        // The same test on the older 16-byte cooked header. The filter has to find the IP header
        // at a different offset for each link type.
        QTest::newRow("SLL v4 GET") << DLT_LINUX_SLL << Sll(IPv4(Tcp(kGet)), 0x0800) << true;
        QTest::newRow("SLL v4 POST") << DLT_LINUX_SLL << Sll(IPv4(Tcp("POST /")), 0x0800) << false;
        QTest::newRow("Ethernet v4 GET") << DLT_EN10MB << Ether(IPv4(Tcp(kGet)), 0x0800) << true;
        QTest::newRow("Ethernet v6 GET") << DLT_EN10MB << Ether(IPv6(Tcp(kGet)), 0x86DD) << true;
        // Connections open and close through these; owners are learnt and
        // forgotten there. A bare segment has no payload to read.
        QTest::newRow("v4 SYN") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("", 5, 0x02)), 0x0800) << true;
        // A SYN with ACK set is dropped while a plain SYN passes. Only the opening side's first
        // segment is wanted.
        QTest::newRow("v4 SYN-ACK") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("", 5, 0x12)), 0x0800) << false;
        QTest::newRow("v4 FIN") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("", 0, 0x11)), 0x0800) << true;
        QTest::newRow("v4 RST") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("", 0, 0x04)), 0x0800) << true;
        // A segment carrying FIN passes even though its payload is not a GET.
        QTest::newRow("v4 POST with FIN") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("POST /", 0, 0x19)), 0x0800) << true;
        // An ACK with no payload and no SYN, FIN or RST bit has nothing to offer, so it is
        // filtered out.
        QTest::newRow("v4 bare ACK") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("", 0, 0x10)), 0x0800) << false;
        QTest::newRow("v4 SYN, IP options") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("", 5, 0x02), 6, 2), 0x0800) << true;
        QTest::newRow("v6 SYN") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp("", 5, 0x02)), 0x86DD) << true;
        QTest::newRow("v6 SYN-ACK") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp("", 5, 0x12)), 0x86DD) << false;
        QTest::newRow("v6 FIN") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp("", 0, 0x11)), 0x86DD) << true;
        QTest::newRow("v6 RST") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp("", 0, 0x14)), 0x86DD) << true;
        QTest::newRow("v6 bare ACK") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp("", 0, 0x10)), 0x86DD) << false;
        QTest::newRow("v6 UDP, SYN bit") << DLT_LINUX_SLL2 << Sll2(IPv6(Bytes(14, '\0') + "\x02", 17), 0x86DD) << false;
        // With no TCP options, the SYN test still finds the flags byte after an Ethernet header.
        QTest::newRow("Ethernet v4 SYN") << DLT_EN10MB << Ether(IPv4(Tcp("", 0, 0x02)), 0x0800) << true;
    }

    // Runs the filter text through libpcap's own compiler and BPF interpreter on a dead handle, so
    // no capture device or privilege is needed. Both caplen and len are set to the frame size, so
    // the frame counts as captured whole.
    void kernelFilter()
    {
        QFETCH(int, link);
        QFETCH(std::string, frame);
        QFETCH(bool, passes);
        pcap_t *dead = pcap_open_dead(link, 65535);
        QVERIFY(dead);
        bpf_program prog{};
        // Optimisation is on (1), as a live capture would compile it. With an unknown netmask, the
        // filter must not rely on broadcast tests.
        QVERIFY2(pcap_compile(dead, &prog, hookscan::FilterText(), 1, PCAP_NETMASK_UNKNOWN) == 0, pcap_geterr(dead));
        pcap_pkthdr hdr{};
        hdr.caplen = hdr.len = bpf_u_int32(frame.size());
        // pcap_offline_filter returns the snapshot length accepted, and 0 means rejected. Only
        // zero versus non-zero matters here.
        const bool passed = pcap_offline_filter(&prog, &hdr, reinterpret_cast<const u_char *>(frame.data())) != 0;
        // The program and handle are released before QCOMPARE, which returns from the function
        // when it fails.
        pcap_freecode(&prog);
        pcap_close(dead);
        QCOMPARE(passed, passes);
    }

    // Rows pair a link type and a frame with the TCP payload the reader should return. An empty
    // result means the frame was skipped or could not be read.
    void payloadOfFrame_data()
    {
        QTest::addColumn<int>("link");
        QTest::addColumn<std::string>("frame");
        QTest::addColumn<std::string>("payload");
        QTest::newRow("SLL2 v4") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp(kGet)), 0x0800) << kGet;
        QTest::newRow("SLL2 v6") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp(kGet)), 0x86DD) << kGet;
        QTest::newRow("SLL v4, TCP options") << DLT_LINUX_SLL << Sll(IPv4(Tcp(kGet, 3)), 0x0800) << kGet;
        QTest::newRow("Ethernet v4, IP options") << DLT_EN10MB << Ether(IPv4(Tcp(kGet), 6, 1), 0x0800) << kGet;
        // Twelve zero MAC bytes, then the 0x8100 VLAN tag with tag data 0x0005, then the inner
        // EtherType 0x0800. The reader must step over the 4-byte tag to reach IPv4.
        QTest::newRow("Ethernet VLAN v4") << DLT_EN10MB
                                          << Bytes(12, '\0') + Bytes("\x81\x00\x00\x05\x08\x00", 6) + IPv4(Tcp(kGet))
                                          << kGet;
        // DLT_RAW frames start straight at the IP header. The version nibble is the only thing
        // that tells v4 from v6.
        QTest::newRow("raw v4") << DLT_RAW << IPv4(Tcp(kGet)) << kGet;
        QTest::newRow("raw v6") << DLT_RAW << IPv6(Tcp(kGet)) << kGet;
        // Ethernet pads short frames; the IP length says where data ends.
        QTest::newRow("padding ignored") << DLT_EN10MB << Ether(IPv4(Tcp("GET ")), 0x0800) + Bytes(20, '\0')
                                         << Bytes("GET ");
        // Cut by the snap length: as far as it was captured.
        QTest::newRow("snapped") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp(kGet)), 0x0800).substr(0, 20 + 40 + 10)
                                 << kGet.substr(0, 10);
        // On "any" the loopback shows each segment leaving and arriving.
        QTest::newRow("loopback outgoing copy") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp(kGet)), 0x0800, 4, 772) << Bytes();
        // The incoming copy of the same loopback segment keeps its payload. Reading both copies
        // would report each request twice.
        QTest::newRow("loopback incoming copy") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp(kGet)), 0x0800, 0, 772) << kGet;
        QTest::newRow("SLL loopback outgoing") << DLT_LINUX_SLL << Sll(IPv4(Tcp(kGet)), 0x0800, 4, 772) << Bytes();
        // A browser's own request leaves through a real interface.
        QTest::newRow("ethernet outgoing") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp(kGet)), 0x0800, 4, 1) << kGet;
        // fragOffset 0x10 gives a nonzero offset of 16 eight-byte units. Such a fragment has no
        // TCP header at its start, so no payload is read.
        QTest::newRow("later fragment") << DLT_RAW << IPv4(Tcp(kGet), 6, 0, 0x10) << Bytes();
        QTest::newRow("UDP") << DLT_RAW << IPv4(Bytes(8, '\0') + kGet, 17) << Bytes();
        QTest::newRow("ARP") << DLT_EN10MB << Ether(Bytes(28, '\0'), 0x0806) << Bytes();
        // 30 bytes hold the 20-byte SLL2 header and only 10 IP bytes, fewer than the 20-byte
        // minimum.
        QTest::newRow("cut IP header") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp(kGet)), 0x0800).substr(0, 30) << Bytes();
        // 20 IP bytes and 10 TCP bytes: the TCP header is incomplete, so the result is empty
        // rather than a read past the end.
        QTest::newRow("cut TCP header") << DLT_RAW << IPv4(Tcp(kGet)).substr(0, 30) << Bytes();
        // Data offset nibble 1 means a 4-byte TCP header, below the 20-byte minimum, so the frame
        // is rejected.
        QTest::newRow("bad data offset") << DLT_RAW << [] { Bytes f = IPv4(Tcp(kGet)); f[20 + 12] = 0x10; return f; }()
                                         << Bytes();
        // A link type the reader does not handle gives an empty payload even though the bytes hold
        // a valid IPv4 packet.
        QTest::newRow("unknown link") << 9999 << IPv4(Tcp(kGet)) << Bytes();
        QTest::newRow("empty") << DLT_LINUX_SLL2 << Bytes() << Bytes();
    }

    // TcpPayload returns a view into frame's buffer, so it is copied into a string while frame is
    // still alive.
    void payloadOfFrame()
    {
        QFETCH(int, link);
        QFETCH(std::string, frame);
        QFETCH(std::string, payload);
        const std::string_view got =
            hookscan::TcpPayload(link, reinterpret_cast<const std::uint8_t *>(frame.data()), frame.size());
        QCOMPARE(std::string(got), payload);
    }

    // Rows give the expected family (2 for IPv4, 10 for IPv6, 0 for skipped), source and
    // destination as 16-byte fields, and TCP flags. IPv4 addresses take the first four bytes and
    // leave the rest zero.
    void segmentOfFrame_data()
    {
        QTest::addColumn<int>("link");
        QTest::addColumn<std::string>("frame");
        QTest::addColumn<int>("family");
        QTest::addColumn<std::string>("src");
        QTest::addColumn<std::string>("dst");
        QTest::addColumn<int>("flags");
        Bytes v4src(16, '\0');
        v4src[0] = 127, v4src[3] = 1;
        const Bytes v4dst = v4src;
        Bytes v6src(16, '\0'), v6dst(16, '\0');
        v6src[15] = 1, v6dst[15] = 1;
        // Five option words on the SYN must not disturb where the ports and flags are read.
        QTest::newRow("v4 SYN") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("", 5, 0x02)), 0x0800) << 2 << v4src << v4dst << 0x02;
        QTest::newRow("v4 GET, IP options") << DLT_RAW << IPv4(Tcp(kGet), 6, 2) << 2 << v4src << v4dst << 0x18;
        QTest::newRow("v6 FIN") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp("", 0, 0x11)), 0x86DD) << 10 << v6src << v6dst << 0x11;
        // An outgoing loopback copy yields family 0, and so does a cut header in the next row. The
        // test then stops after the family check.
        QTest::newRow("loopback outgoing SYN") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("", 5, 0x02)), 0x0800, 4, 772) << 0
                                               << Bytes(16, '\0') << Bytes(16, '\0') << 0;
        QTest::newRow("cut TCP header") << DLT_RAW << IPv4(Tcp("")).substr(0, 35) << 0 << Bytes(16, '\0')
                                        << Bytes(16, '\0') << 0;
    }

    // Addresses, ports and flags: what the owner of a segment is asked by.
    void segmentOfFrame()
    {
        QFETCH(int, link);
        QFETCH(std::string, frame);
        QFETCH(int, family);
        QFETCH(std::string, src);
        QFETCH(std::string, dst);
        QFETCH(int, flags);
        // The frame is copied so the destination address can be changed without touching the test
        // data.
        Bytes f = frame;
        // Tell the two addresses apart.
        const std::size_t ipAt = link == DLT_RAW ? 0 : 20;
        // Byte 19 of an IPv4 header and byte 39 of an IPv6 header are the last destination bytes.
        // Setting them to 2 makes destination and source differ, so a swap between them would
        // show.
        if (family == 2)
            f[ipAt + 19] = 2;
        else if (family == 10)
            f[ipAt + 39] = 2;
        const hookscan::Segment seg =
            hookscan::ReadSegment(link, reinterpret_cast<const std::uint8_t *>(f.data()), f.size());
        QCOMPARE(seg.family, family);
        if (!family)
            return;
        Bytes wantDst = dst;
        // The expected destination gets the same change: byte 3 for IPv4 in the 16-byte field,
        // byte 15 for IPv6.
        wantDst[family == 2 ? 3 : 15] = 2;
        QCOMPARE(Bytes(reinterpret_cast<const char *>(seg.src), 16), src);
        QCOMPARE(Bytes(reinterpret_cast<const char *>(seg.dst), 16), wantDst);
        QCOMPARE(int(seg.srcPort), 51000);
        QCOMPARE(int(seg.dstPort), 8080);
        QCOMPARE(int(seg.flags), flags);
        // A request is asked for by where it leaves, an answer by where it lands.
        const hookscan::ConnKey sender = hookscan::SenderKey(seg), receiver = hookscan::ReceiverKey(seg);
        // SenderKey takes the source side as local, giving port 51000 locally and the destination
        // address as remote. ReceiverKey takes the destination side as local, giving port 8080 at
        // that address.
        QCOMPARE(int(sender.localPort), 51000);
        QCOMPARE(Bytes(reinterpret_cast<const char *>(sender.remote), 16), wantDst);
        QCOMPARE(int(receiver.localPort), 8080);
        QCOMPARE(Bytes(reinterpret_cast<const char *>(receiver.local), 16), wantDst);
    }

    // Rows give a header block and what the filter keeps. In requests, Host, User-Agent, Cookie,
    // Referer, Origin and Range stay, while Authorization, Proxy-Authorization and Accept go. In
    // answers, Location, Content-Type, Content-Length and Content-Disposition stay, while
    // Set-Cookie, WWW-Authenticate and Server go. The first line and the blank line are kept as
    // they are.
    void keepHeaders_data()
    {
        QTest::addColumn<std::string>("block");
        QTest::addColumn<std::string>("kept");
        QTest::newRow("request")
            << Bytes("GET /a HTTP/1.1\r\nHost: h\r\nAuthorization: Basic czNjcmV0\r\nUser-Agent: u\r\nAccept: */*\r\n"
                     "Cookie: s=1\r\nReferer: r\r\nOrigin: o\r\nRange: bytes=0-\r\nProxy-Authorization: p\r\n\r\n")
            << Bytes("GET /a HTTP/1.1\r\nHost: h\r\nUser-Agent: u\r\nCookie: s=1\r\nReferer: r\r\nOrigin: o\r\n"
                     "Range: bytes=0-\r\n\r\n");
        // Names are matched without regard to case, and the kept lines keep their original
        // spelling.
        QTest::newRow("names in any case") << Bytes("GET / HTTP/1.1\r\nhOST: h\r\nAUTHORIZATION: x\r\ncookie: c\r\n\r\n")
                                           << Bytes("GET / HTTP/1.1\r\nhOST: h\r\ncookie: c\r\n\r\n");
        QTest::newRow("answer")
            << Bytes("HTTP/1.1 302 Found\r\nSet-Cookie: s=1\r\nLocation: /b\r\nContent-Type: text/html\r\n"
                     "Content-Length: 0\r\nWWW-Authenticate: Basic\r\nContent-Disposition: inline\r\nServer: x\r\n\r\n")
            << Bytes("HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Type: text/html\r\nContent-Length: 0\r\n"
                     "Content-Disposition: inline\r\n\r\n");
        // Request and answer lines do not mix.
        QTest::newRow("answer drops request names") << Bytes("HTTP/1.1 301 Moved\r\nHost: h\r\nCookie: c\r\nLocation: /x\r\n\r\n")
                                                    << Bytes("HTTP/1.1 301 Moved\r\nLocation: /x\r\n\r\n");
        QTest::newRow("request drops answer names") << Bytes("GET / HTTP/1.1\r\nLocation: /x\r\nContent-Type: t\r\n\r\n")
                                                    << Bytes("GET / HTTP/1.1\r\n\r\n");
        // A line that begins with a space or tab continues the header above it, so it is kept or
        // dropped together with that header.
        QTest::newRow("folded line follows its header")
            << Bytes("GET / HTTP/1.1\r\nAuthorization: Basic\r\n czNjcmV0\r\nCookie: a\r\n\tb\r\n\r\n")
            << Bytes("GET / HTTP/1.1\r\nCookie: a\r\n\tb\r\n\r\n");
        // Names must match exactly up to the colon. Longer names, prefixed names and a space
        // before the colon all fail.
        QTest::newRow("name that only begins like a wanted one")
            << Bytes("GET / HTTP/1.1\r\nHost-Override: x\r\nCookie2: y\r\nX-Host: z\r\nHost : w\r\n\r\n")
            << Bytes("GET / HTTP/1.1\r\n\r\n");
        QTest::newRow("line without colon") << Bytes("GET / HTTP/1.1\r\nHost\r\n\r\n") << Bytes("GET / HTTP/1.1\r\n\r\n");
        // A block cut inside a wanted value keeps the partial line with no line end added. An
        // unwanted or unfinished name is dropped whole.
        QTest::newRow("cut in a wanted value") << Bytes("GET / HTTP/1.1\r\nCookie: s=") << Bytes("GET / HTTP/1.1\r\nCookie: s=");
        QTest::newRow("cut in an unwanted value") << Bytes("GET / HTTP/1.1\r\nAuthorization: Bas") << Bytes("GET / HTTP/1.1\r\n");
        QTest::newRow("cut in a name") << Bytes("GET / HTTP/1.1\r\nCook") << Bytes("GET / HTTP/1.1\r\n");
        QTest::newRow("request line only") << Bytes("GET / HTTP/1.1\r\n") << Bytes("GET / HTTP/1.1\r\n");
    }

    void keepHeaders()
    {
        QFETCH(std::string, block);
        QFETCH(std::string, kept);
        QCOMPARE(hookscan::KeepHeaders(block), kept);
    }

    // first and second are the results of two socket lookups. programHolds is what the program
    // check answers. owner is the expected decision, and lookups is how many times the lookup
    // should have run. The user's uid here is 1000.
    void ownerDecision_data()
    {
        QTest::addColumn<hookscan::SocketFacts>("first");
        QTest::addColumn<hookscan::SocketFacts>("second");
        QTest::addColumn<bool>("programHolds");
        QTest::addColumn<hookscan::Owner>("owner");
        QTest::addColumn<int>("lookups");
        const unsigned me = 1000;
        const hookscan::SocketFacts none;
        QTest::newRow("our client") << Facts(1, me, 77) << Facts(1, me, 77) << false << hookscan::Owner::User << 2;
        // A first state that differs from the second is still accepted when the second look agrees
        // on uid and inode.
        QTest::newRow("our client still connecting") << Facts(2, me, 77) << Facts(1, me, 77) << false
                                                     << hookscan::Owner::User << 2;
        // When the program holds the inode, the decision is made after one lookup, with no second
        // look.
        QTest::newRow("the program's own") << Facts(1, me, 77) << Facts(1, me, 77) << true << hookscan::Owner::Program << 1;
        // A socket held by another uid, root included, is Other at once. The program is not asked
        // about it.
        QTest::newRow("another user") << Facts(1, 1001, 77) << none << false << hookscan::Owner::Other << 1;
        QTest::newRow("root's socket") << Facts(1, 0, 77) << none << false << hookscan::Owner::Other << 1;
        QTest::newRow("no socket (forged, closed port)") << none << none << false << hookscan::Owner::None << 1;
        // The kernel answers a lookup on a listening port with the listener.
        QTest::newRow("listener in place of the connection") << Facts(10, me, 77) << none << false
                                                             << hookscan::Owner::None << 1;
        // TIME_WAIT says uid 0 whoever held it; no inode either.
        QTest::newRow("time-wait") << Facts(6, 0, 0) << none << false << hookscan::Owner::None << 1;
        QTest::newRow("closed by its holder") << Facts(4, me, 0) << none << false << hookscan::Owner::None << 1;
        QTest::newRow("half-open server side") << Facts(12, me, 0) << none << false << hookscan::Owner::None << 1;
        // The program closed it while its files were being read.
        QTest::newRow("gone before the second look") << Facts(1, me, 77) << Facts(4, me, 0) << false
                                                     << hookscan::Owner::None << 2;
        QTest::newRow("another socket by then") << Facts(1, me, 77) << Facts(1, me, 78) << false
                                                << hookscan::Owner::None << 2;
    }

    // The lookup lambda counts its calls in n and returns first on the first call and second on
    // any later one. The program lambda records the inode it was asked about.
    void ownerDecision()
    {
        QFETCH(hookscan::SocketFacts, first);
        QFETCH(hookscan::SocketFacts, second);
        QFETCH(bool, programHolds);
        QFETCH(hookscan::Owner, owner);
        QFETCH(int, lookups);
        int n = 0;
        std::uint64_t asked = 0;
        const hookscan::Owner got = hookscan::Decide([&] { return ++n == 1 ? first : second; }, 1000u,
                                                     [&](std::uint64_t inode) {
                                                         asked = inode;
                                                         return programHolds;
                                                     });
        QCOMPARE(got, owner);
        QCOMPARE(n, lookups);
        // The program is asked only when the first result is the user's and passes Usable. In
        // every other case asked stays 0.
        if (first.uid == 1000 && hookscan::Usable(first))
            QCOMPARE(asked, first.inode);
        else
            QCOMPARE(asked, std::uint64_t(0)); // the program is asked about our sockets only
    }

    // The cache under test holds 3 entries for 1000 time units. Its expiry is traced by "get 1
    // 999" finding and "get 1 1000" missing an entry put at 0.
    void ownerCache_data()
    {
        // Steps: "put PORT OWNER AT", "forget PORT", "get PORT AT -> OWNER" (x when absent).
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("kept per connection") << QStringList{"put 1 user 0", "put 2 other 0", "get 1 5 user", "get 2 5 other",
                                                            "get 3 5 x"};
        QTest::newRow("expires") << QStringList{"put 1 user 0", "get 1 999 user", "get 1 1000 x"};
        QTest::newRow("forgotten at the end") << QStringList{"put 1 user 0", "forget 1", "get 1 1 x"};
        // Putting the same key again at 900 replaces the owner and restarts the clock, so at 1500
        // the entry is still there.
        QTest::newRow("a new connection on the same ports replaces")
            << QStringList{"put 1 user 0", "put 1 program 900", "get 1 1500 program"};
        // Capacity 3: expired entries go first, then the oldest.
        QTest::newRow("full: expired go") << QStringList{"put 1 user 0", "put 2 user 500", "put 3 user 600", "put 4 user 1100",
                                                          "get 2 1100 user", "get 3 1100 user", "get 4 1100 user"};
        // No entry has expired at 41, so the one with the earliest time goes. That is port 2, put
        // at 10, not port 1, which was inserted first at 30.
        QTest::newRow("full: oldest goes") << QStringList{"put 1 user 30", "put 2 user 10", "put 3 user 20", "put 4 user 40",
                                                           "get 2 41 x", "get 1 41 user", "get 3 41 user", "get 4 41 user"};
    }

    // Each step's words are split by spaces. A get's expected owner "x" means absent, and the size
    // bound is checked after every step.
    void ownerCache()
    {
        QFETCH(QStringList, steps);
        hookscan::OwnerCache cache(3, 1000);
        const QMap<QString, hookscan::Owner> names{{"user", hookscan::Owner::User},
                                                  {"other", hookscan::Owner::Other},
                                                  {"program", hookscan::Owner::Program}};
        for (const QString &step : steps) {
            const QStringList w = step.split(' ');
            if (w[0] == "put") {
                cache.Put(Key(w[1].toUInt()), names.value(w[2]), w[3].toULongLong());
            } else if (w[0] == "forget") {
                cache.Forget(Key(w[1].toUInt()));
            } else {
                hookscan::Owner o = hookscan::Owner::None;
                const bool found = cache.Get(Key(w[1].toUInt()), w[2].toULongLong(), &o);
                QVERIFY2(found == (w[3] != "x"), qPrintable(step));
                if (found)
                    QVERIFY2(o == names.value(w[3]), qPrintable(step));
            }
            QVERIFY(cache.Size() <= 3);
        }
    }

    // Rows pair a captured payload with the header texts it should yield. Requests are filtered,
    // and answers are kept only when they carry a Location header.
    void headerTexts_data()
    {
        QTest::addColumn<std::string>("payload");
        QTest::addColumn<QStringList>("texts");
        const Bytes second = "GET /b.mp4 HTTP/1.1\r\nHost: x\r\n\r\n";
        const Bytes redirect = "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: http://cdn/a.flv\r\n\r\n";
        QTest::newRow("request") << kGet << QStringList{QString::fromStdString(kGetKept)};
        // Bytes after the blank line that ends a head are not read as a further message when they
        // do not start one.
        QTest::newRow("request then stray bytes") << kGet + "junk" << QStringList{QString::fromStdString(kGetKept)};
        // Two heads in one payload give two texts, in order.
        QTest::newRow("pipelined requests") << kGet + second
                                            << QStringList{QString::fromStdString(kGetKept), QString::fromStdString(second)};
        // A head with no blank line yet is returned as far as it was captured.
        QTest::newRow("request beyond the segment") << kGet.substr(0, 40)
                                                    << QStringList{QString::fromStdString(kGet.substr(0, 40))};
        QTest::newRow("credentials stay behind")
            << Bytes("GET /c.flv HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer s3cret\r\nCookie: s=1\r\n\r\n")
            << QStringList{QStringLiteral("GET /c.flv HTTP/1.1\r\nHost: x\r\nCookie: s=1\r\n\r\n")};
        // The body after the blank line is cut off.
        QTest::newRow("redirect with body") << redirect + "<html>moved</html>" << QStringList{QString::fromStdString(redirect)};
        QTest::newRow("lower-case location") << Bytes("HTTP/1.1 301 Moved\r\nlocation: /x\r\n\r\n")
                                             << QStringList{QStringLiteral("HTTP/1.1 301 Moved\r\nlocation: /x\r\n\r\n")};
        // An answer without Location yields nothing. Content-Location and X-Location do not count,
        // and neither does a Location line that comes after the head ends.
        QTest::newRow("response without location") << Bytes("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << QStringList{};
        QTest::newRow("other header ending in location")
            << Bytes("HTTP/1.1 200 OK\r\nContent-Location: /a\r\nX-Location: /b\r\n\r\n") << QStringList{};
        QTest::newRow("location only in the body") << Bytes("HTTP/1.1 200 OK\r\n\r\n\r\nLocation: /a\r\n") << QStringList{};
        // Only GET requests yield text, and a bare "HTTP/" without a status line yields nothing
        // either.
        QTest::newRow("POST") << Bytes("POST /x HTTP/1.1\r\nHost: x\r\n\r\n") << QStringList{};
        QTest::newRow("HTTP/ alone") << Bytes("HTTP/") << QStringList{};
        QTest::newRow("empty") << Bytes() << QStringList{};
    }

    void headerTexts()
    {
        QFETCH(std::string, payload);
        QFETCH(QStringList, texts);
        std::vector<std::string> out;
        hookscan::HeaderTexts(payload, out);
        QStringList got;
        for (const std::string &t : out)
            got << QString::fromStdString(t);
        QCOMPARE(got, texts);
    }

    // Rows give an answer head, the request last seen on its connection, and the expected text. A
    // match gives the status line, then a ":url:" line built from the request's Host and path,
    // then the kept answer lines, then the request's Referer and Cookie lines and a blank line. No
    // match gives an empty string.
    void mediaAnswerText_data()
    {
        QTest::addColumn<std::string>("answer");
        QTest::addColumn<std::string>("request");
        QTest::addColumn<std::string>("text");
        const Bytes req = "GET /dailymotion/stream?id=42 HTTP/1.1\r\nHost: media.example:8080\r\n"
                          "Referer: http://media.example:8080/dailymotion/page.html\r\nCookie: s=1\r\n\r\n";
        const Bytes url = "\r\n:url: http://media.example:8080/dailymotion/stream?id=42\r\n";
        const Bytes browser = "Referer: http://media.example:8080/dailymotion/page.html\r\nCookie: s=1\r\n\r\n";
        QTest::newRow("video by type")
            << Bytes("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 1500000\r\n\r\n") << req
            << "HTTP/1.1 200 OK" + url + "Content-Type: video/mp4\r\nContent-Length: 1500000\r\n" + browser;
        // A 206 counts like a 200, and header names may be lower-case.
        QTest::newRow("part of a file") << Bytes("HTTP/1.1 206 Partial Content\r\ncontent-type: audio/mpeg\r\n\r\n") << req
                                        << "HTTP/1.1 206 Partial Content" + url + "content-type: audio/mpeg\r\n" + browser;
        QTest::newRow("HLS playlist")
            << Bytes("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl; charset=utf-8\r\n\r\n") << req
            << "HTTP/1.1 200 OK" + url + "Content-Type: application/vnd.apple.mpegurl; charset=utf-8\r\n" + browser;
        QTest::newRow("HLS, other spelling") << Bytes("HTTP/1.0 200 OK\r\nContent-Type: application/x-mpegURL\r\n\r\n") << req
                                             << "HTTP/1.0 200 OK" + url + "Content-Type: application/x-mpegURL\r\n" + browser;
        QTest::newRow("DASH manifest") << Bytes("HTTP/1.1 200 OK\r\nContent-Type: application/dash+xml\r\n\r\n") << req
                                       << "HTTP/1.1 200 OK" + url + "Content-Type: application/dash+xml\r\n" + browser;
        // An octet stream counts only when Content-Disposition names a file. The next row, marked
        // inline, gives nothing.
        QTest::newRow("named octet stream")
            << Bytes("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Disposition: attachment; filename=\"talk.mp4\"\r\n\r\n")
            << req
            << "HTTP/1.1 200 OK" + url
                   + "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"talk.mp4\"\r\n"
                   + browser;
        QTest::newRow("unnamed octet stream")
            << Bytes("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: inline\r\n\r\n")
            << req << Bytes();
        QTest::newRow("page") << Bytes("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n") << req << Bytes();
        // The type needs more than the "video/" prefix, and the status must be a success: the 404
        // row gives nothing.
        QTest::newRow("type only begins like video") << Bytes("HTTP/1.1 200 OK\r\nContent-Type: video/\r\n\r\n") << req
                                                     << Bytes();
        QTest::newRow("no type") << Bytes("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n") << req << Bytes();
        QTest::newRow("not found") << Bytes("HTTP/1.1 404 Not Found\r\nContent-Type: video/mp4\r\n\r\n") << req << Bytes();
        // A Content-Type line cut before its end is not matched.
        QTest::newRow("type cut by the segment") << Bytes("HTTP/1.1 200 OK\r\nContent-Type: vid") << req << Bytes();
        // No URL can be built without a Host, from an absolute-form target, or from a Host
        // containing '/'. Each of these gives an empty result.
        QTest::newRow("request without host") << Bytes("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n\r\n")
                                              << Bytes("GET /v HTTP/1.1\r\n\r\n") << Bytes();
        QTest::newRow("proxy form request") << Bytes("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n\r\n")
                                            << Bytes("GET http://h/v HTTP/1.1\r\nHost: h\r\n\r\n") << Bytes();
        QTest::newRow("host that is a path") << Bytes("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n\r\n")
                                             << Bytes("GET /v HTTP/1.1\r\nHost: h/x\r\n\r\n") << Bytes();
        // An empty request means none has been seen on the connection yet, so nothing is produced.
        QTest::newRow("no request yet") << Bytes("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n\r\n") << Bytes() << Bytes();
    }

    void mediaAnswerText()
    {
        QFETCH(std::string, answer);
        QFETCH(std::string, request);
        QFETCH(std::string, text);
        // As the helper calls it: the answer with its lines already filtered.
        QCOMPARE(hookscan::MediaAnswerText(hookscan::KeepHeaders(answer), request), text);
    }

    // The store under test keeps the last request text per connection and holds 2 entries.
    void lastRequests_data()
    {
        // Steps: "put PORT TEXT", "forget PORT", "get PORT -> TEXT" (x when absent); capacity 2.
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("per connection") << QStringList{"put 1 a", "put 2 b", "get 1 a", "get 2 b", "get 3 x"};
        QTest::newRow("the last request wins") << QStringList{"put 1 a", "put 1 b", "get 1 b"};
        QTest::newRow("forgotten at the end") << QStringList{"put 1 a", "forget 1", "get 1 x"};
        QTest::newRow("full: the oldest goes") << QStringList{"put 1 a", "put 2 b", "put 3 c", "get 1 x", "get 2 b", "get 3 c"};
        // Putting key 1 again makes it the newest, so adding key 3 removes key 2 instead.
        QTest::newRow("a renewed one stays") << QStringList{"put 1 a", "put 2 b", "put 1 c", "put 3 d", "get 1 c", "get 2 x"};
    }

    // A get's expected text "x" means absent. Get returns a pointer into the store, or null when
    // the key is missing.
    void lastRequests()
    {
        QFETCH(QStringList, steps);
        hookscan::LastRequests last(2);
        for (const QString &step : steps) {
            const QStringList w = step.split(' ');
            if (w[0] == "put") {
                last.Put(Key(w[1].toUInt()), w[2].toStdString());
            } else if (w[0] == "forget") {
                last.Forget(Key(w[1].toUInt()));
            } else {
                const std::string *got = last.Get(Key(w[1].toUInt()));
                QVERIFY2((got != nullptr) == (w[2] != "x"), qPrintable(step));
                if (got)
                    QCOMPARE(QString::fromStdString(*got), w[2]);
            }
            QVERIFY(last.Size() <= 2);
        }
    }

    // Frame prefixes the text with its length in four little-endian bytes. 70000 is 0x00011170,
    // which gives the bytes 70 11 01 00, and an empty text gives four zero bytes.
    void framing()
    {
        QCOMPARE(hookscan::Frame("abc"), Bytes("\x03\x00\x00\x00" "abc", 7));
        const Bytes big(70000, 'x');
        const Bytes framed = hookscan::Frame(big);
        QCOMPARE(framed.substr(0, 4), Bytes("\x70\x11\x01\x00", 4));
        QCOMPARE(framed.size(), big.size() + 4);
        QCOMPARE(hookscan::Frame(""), Bytes(4, '\0'));
    }
};

// The tests need no QCoreApplication or event loop, so the appless main is enough.
QTEST_APPLESS_MAIN(tst_hookscan)
#include "tst_hookscan.moc"
