// strimble-nativehost: the native messaging host of the browser extension.
//
// The browser starts it and writes to its stdin, for each message, a 32-bit
// length in the machine's byte order and that many bytes of JSON of the form
// {"text": "<header text>"} or {"text": "<header text>", "title": "<tab's title>"}.
// Each text that is a request ("GET "), redirect
// ("HTTP/" with a Location line) or media answer ("HTTP/" naming its
// request's URL in one ":url: " line, with a Content-Type line) header block
// goes on, framed as the channel expects, to the running program's message channel; anything else is
// dropped. A title goes with its text as a last ":title: " line, which the
// program only ever turns into a cleaned file name. Nothing from the browser
// ever becomes a path or a command, and nothing is written back.
#include "hook/PidText.h"
#include "platform/RuntimeDir.h"
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The channel's own limit.
constexpr std::uint32_t kMaxMessage = 1u << 20;
// Browsers cap a request's headers far below this.
constexpr std::size_t kMaxText = 256u * 1024;
// The extension sends far less; the program keeps less still.
constexpr int kMaxTitle = 4096;
const char kTitleLine[] = "\r\n:title: ";
const char kChannelPrefix[] = "PSnifferVC_SnifferVC_frmMessage.";
const char kMarkerPrefix[] = "strimble-browser-hook.";

enum class Read { Ok, End, Broken };

Read ReadFully(char *buf, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(STDIN_FILENO, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return got == 0 ? Read::End : Read::Broken;
        got += std::size_t(r);
    }
    return Read::Ok;
}

bool Skip(std::uint64_t n)
{
    char sink[65536];
    while (n > 0) {
        const std::size_t part = std::size_t(std::min<std::uint64_t>(n, sizeof(sink)));
        if (ReadFully(sink, part) != Read::Ok)
            return false;
        n -= part;
    }
    return true;
}

bool StartsWith(const QByteArray &text, const char *prefix)
{
    return text.startsWith(QByteArray(prefix));
}

// A header block as a browser sends or receives it: CR LF lines, no other
// control characters, ending in an empty line.
bool IsHeaderBlock(const QByteArray &t)
{
    if (t.size() < 4 || std::size_t(t.size()) > kMaxText || !t.endsWith("\r\n\r\n"))
        return false;
    for (int i = 0; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == '\r') {
            if (i + 1 >= t.size() || t[i + 1] != '\n')
                return false;
        } else if (c == '\n') {
            if (i == 0 || t[i - 1] != '\r')
                return false;
        } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// An answer the extension rebuilt with its request's absolute URL: the
// recognizer takes the URL from the one line, so a second one is refused.
bool IsMediaAnswer(const QByteArray &t)
{
    int urls = 0;
    bool type = false, goodUrl = false;
    for (const QByteArray &line : t.split('\n')) {
        if (line.startsWith(":url: ")) {
            ++urls;
            const QByteArray url = line.mid(6).trimmed();
            goodUrl = url.startsWith("http://") || url.startsWith("https://");
            goodUrl = goodUrl && url.size() > 8 && !url.contains(' ');
        } else if (line.toLower().startsWith("content-type:")) {
            type = true;
        }
    }
    return urls == 1 && goodUrl && type;
}

bool IsForwardable(const QByteArray &t)
{
    // The title line is ours to add: one in the text would pass for the tab's.
    if (!IsHeaderBlock(t) || t.contains(kTitleLine))
        return false;
    const int eol = t.indexOf("\r\n");
    const QByteArray first = t.left(eol);
    if (StartsWith(t, "GET /"))
        return first.contains(" HTTP/");
    if (!StartsWith(t, "HTTP/"))
        return false;
    if (t.contains("\r\nLocation: "))
        return true;
    return IsMediaAnswer(t);
}

// A title stays one line of the text.
bool IsTitle(const QByteArray &t)
{
    if (t.size() > kMaxTitle)
        return false;
    for (const char ch : t) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    }
    return true;
}

// The accepted message: an object with a string member "text" and, from an
// extension that knows the request's tab, a string member "title".
bool TextOf(const QByteArray &json, QByteArray *text, QByteArray *title)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    const QJsonValue v = o.value(QStringLiteral("text"));
    const QJsonValue t = o.value(QStringLiteral("title"));
    const int members = t.isUndefined() ? 1 : 2;
    if (o.size() != members || !v.isString() || !(t.isUndefined() || t.isString()))
        return false;
    const QString s = v.toString();
    if (s.contains(QChar(0)))
        return false;
    *text = s.toUtf8();
    *title = t.toString().trimmed().toUtf8();
    return IsTitle(*title);
}

