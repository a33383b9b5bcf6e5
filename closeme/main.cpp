// closeme.exe: started by the program as it shuts down, with one argument such as
// "strimble.exe,avformat.dll". It waits for the program to end and then ends the
// converters that this very program instance left running, and nothing else.
//
// A process is ended only when all of these hold:
//  - it runs with our real and effective uid;
//  - its executable is the avformat.dll file of this folder (same path, same inode,
//    not a deleted or replaced copy);
//  - it was seen descending from the program instance that started us while that
//    instance was still running (its pid and start time were recorded at our start);
//  - it is still the same process (held by a pidfd, or the same start time) when the
//    program has ended;
//  - "avformat.dll" is one of the names we were given.
// If the program does not end within the time limit, nothing is ended.

#include "ProcFs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr const char *kConverterName = "avformat.dll";
constexpr int kOwnerWaitMs = 60000;
constexpr int kScanIntervalMs = 100;
// The converter gives its ffmpeg 0.7 s to finish the file before killing it.
constexpr int kGraceMs = 3000;
constexpr std::size_t kMaxTracked = 256;

using Clock = std::chrono::steady_clock;

void complain(const std::string &text)
{
    std::fprintf(stderr, "closeme.exe: %s\n", text.c_str());
}

int msLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Descriptors the program forgot to mark close-on-exec (a lock file, a socket) must
// not be kept open for the minute we may wait.
void closeInheritedDescriptors()
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
#endif
    for (int fd : procfs::openDescriptors())
        if (fd > 2)
            close(fd);
}

bool namesListConverter(int argc, char **argv)
{
    // Names only: anything that looks like a path is ignored, nothing is ever run.
    for (int i = 1; i < argc; ++i) {
        std::string list = argv[i];
        std::size_t from = 0;
        while (from <= list.size()) {
            std::size_t comma = list.find(',', from);
            if (comma == std::string::npos)
                comma = list.size();
            std::string name = list.substr(from, comma - from);
            const auto first = name.find_first_not_of(" \t\"");
            const auto last = name.find_last_not_of(" \t\"");
            name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
            if (name == kConverterName)
                return true;
            from = comma + 1;
        }
    }
    return false;
}

// The program is any other executable that lies directly in our folder, run by our user.
bool isProgramOfFolder(pid_t pid, const std::string &folder, const std::string &self,
                       const std::string &converterPath)
{
    std::string exe;
    if (!procfs::hasUid(pid, getuid()) || !procfs::readExe(pid, exe) || procfs::isDeletedExe(exe))
        return false;
    const std::string prefix = folder + "/";
    return exe.size() > prefix.size() && exe.compare(0, prefix.size(), prefix) == 0 &&
           exe.find('/', prefix.size()) == std::string::npos && exe != self &&
           exe != converterPath;
}

struct Target
{
    pid_t pid;
    unsigned long long start;
    procfs::ProcessHandle handle;
};

class Closer
{
public:
    Closer(std::string converterPath, procfs::FileId converterId, uid_t uid,
           procfs::ProcessHandle owner)
        : mConverterPath(std::move(converterPath)), mConverterId(converterId), mUid(uid),
          mOwner(std::move(owner))
    {
    }

    // Records every converter that currently descends from the running program.
    void scan()
    {
        for (pid_t pid : procfs::listPids()) {
            if (mTargets.size() >= kMaxTracked)
                return;
            if (isTracked(pid))
                continue;
            procfs::Stat st;
            if (!procfs::readStat(pid, st) || st.isDead())
                continue;
            if (!isOurConverter(pid) || !descendsFromOwner(st.ppid))
                continue;
            procfs::ProcessHandle handle = procfs::ProcessHandle::open(pid, st.start);
            if (!handle.valid())
                continue; // gone, or its pid already belongs to another process
            // Seen under a live owner: the chain we walked was not a stale one.
            if (!mOwner.alive())
                return;
            mTargets.push_back({pid, st.start, std::move(handle)});
        }
    }

