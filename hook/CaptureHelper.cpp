// strimble-capture PID
//
// The only part of the program that may hold CAP_NET_RAW. It opens the
// capture, gives up every capability, and from then on writes header texts
// into the message channel of process PID and nowhere else. It takes no
// paths from anyone: the socket path is derived from PID in the user's own
// runtime folder, and the listener must be PID itself, running as our user.
// It prints nothing; its exit status tells the library why it ended: 1
// when the capture would not open, 3 when it could not give up its
// capabilities (then it captures nothing).
//
// It passes on only what our user's own programs say, never PID's own
// fetches: a request must leave from, an answer arrive at, a local socket
// of our uid that PID does not hold. Anything else (other users, forged
// segments, closed ports) never leaves this process.
//
// Started by Core.dll, fd 3 may be a socket to PID that names PID's
// sockets on request; a root program's file table is closed to us once our
// capabilities are gone. Otherwise /proc/PID/fd is read.
#include "hook/PidText.h"
#include "hook/HeaderScan.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <fcntl.h>
#include <dirent.h>
#include <linux/capability.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr int kSnapLen = 65535;
constexpr std::size_t kMaxQueued = 8u << 20;

pid_t g_target = 0;
constexpr int kQueryFd = 3;
constexpr int kNoCapture = 1;
constexpr int kCapabilitiesKept = 3;

// Gives up every capability for good; false when any step fails or the
// kernel still shows one held. Root keeps uid 0 (the channel belongs to
// that uid) but no capability. The bounding set shrinks only with
// CAP_SETPCAP, which root has and a file grant of cap_net_raw does not: with
// it the set is emptied, without it the set stays as inherited. That leaves
// nothing to regain: effective, permitted and inheritable are empty (the
// ambient set goes with them), and no_new_privs keeps an exec from taking
// file capabilities or a set-uid owner.
bool DropCapabilities()
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    if (data[CAP_TO_INDEX(CAP_SETPCAP)].effective & CAP_TO_MASK(CAP_SETPCAP)) {
        // Reading past the kernel's last capability fails: that ends the list.
        for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
            if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
                return false;
    }
    header = {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    std::memset(data, 0, sizeof(data));
    if (syscall(SYS_capset, &header, data) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const __user_cap_data_struct &d : data)
        if (d.effective || d.permitted || d.inheritable)
            return false;
    return true;
}

bool TargetAlive()
{
    return kill(g_target, 0) == 0 || errno == EPERM;
}

bool SafeFolder(const std::string &dir)
{
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()
           && (st.st_mode & 022) == 0;
}

} // namespace
#include "platform/RuntimeDir.h"
namespace {

// The program's own runtime folder, found exactly as the program finds it.
std::string ChannelPath()
{
    const std::string dir = strimble::PrivateRuntimeDir(false);
    if (dir.empty() || !SafeFolder(dir))
        return {};
    return dir + "/PSnifferVC_SnifferVC_frmMessage." + std::to_string(g_target);
}

class Channel
{
public:
    ~Channel() { Close(); }
    int Fd() const { return m_fd; }
    bool Pending() const { return m_fd >= 0 && !m_queue.empty(); }

    void Push(const std::string &text)
    {
        // A program that went away or restarted its channel since the last
        // text shows up as a hang-up; reconnect instead of losing this text.
        if (m_fd >= 0 && m_queue.empty() && PeerGone())
            Close();
        if (m_fd < 0 && !Connect())
            return;
        std::string framed = hookscan::Frame(text);
        // The program is busy: drop rather than grow without bound.
        if (m_queued + framed.size() > kMaxQueued)
            return;
        m_queued += framed.size();
        m_queue.push_back(std::move(framed));
        Flush();
    }

