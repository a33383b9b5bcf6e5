/*
 * Reads process facts from /proc (stat fields, the executable link, uids, file identity, the pid
 * list and this process's own descriptors) and wraps one process in ProcessHandle.
 * ProcessHandle::open takes a pidfd first and only then compares the start time from readStat, so
 * a valid handle names the process that has that start time. alive, waitForExit and sendSignal use
 * the pidfd when there is one, and otherwise fall back to comparing start times, sleeping, and
 * kill. The handle is move-only and closes its descriptor when destroyed.
 */
#include "ProcFs.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace procfs {

namespace {

std::string procPath(pid_t pid, const char *leaf)
{
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// An empty file counts as a failure, the same as one that cannot be opened.
bool readSmallFile(const std::string &path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return !out.empty();
}

// Only non-empty strings made entirely of digits pass: "" and "12a" fail. This is how pid and
// descriptor entries are told apart from the others.
bool isNumber(const char *s)
{
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// Where the syscall number is not defined, this returns -1 with errno ENOSYS, which
// ProcessHandle::open treats as "no pidfds" rather than as a failure.
int pidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0u));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

// In "123 (a b) S 1 …" the first token after the last ')' is field 3. True only once field 22 is
// read; a shorter line returns false, though state and ppid may already have been written into
// out.
bool readStat(pid_t pid, Stat &out)
{
    std::string text;
    if (pid <= 0 || !readSmallFile(procPath(pid, "stat"), text))
        return false;
    // The command name may hold spaces and parentheses; the fields follow the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Field 3 is the state, 4 the parent, 22 the start time.
    for (int index = 3; index <= 22 && (fields >> field); ++index) {
        if (index == 3)
            out.state = field.empty() ? '?' : field[0];
        else if (index == 4)
            out.ppid = pid_t(std::strtol(field.c_str(), nullptr, 10));
        else if (index == 22) {
            out.start = std::strtoull(field.c_str(), nullptr, 10);
            return true;
        }
    }
    return false;
}

// readlink adds no terminating NUL, and a result that fills the whole buffer may be cut short, so
// it is rejected.
bool readExe(pid_t pid, std::string &out)
{
    char buffer[4096];
    const ssize_t n = readlink(procPath(pid, "exe").c_str(), buffer, sizeof buffer);
    if (n <= 0 || n >= ssize_t(sizeof buffer))
        return false;
    out.assign(buffer, std::size_t(n));
    return true;
}

// The kernel appends " (deleted)" to the exe link of a process whose file has been removed.
bool isDeletedExe(const std::string &exe)
{
    static const std::string mark = " (deleted)";
    return exe.size() >= mark.size() &&
           exe.compare(exe.size() - mark.size(), mark.size(), mark) == 0;
}

// The Uid: line lists the real, effective, saved and filesystem uids; only the first two are
// compared. A missing file or a missing line gives false.
bool hasUid(pid_t pid, uid_t uid)
{
    std::ifstream in(procPath(pid, "status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "Uid:") != 0)
            continue;
        std::istringstream ids(line.substr(4));
        unsigned long real = 0, effective = 0;
        if (!(ids >> real >> effective))
            return false;
        return real == uid && effective == uid;
    }
    return false;
}

// stat follows symlinks, so for /proc/pid/exe this gives the inode of the running file. Only
// regular files are accepted.
bool fileId(const std::string &path, FileId &out)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    return true;
}

// A different file later placed at the same path has a different inode, so it fails the second
// test even though the path matches.
bool runsFile(pid_t pid, const std::string &path, const FileId &id)
{
    std::string exe;
    if (!readExe(pid, exe) || exe != path)
        return false;
    FileId running;
    return fileId(procPath(pid, "exe"), running) && running.dev == id.dev &&
           running.ino == id.ino;
}

// Non-numeric entries such as "self" are skipped.
std::vector<pid_t> listPids()
{
    std::vector<pid_t> pids;
    DIR *dir = opendir("/proc");
    if (!dir)
        return pids;
    while (const dirent *entry = readdir(dir)) {
        if (isNumber(entry->d_name))
            pids.push_back(pid_t(std::strtol(entry->d_name, nullptr, 10)));
    }
    closedir(dir);
    return pids;
}

std::vector<int> openDescriptors()
{
    std::vector<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return fds;
    // The directory's own descriptor shows up in its listing and is left out, so callers never
    // close the descriptor that closedir will close.
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        if (isNumber(entry->d_name)) {
            const int fd = int(std::strtol(entry->d_name, nullptr, 10));
            if (fd != own)
                fds.push_back(fd);
        }
    }
    closedir(dir);
    return fds;
}