    // Waits for the program; false when it is still running at the deadline.
    bool waitForOwner(Clock::time_point deadline)
    {
        for (;;) {
            if (!mOwner.alive())
                return true;
            scan();
            const int left = msLeft(deadline);
            if (left == 0)
                return !mOwner.alive();
            mOwner.waitForExit(std::min(left, kScanIntervalMs));
        }
    }

    void endTargets()
    {
        std::vector<Target *> signalled;
        for (Target &t : mTargets) {
            // Checked once more: the process must still run our converter file.
            if (!t.handle.alive() || !isOurConverter(t.pid) || !t.handle.alive())
                continue;
            if (t.handle.sendSignal(SIGTERM))
                signalled.push_back(&t);
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(kGraceMs);
        for (;;) {
            signalled.erase(std::remove_if(signalled.begin(), signalled.end(),
                                           [](Target *t) { return !t->handle.alive(); }),
                            signalled.end());
            if (signalled.empty() || msLeft(deadline) == 0)
                break;
            signalled.front()->handle.waitForExit(std::min(msLeft(deadline), kScanIntervalMs));
        }
        for (Target *t : signalled) {
            if (t->handle.alive() && !t->handle.sendSignal(SIGKILL) && errno != ESRCH)
                complain("cannot end process " + std::to_string(t->pid) + ": " +
                         std::strerror(errno));
        }
    }

private:
    bool isTracked(pid_t pid) const
    {
        return std::any_of(mTargets.begin(), mTargets.end(),
                           [pid](const Target &t) { return t.pid == pid; });
    }

    bool isOurConverter(pid_t pid) const
    {
        return procfs::hasUid(pid, mUid) && procfs::runsFile(pid, mConverterPath, mConverterId);
    }

    bool descendsFromOwner(pid_t ppid) const
    {
        // Bounded: a chain longer than this is no converter of ours.
        for (int depth = 0; depth < 64 && ppid > 1; ++depth) {
            procfs::Stat st;
            if (!procfs::readStat(ppid, st))
                return false;
            if (ppid == mOwner.pid())
                return st.start == mOwner.start() && !st.isDead();
            ppid = st.ppid;
        }
        return false;
    }

    std::string mConverterPath;
    procfs::FileId mConverterId;
    uid_t mUid;
    procfs::ProcessHandle mOwner;
    std::vector<Target> mTargets;
};

} // namespace

int main(int argc, char **argv)
{
    // Whoever started us must be looked at before anything else can let it go away.
    const pid_t ownerPid = getppid();
    procfs::Stat ownerStat;
    const bool ownerSeen = procfs::readStat(ownerPid, ownerStat);

    closeInheritedDescriptors();
    // The program may have been run from a terminal that is closing with it.
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);

    if (!namesListConverter(argc, argv))
        return 0;

    std::string self;
    if (!procfs::readExe(getpid(), self) || procfs::isDeletedExe(self)) {
        complain("cannot tell its own folder");
        return 0;
    }
    const std::string folder = self.substr(0, self.rfind('/'));
    const std::string converterPath = folder + "/" + kConverterName;
    procfs::FileId converterId;
    if (!procfs::fileId(converterPath, converterId))
        return 0; // no converter file, so no converter of this folder can be running

    const bool ownerIsProgram = ownerSeen && ownerPid > 1 && !ownerStat.isDead() &&
                                isProgramOfFolder(ownerPid, folder, self, converterPath);
    if (!ownerIsProgram) {
        complain("not started by the program in " + folder + "; nothing is ended");
        return 0;
    }
    procfs::ProcessHandle owner = procfs::ProcessHandle::open(ownerPid, ownerStat.start);
    // While getppid() still names it, the pid cannot have passed to another process.
    if (!owner.valid() || getppid() != ownerPid)
        return 0; // the program ended before we could see what it left running

    Closer closer(converterPath, converterId, getuid(), std::move(owner));
    const auto deadline = Clock::now() + std::chrono::milliseconds(kOwnerWaitMs);
    if (!closer.waitForOwner(deadline)) {
        complain("the program is still running; nothing is ended");
        return 0;
    }
    closer.endTargets();
    return 0;
}