    void Flush()
    {
        while (m_fd >= 0 && !m_queue.empty()) {
            std::string &front = m_queue.front();
            const ssize_t n = send(m_fd, front.data() + m_sent, front.size() - m_sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return;
                Close();
                return;
            }
            m_sent += std::size_t(n);
            if (m_sent == front.size()) {
                m_queued -= front.size();
                m_queue.pop_front();
                m_sent = 0;
            }
        }
    }

    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        m_queue.clear();
        m_queued = 0;
        m_sent = 0;
    }

private:
    bool PeerGone() const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return false;
        char c;
        // The program never writes to us, so readable means closed.
        return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) || recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }

    bool Connect()
    {
        const std::string path = ChannelPath();
        sockaddr_un addr{};
        if (path.empty() || path.size() >= sizeof(addr.sun_path))
            return false;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid())
            return false;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ucred peer{};
        socklen_t len = sizeof(peer);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0
            || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0
            || peer.uid != getuid() || peer.pid != g_target) {
            close(fd);
            return false;
        }
        m_fd = fd;
        return true;
    }

    int m_fd = -1;
    std::deque<std::string> m_queue;
    std::size_t m_queued = 0;
    std::size_t m_sent = 0;
};

std::uint64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000 + std::uint64_t(ts.tv_nsec) / 1000000;
}

// The kernel's view of one connection, by its exact 4-tuple.
class SocketTable
{
public:
    SocketTable() { m_fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }
    ~SocketTable()
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    hookscan::SocketFacts Find(const hookscan::ConnKey &k)
    {
        hookscan::SocketFacts facts;
        if (m_fd < 0)
            return facts;
        struct {
            nlmsghdr nlh;
            inet_diag_req_v2 req;
        } msg{};
        msg.nlh.nlmsg_len = sizeof(msg);
        msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        msg.nlh.nlmsg_flags = NLM_F_REQUEST;
        msg.nlh.nlmsg_seq = ++m_seq;
        msg.req.sdiag_family = std::uint8_t(k.family);
        msg.req.sdiag_protocol = IPPROTO_TCP;
        msg.req.idiag_states = ~0u;
        msg.req.id.idiag_sport = htons(k.localPort);
        msg.req.id.idiag_dport = htons(k.remotePort);
        const std::size_t addrLen = k.family == AF_INET6 ? 16 : 4;
        std::memcpy(msg.req.id.idiag_src, k.local, addrLen);
        std::memcpy(msg.req.id.idiag_dst, k.remote, addrLen);
        msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(m_fd, &msg, sizeof(msg), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) < 0)
            return facts;
        alignas(nlmsghdr) char buf[8192];
        for (;;) {
            const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return facts;
            bool done = false;
            int len = int(n);
            for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
                if (h->nlmsg_seq != m_seq)
                    continue;
                done = true;
                if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                    continue;
                const auto *m = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
                // The kernel falls back to a listener on the local port;
                // only the connection itself counts.
                if (ntohs(m->id.idiag_sport) != k.localPort || ntohs(m->id.idiag_dport) != k.remotePort
                    || std::memcmp(m->id.idiag_dst, k.remote, addrLen) != 0)
                    continue;
                facts.found = true;
                facts.state = m->idiag_state;
                facts.uid = m->idiag_uid;
                facts.inode = m->idiag_inode;
            }
            if (done)
                return facts;
        }
    }

private:
    int m_fd = -1;
    std::uint32_t m_seq = 0;
};

// Whether an inode is one of PID's sockets.
class ProgramSockets
{
public:
    explicit ProgramSockets(int queryFd) : m_query(queryFd) {}

