// The capture helper's pure parts, fed with hand-made frames: the kernel
// filter (run by libpcap's own BPF interpreter), the frame reader and the
// header cutter.
#include "hook/HeaderScan.h"

#include <QtTest>

#include <pcap/pcap.h>

#include <string>
#include <vector>

using Bytes = std::string;

namespace {

void Put16(Bytes &b, std::size_t at, unsigned v)
{
    b[at] = char((v >> 8) & 0xff);
    b[at + 1] = char(v & 0xff);
}

Bytes Tcp(const Bytes &payload, int optionWords = 0)
{
    Bytes t(20 + 4 * optionWords, '\0');
    Put16(t, 0, 51000);
    Put16(t, 2, 8080);
    t[12] = char((5 + optionWords) << 4);
    t[13] = 0x18;
    for (int i = 0; i < 4 * optionWords; ++i)
        t[20 + i] = 1; // NOP options
    return t + payload;
}

Bytes IPv4(const Bytes &segment, int proto = 6, int optionWords = 0, unsigned fragOffset = 0)
{
    Bytes h(20 + 4 * optionWords, '\0');
    h[0] = char(0x40 | (5 + optionWords));
    Put16(h, 2, unsigned(h.size() + segment.size()));
    Put16(h, 6, fragOffset);
    h[8] = 64;
    h[9] = char(proto);
    h[12] = 127, h[15] = 1, h[16] = 127, h[19] = 1;
    return h + segment;
}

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

Bytes Ether(const Bytes &ip, unsigned type)
{
    Bytes h(14, '\0');
    Put16(h, 12, type);
    return h + ip;
}

Bytes Sll(const Bytes &ip, unsigned type, unsigned pktType = 0, unsigned hatype = 1)
{
    Bytes h(16, '\0');
    Put16(h, 0, pktType);
    Put16(h, 2, hatype);
    Put16(h, 14, type);
    return h + ip;
}

Bytes Sll2(const Bytes &ip, unsigned type, unsigned pktType = 0, unsigned hatype = 1)
{
    Bytes h(20, '\0');
    Put16(h, 0, type);
    Put16(h, 8, hatype);
    h[10] = char(pktType);
    return h + ip;
}

const Bytes kGet = "GET /v/clip.flv HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nAccept: */*\r\n\r\n";

} // namespace

Q_DECLARE_METATYPE(std::string)

