#pragma once

// What closeme needs to know about other processes, read from /proc.

#include <string>
#include <vector>

#include <sys/types.h>

namespace procfs {

struct Stat
{
    char state = '?';
    pid_t ppid = 0;
    unsigned long long start = 0; // clock ticks after boot: tells a reused pid apart
    bool isDead() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

struct FileId
{
    dev_t dev = 0;
    ino_t ino = 0;
};

bool readStat(pid_t pid, Stat &out);
bool readExe(pid_t pid, std::string &out);
bool isDeletedExe(const std::string &exe);
// Real and effective uid are both uid.
bool hasUid(pid_t pid, uid_t uid);
bool fileId(const std::string &path, FileId &out);
// The process runs exactly this file: the same path and the same inode.
bool runsFile(pid_t pid, const std::string &path, const FileId &id);
std::vector<pid_t> listPids();
std::vector<int> openDescriptors();

// One particular process, held by a pidfd where the kernel has them, so that signals
// can never reach a later process that was given the same pid.
class ProcessHandle
{
public:
    ProcessHandle() = default;
    ProcessHandle(ProcessHandle &&other) noexcept;
    ProcessHandle &operator=(ProcessHandle &&other) noexcept;
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;
    ~ProcessHandle();

    // Invalid unless the process pid exists and started at start.
    static ProcessHandle open(pid_t pid, unsigned long long start);

    bool valid() const { return mPid > 0; }
    pid_t pid() const { return mPid; }
    unsigned long long start() const { return mStart; }
    // A process that has exited but is not yet reaped counts as ended.
    bool alive() const;
    void waitForExit(int ms) const;
    bool sendSignal(int sig) const;

private:
    pid_t mPid = 0;
    unsigned long long mStart = 0;
    int mFd = -1;
};

} // namespace procfs