    bool Holds(std::uint64_t inode)
    {
        std::vector<std::uint64_t> inodes;
        if (!(m_query >= 0 ? Ask(&inodes) : ReadProc(&inodes)))
            return true; // unknown counts as the program's: better nothing than its own fetches
        return std::find(inodes.begin(), inodes.end(), inode) != inodes.end();
    }

private:
    bool Ask(std::vector<std::uint64_t> *inodes)
    {
        // A late answer to an earlier question must not pass for this one.
        char stale[16];
        while (recv(m_query, stale, sizeof(stale), MSG_DONTWAIT) > 0) {
        }
        const char ask = '?';
        if (send(m_query, &ask, 1, MSG_NOSIGNAL) != 1)
            return false;
        pollfd p{m_query, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1)
            return false;
        std::vector<std::uint64_t> buf(1 << 16);
        const ssize_t n = recv(m_query, buf.data(), buf.size() * sizeof(std::uint64_t), 0);
        if (n <= 0 || n % sizeof(std::uint64_t) != 0)
            return false;
        buf.resize(std::size_t(n) / sizeof(std::uint64_t));
        *inodes = std::move(buf);
        return true;
    }

    bool ReadProc(std::vector<std::uint64_t> *inodes)
    {
        const std::string dirName = "/proc/" + std::to_string(g_target) + "/fd";
        DIR *dir = opendir(dirName.c_str());
        if (!dir)
            return false;
        bool readable = true;
        while (const dirent *e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            char link[64] = {};
            const ssize_t n = readlinkat(dirfd(dir), e->d_name, link, sizeof(link) - 1);
            if (n < 0) {
                if (errno != ENOENT) // closed meanwhile
                    readable = false;
                continue;
            }
            unsigned long long inode = 0;
            if (std::sscanf(link, "socket:[%llu]", &inode) == 1)
                inodes->push_back(inode);
        }
        closedir(dir);
        return readable;
    }

    int m_query;
};

struct Context {
    int linkType = 0;
    Channel *channel = nullptr;
    SocketTable *table = nullptr;
    ProgramSockets *program = nullptr;
    hookscan::OwnerCache owners;
    hookscan::LastRequests requests;
    std::vector<std::string> texts;

    hookscan::Owner OwnerOf(const hookscan::ConnKey &k, bool fresh)
    {
        const std::uint64_t now = NowMs();
        hookscan::Owner owner = hookscan::Owner::None;
        if (!fresh && owners.Get(k, now, &owner))
            return owner;
        owner = hookscan::Decide([this, &k] { return table->Find(k); }, std::uint32_t(getuid()),
                                 [this](std::uint64_t inode) { return program->Holds(inode); });
        owners.Put(k, owner, now);
        return owner;
    }
};

void OnPacket(u_char *user, const pcap_pkthdr *h, const u_char *bytes)
{
    auto *ctx = reinterpret_cast<Context *>(user);
    const hookscan::Segment seg = hookscan::ReadSegment(ctx->linkType, bytes, h->caplen);
    if (!seg.family)
        return;
    // The owner is learnt while the socket surely exists: a fast server may
    // have closed it by the time its request is read here.
    const bool opening = (seg.flags & (hookscan::kTcpSyn | hookscan::kTcpAck)) == hookscan::kTcpSyn;
    if (opening)
        ctx->OwnerOf(hookscan::SenderKey(seg), true);
    if (!seg.payload.empty()) {
        ctx->texts.clear();
        hookscan::HeaderTexts(seg.payload, ctx->texts);
        const bool answer = seg.payload.substr(0, 5) == "HTTP/";
        const hookscan::ConnKey local = answer ? hookscan::ReceiverKey(seg) : hookscan::SenderKey(seg);
        // An answer that is no redirect may still be media by its type; it
        // names its URL from the request passed on the same connection, so
        // only the user's own connections can ever yield one.
        if (answer && ctx->texts.empty()) {
            if (const std::string *request = ctx->requests.Get(local)) {
                std::size_t end = seg.payload.find("\r\n\r\n");
                end = end == std::string_view::npos ? seg.payload.size() : end + 4;
                std::string text = hookscan::MediaAnswerText(hookscan::KeepHeaders(seg.payload.substr(0, end)), *request);
                if (!text.empty())
                    ctx->texts.push_back(std::move(text));
            }
        }
        if (!ctx->texts.empty() && ctx->OwnerOf(local, false) == hookscan::Owner::User) {
            for (const std::string &t : ctx->texts)
                ctx->channel->Push(t);
            if (!answer)
                ctx->requests.Put(local, ctx->texts.back());
        }
    }
    if (seg.flags & (hookscan::kTcpFin | hookscan::kTcpRst)) {
        ctx->owners.Forget(hookscan::SenderKey(seg));
        ctx->owners.Forget(hookscan::ReceiverKey(seg));
        ctx->requests.Forget(hookscan::SenderKey(seg));
        ctx->requests.Forget(hookscan::ReceiverKey(seg));
    }
}

