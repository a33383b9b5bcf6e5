// strimble-capture PID
//
// The only part of the program that may hold CAP_NET_RAW. It opens the
// capture, gives up every capability, and from then on writes header texts
// into the message channel of process PID and nowhere else. It takes no
// paths from anyone: the socket path is derived from PID in the user's own
// runtime folder, and the listener must be PID itself, running as our user.
// It prints nothing; a failure to capture just ends it.
#include "hook/PidText.h"
#include "hook/HeaderScan.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kSnapLen = 65535;
constexpr std::size_t kMaxQueued = 8u << 20;

pid_t g_target = 0;

void DropCapabilities()
{
    // Root keeps uid 0 (the channel belongs to that uid) but loses every
    // capability, in all sets and in the bounding set, for good.
    for (int cap = 0; cap <= 63; ++cap)
        prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[2]{};
    syscall(SYS_capset, &header, data);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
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

std::string ChannelPath()
{
    std::string dir;
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/')
        dir = xdg;
    else
        dir = "/tmp/strimble-" + std::to_string(getuid());
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (!SafeFolder(dir))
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

struct Context {
    int linkType = 0;
    Channel *channel = nullptr;
    std::vector<std::string> texts;
};

void OnPacket(u_char *user, const pcap_pkthdr *h, const u_char *bytes)
{
    auto *ctx = reinterpret_cast<Context *>(user);
    const std::string_view payload = hookscan::TcpPayload(ctx->linkType, bytes, h->caplen);
    if (payload.empty())
        return;
    ctx->texts.clear();
    hookscan::HeaderTexts(payload, ctx->texts);
    for (const std::string &t : ctx->texts)
        ctx->channel->Push(t);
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
    // Nothing inherited by accident: only the standard streams stay open.
    close_range(3, ~0u, 0);
    signal(SIGPIPE, SIG_IGN);
    if (argc != 2 || !ParsePid(argv[1], &g_target))
        return 2;

    pcap_t *capture = OpenCapture();
    DropCapabilities();
    if (!capture)
        return 1;

    Channel channel;
    Context ctx;
    ctx.linkType = pcap_datalink(capture);
    ctx.channel = &channel;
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