class tst_hookscan : public QObject
{
    Q_OBJECT
private slots:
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
        QTest::newRow("v4 HTTPX") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("HTTPX 1\r\n")), 0x0800) << false;
        QTest::newRow("v4 POST") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("POST / HTTP/1.1\r\n")), 0x0800) << false;
        QTest::newRow("v4 GETX") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("GETX / HTTP/1.1\r\n")), 0x0800) << false;
        QTest::newRow("v4 empty ack") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("")), 0x0800) << false;
        // "GET " sitting where a payload would be without the options.
        QTest::newRow("v4 GET inside options") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp("xxxx" + kGet, 0)), 0x0800) << false;
        QTest::newRow("v4 UDP GET") << DLT_LINUX_SLL2 << Sll2(IPv4(Bytes(8, '\0') + kGet, 17), 0x0800) << false;
        QTest::newRow("v6 GET") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp(kGet)), 0x86DD) << true;
        QTest::newRow("v6 GET, TCP options") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp(kGet, 2)), 0x86DD) << true;
        QTest::newRow("v6 response") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp(resp)), 0x86DD) << true;
        QTest::newRow("v6 POST") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp("POST / HTTP/1.1\r\n")), 0x86DD) << false;
        QTest::newRow("v6 UDP GET") << DLT_LINUX_SLL2 << Sll2(IPv6(Bytes(8, '\0') + kGet, 17), 0x86DD) << false;
        QTest::newRow("SLL v4 GET") << DLT_LINUX_SLL << Sll(IPv4(Tcp(kGet)), 0x0800) << true;
        QTest::newRow("SLL v4 POST") << DLT_LINUX_SLL << Sll(IPv4(Tcp("POST /")), 0x0800) << false;
        QTest::newRow("Ethernet v4 GET") << DLT_EN10MB << Ether(IPv4(Tcp(kGet)), 0x0800) << true;
        QTest::newRow("Ethernet v6 GET") << DLT_EN10MB << Ether(IPv6(Tcp(kGet)), 0x86DD) << true;
    }

    void kernelFilter()
    {
        QFETCH(int, link);
        QFETCH(std::string, frame);
        QFETCH(bool, passes);
        pcap_t *dead = pcap_open_dead(link, 65535);
        QVERIFY(dead);
        bpf_program prog{};
        QVERIFY2(pcap_compile(dead, &prog, hookscan::FilterText(), 1, PCAP_NETMASK_UNKNOWN) == 0, pcap_geterr(dead));
        pcap_pkthdr hdr{};
        hdr.caplen = hdr.len = bpf_u_int32(frame.size());
        const bool passed = pcap_offline_filter(&prog, &hdr, reinterpret_cast<const u_char *>(frame.data())) != 0;
        pcap_freecode(&prog);
        pcap_close(dead);
        QCOMPARE(passed, passes);
    }

    void payloadOfFrame_data()
    {
        QTest::addColumn<int>("link");
        QTest::addColumn<std::string>("frame");
        QTest::addColumn<std::string>("payload");
        QTest::newRow("SLL2 v4") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp(kGet)), 0x0800) << kGet;
        QTest::newRow("SLL2 v6") << DLT_LINUX_SLL2 << Sll2(IPv6(Tcp(kGet)), 0x86DD) << kGet;
        QTest::newRow("SLL v4, TCP options") << DLT_LINUX_SLL << Sll(IPv4(Tcp(kGet, 3)), 0x0800) << kGet;
        QTest::newRow("Ethernet v4, IP options") << DLT_EN10MB << Ether(IPv4(Tcp(kGet), 6, 1), 0x0800) << kGet;
        QTest::newRow("Ethernet VLAN v4") << DLT_EN10MB
                                          << Bytes(12, '\0') + Bytes("\x81\x00\x00\x05\x08\x00", 6) + IPv4(Tcp(kGet))
                                          << kGet;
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
        QTest::newRow("loopback incoming copy") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp(kGet)), 0x0800, 0, 772) << kGet;
        QTest::newRow("SLL loopback outgoing") << DLT_LINUX_SLL << Sll(IPv4(Tcp(kGet)), 0x0800, 4, 772) << Bytes();
        // A browser's own request leaves through a real interface.
        QTest::newRow("ethernet outgoing") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp(kGet)), 0x0800, 4, 1) << kGet;
        QTest::newRow("later fragment") << DLT_RAW << IPv4(Tcp(kGet), 6, 0, 0x10) << Bytes();
        QTest::newRow("UDP") << DLT_RAW << IPv4(Bytes(8, '\0') + kGet, 17) << Bytes();
        QTest::newRow("ARP") << DLT_EN10MB << Ether(Bytes(28, '\0'), 0x0806) << Bytes();
        QTest::newRow("cut IP header") << DLT_LINUX_SLL2 << Sll2(IPv4(Tcp(kGet)), 0x0800).substr(0, 30) << Bytes();
        QTest::newRow("cut TCP header") << DLT_RAW << IPv4(Tcp(kGet)).substr(0, 30) << Bytes();
        QTest::newRow("bad data offset") << DLT_RAW << [] { Bytes f = IPv4(Tcp(kGet)); f[20 + 12] = 0x10; return f; }()
                                         << Bytes();
        QTest::newRow("unknown link") << 9999 << IPv4(Tcp(kGet)) << Bytes();
        QTest::newRow("empty") << DLT_LINUX_SLL2 << Bytes() << Bytes();
    }

    void payloadOfFrame()
    {
        QFETCH(int, link);
        QFETCH(std::string, frame);
        QFETCH(std::string, payload);
        const std::string_view got =
            hookscan::TcpPayload(link, reinterpret_cast<const std::uint8_t *>(frame.data()), frame.size());
        QCOMPARE(std::string(got), payload);
    }

    void headerTexts_data()
    {
        QTest::addColumn<std::string>("payload");
        QTest::addColumn<QStringList>("texts");
        const Bytes second = "GET /b.mp4 HTTP/1.1\r\nHost: x\r\n\r\n";
        const Bytes redirect = "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: http://cdn/a.flv\r\n\r\n";
        QTest::newRow("request") << kGet << QStringList{QString::fromStdString(kGet)};
        QTest::newRow("request then stray bytes") << kGet + "junk" << QStringList{QString::fromStdString(kGet)};
        QTest::newRow("pipelined requests") << kGet + second
                                            << QStringList{QString::fromStdString(kGet), QString::fromStdString(second)};
        QTest::newRow("request beyond the segment") << kGet.substr(0, 40)
                                                    << QStringList{QString::fromStdString(kGet.substr(0, 40))};
        QTest::newRow("redirect with body") << redirect + "<html>moved</html>" << QStringList{QString::fromStdString(redirect)};
        QTest::newRow("lower-case location") << Bytes("HTTP/1.1 301 Moved\r\nlocation: /x\r\n\r\n")
                                             << QStringList{QStringLiteral("HTTP/1.1 301 Moved\r\nlocation: /x\r\n\r\n")};
        QTest::newRow("response without location") << Bytes("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << QStringList{};
        QTest::newRow("other header ending in location")
            << Bytes("HTTP/1.1 200 OK\r\nContent-Location: /a\r\nX-Location: /b\r\n\r\n") << QStringList{};
        QTest::newRow("location only in the body") << Bytes("HTTP/1.1 200 OK\r\n\r\n\r\nLocation: /a\r\n") << QStringList{};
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

QTEST_APPLESS_MAIN(tst_hookscan)
#include "tst_hookscan.moc"