pcap_t *OpenCapture()
{
    char err[PCAP_ERRBUF_SIZE] = {};
    pcap_t *p = pcap_create("any", err);
    if (!p)
        return nullptr;
    pcap_set_snaplen(p, kSnapLen);
    pcap_set_immediate_mode(p, 1);
    pcap_set_buffer_size(p, 4 << 20);
    if (pcap_activate(p) < 0) {
        pcap_close(p);
        return nullptr;
    }
    // The newer cooked header also names the interface; either is read.
    int *links = nullptr;
    const int n = pcap_list_datalinks(p, &links);
    for (int i = 0; i < n; ++i)
        if (links[i] == DLT_LINUX_SLL2)
            pcap_set_datalink(p, DLT_LINUX_SLL2);
    if (n > 0)
        pcap_free_datalinks(links);
    bpf_program prog{};
    if (pcap_compile(p, &prog, hookscan::FilterText(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        pcap_close(p);
        return nullptr;
    }
    const int set = pcap_setfilter(p, &prog);
    pcap_freecode(&prog);
    if (set != 0 || pcap_setnonblock(p, 1, err) != 0 || pcap_get_selectable_fd(p) < 0) {
        pcap_close(p);
        return nullptr;
    }
    return p;
}

} // namespace

int main(int argc, char **argv)
{
    // Nothing inherited by accident: only the standard streams stay open,
    // and the query socket when it truly leads to the program.
    signal(SIGPIPE, SIG_IGN);
    if (argc != 2 || !ParsePid(argv[1], &g_target))
        return 2;
    close_range(kQueryFd + 1, ~0u, 0);
    int queryFd = -1;
    {
        int type = 0;
        socklen_t typeLen = sizeof(type);
        ucred peer{};
        socklen_t peerLen = sizeof(peer);
        if (getsockopt(kQueryFd, SOL_SOCKET, SO_TYPE, &type, &typeLen) == 0 && type == SOCK_SEQPACKET
            && getsockopt(kQueryFd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLen) == 0 && peer.pid == g_target
            && peer.uid == getuid())
            queryFd = kQueryFd;
        else
            close(kQueryFd);
        if (queryFd >= 0)
            fcntl(queryFd, F_SETFD, FD_CLOEXEC);
    }

    pcap_t *capture = OpenCapture();
    if (!DropCapabilities())
        return kCapabilitiesKept;
    if (!capture)
        return kNoCapture;

    Channel channel;
    SocketTable table;
    ProgramSockets program(queryFd);
    Context ctx;
    ctx.linkType = pcap_datalink(capture);
    ctx.channel = &channel;
    ctx.table = &table;
    ctx.program = &program;
    const int captureFd = pcap_get_selectable_fd(capture);

    while (TargetAlive()) {
        pollfd fds[2] = {{captureFd, POLLIN, 0}, {channel.Fd(), POLLOUT, 0}};
        const int count = channel.Pending() ? 2 : 1;
        const int ready = poll(fds, nfds_t(count), 500);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            break;
        if (count == 2 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)))
            channel.Close();
        else if (count == 2 && (fds[1].revents & POLLOUT))
            channel.Flush();
        if (fds[0].revents & POLLIN) {
            int n = 0;
            do {
                n = pcap_dispatch(capture, 64, OnPacket, reinterpret_cast<u_char *>(&ctx));
            } while (n > 0);
            if (n == PCAP_ERROR)
                break;
        }
    }
    pcap_close(capture);
    return 0;
}