// The text with its title as the line before the closing empty one.
QByteArray WithTitle(QByteArray text, const QByteArray &title)
{
    if (title.isEmpty())
        return text;
    text.chop(2);
    return text + (kTitleLine + 2) + title + "\r\n\r\n";
}

// The program's runtime folder, found exactly as the program finds it.
std::string RuntimeDir()
{
    return strimble::PrivateRuntimeDir(false);
}

bool MonitorOn(const std::string &dir, pid_t pid)
{
    struct stat st {};
    const std::string marker = dir + "/" + kMarkerPrefix + std::to_string(pid);
    return ::lstat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid();
}

class Channel
{
public:
    ~Channel() { Close(); }

    // Sends one framed text; false when there is no program to take it.
    bool Send(const QByteArray &text)
    {
        if (m_fd >= 0 && (PeerGone() || !MonitorOn(m_dir, m_pid)))
            Close();
        if (m_fd < 0 && !Connect())
            return false;
        const std::uint32_t n = std::uint32_t(text.size());
        std::string framed;
        framed.reserve(4 + text.size());
        for (int i = 0; i < 4; ++i)
            framed.push_back(char((n >> (8 * i)) & 0xff));
        framed.append(text.constData(), std::size_t(text.size()));
        std::size_t sent = 0;
        while (sent < framed.size()) {
            const ssize_t r = ::send(m_fd, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                // Half a frame would corrupt the stream: start afresh next time.
                Close();
                return false;
            }
            sent += std::size_t(r);
        }
        return true;
    }

private:
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool PeerGone() const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return false;
        char c;
        // The program never writes to us, so readable means closed.
        return (p.revents & (POLLHUP | POLLERR | POLLNVAL))
               || ::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }

    // The program: a socket named after a live process of ours, in our own
    // runtime folder, whose listener is that very process, and whose monitor
    // is on. The newest such socket wins should there ever be more than one.
    bool Connect()
    {
        const std::string dir = RuntimeDir();
        if (dir.empty())
            return false;
        DIR *d = ::opendir(dir.c_str());
        if (!d)
            return false;
        struct Candidate {
            pid_t pid;
            std::string path;
            struct timespec made;
        };
        std::vector<Candidate> found;
        const std::size_t prefixLen = std::strlen(kChannelPrefix);
        while (dirent *e = ::readdir(d)) {
            pid_t pid = 0;
            if (std::strncmp(e->d_name, kChannelPrefix, prefixLen) != 0 || !ParsePid(e->d_name + prefixLen, &pid))
                continue;
            const std::string path = dir + "/" + e->d_name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
                continue;
            if (::kill(pid, 0) != 0 || !MonitorOn(dir, pid))
                continue;
            found.push_back({pid, path, st.st_mtim});
        }
        ::closedir(d);
        std::sort(found.begin(), found.end(), [](const Candidate &a, const Candidate &b) {
            return a.made.tv_sec != b.made.tv_sec ? a.made.tv_sec > b.made.tv_sec : a.made.tv_nsec > b.made.tv_nsec;
        });
        for (const Candidate &c : found) {
            sockaddr_un addr{};
            if (c.path.size() >= sizeof(addr.sun_path))
                continue;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, c.path.c_str(), c.path.size() + 1);
            ucred peer{};
            socklen_t len = sizeof(peer);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0
                || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()
                || peer.pid != c.pid) {
                ::close(fd);
                continue;
            }
            // A program that stops reading must not stall the browser's
            // messages for ever; its texts are dropped instead.
            const timeval limit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
            m_fd = fd;
            m_pid = c.pid;
            m_dir = dir;
            return true;
        }
        return false;
    }

    int m_fd = -1;
    pid_t m_pid = 0;
    std::string m_dir;
};

} // namespace

int main(int, char **)
{
    // The browser's arguments (its origin or manifest path) name nothing we use.
    ::signal(SIGPIPE, SIG_IGN);
    Channel channel;
    QByteArray json;
    for (;;) {
        std::uint32_t length = 0;
        switch (ReadFully(reinterpret_cast<char *>(&length), sizeof(length))) {
        case Read::Ok:
            break;
        case Read::End:
            return 0; // the browser closed the port
        case Read::Broken:
            return 1;
        }
        if (length == 0 || length > kMaxMessage) {
            if (!Skip(length))
                return 1;
            continue;
        }
        json.resize(int(length));
        if (ReadFully(json.data(), length) != Read::Ok)
            return 1;
        QByteArray text, title;
        if (TextOf(json, &text, &title) && IsForwardable(text))
            channel.Send(WithTitle(text, title));
    }
}