// The moved-from handle is left invalid with fd -1, so its destructor closes nothing.
ProcessHandle::ProcessHandle(ProcessHandle &&other) noexcept
    : mPid(other.mPid), mStart(other.mStart), mFd(other.mFd)
{
    other.mPid = 0;
    other.mFd = -1;
}

ProcessHandle &ProcessHandle::operator=(ProcessHandle &&other) noexcept
{
    if (this != &other) {
        // The descriptor already held is closed before the other handle's is taken over.
        // Self-assignment is skipped, because it would close the descriptor being kept.
        if (mFd >= 0)
            ::close(mFd);
        mPid = other.mPid;
        mStart = other.mStart;
        mFd = other.mFd;
        other.mPid = 0;
        other.mFd = -1;
    }
    return *this;
}

ProcessHandle::~ProcessHandle()
{
    if (mFd >= 0)
        ::close(mFd);
}

ProcessHandle ProcessHandle::open(pid_t pid, unsigned long long start)
{
    ProcessHandle handle;
    if (pid <= 0)
        return handle;
    const int fd = pidfdOpen(pid);
    // ENOSYS means there are no pidfds, so the handle carries on with fd -1 and relies on the
    // start time alone. Any other error gives an invalid handle.
    if (fd < 0 && errno != ENOSYS)
        return handle;
    // Checked after the pidfd exists: it now names the process that has this start time.
    Stat st;
    if (!readStat(pid, st) || st.start != start) {
        if (fd >= 0)
            ::close(fd);
        return handle;
    }
    handle.mPid = pid;
    handle.mStart = start;
    handle.mFd = fd;
    return handle;
}

bool ProcessHandle::alive() const
{
    if (!valid())
        return false;
    if (mFd >= 0) {
        pollfd p{mFd, POLLIN, 0};
        // A pidfd becomes readable once the process exits. A zero-timeout poll returning 0
        // therefore means it is still running; a ready descriptor or a poll error counts as ended.
        const int r = poll(&p, 1, 0);
        return r == 0;
    }
    Stat st;
    // Without a pidfd, the process counts as alive while its pid shows the same start time and is
    // not a zombie or dead.
    return readStat(mPid, st) && st.start == mStart && !st.isDead();
}

void ProcessHandle::waitForExit(int ms) const
{
    // With a pidfd this returns as soon as the process exits; without one it always sleeps the
    // full ms.
    if (mFd >= 0) {
        pollfd p{mFd, POLLIN, 0};
        poll(&p, 1, ms);
        return;
    }
    usleep(useconds_t(ms) * 1000u);
}

bool ProcessHandle::sendSignal(int sig) const
{
    if (!valid()) {
        // ESRCH is set here, as kill would set it, so callers can test errno the same way in both
        // cases.
        errno = ESRCH;
        return false;
    }
#ifdef SYS_pidfd_send_signal
    // On failure, errno is whatever pidfd_send_signal set.
    if (mFd >= 0)
        return syscall(SYS_pidfd_send_signal, mFd, sig, nullptr, 0u) == 0;
#endif
    // Without pidfds a small window remains between this check and the signal.
    if (!alive()) {
        errno = ESRCH;
        return false;
    }
    return ::kill(mPid, sig) == 0;
}

} // namespace procfs
