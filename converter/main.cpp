// avformat.dll: the program's converter. It takes the old-style command line
//   avformat.dll -i SOURCE [options] DEST
// maps it onto the ffmpeg found on PATH and runs that from an argument vector.
// Output for the caller: "Duration: HH:MM:SS.xx" once, then "time=S.SS" lines
// as the conversion goes, plus ffmpeg's warnings and errors. Exit status is
// ffmpeg's own.

#include "LegacyOptions.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// Process id of ffmpeg once forked, 0 before; the signal handler forwards stop signals to it only
// when it is positive.
volatile sig_atomic_t gChild = 0;
// Last stop signal received; it is set even before ffmpeg exists, so it can be forwarded after the
// fork and start the 700 ms grace period in the read loop.
volatile sig_atomic_t gStopSignal = 0;

// Records the signal and passes it on to ffmpeg, so ffmpeg gets the same signal the caller sent
// and can close its output file itself.
void forwardSignal(int sig)
{
    gStopSignal = sig;
    if (gChild > 0)
        kill(pid_t(gChild), sig);
}

// Writes all of the text, retrying partial writes and EINTR; any other error, such as EPIPE with
// SIGPIPE ignored, drops the rest silently.
void writeAll(int fd, const std::string &text)
{
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= size_t(n);
    }
}

// Monotonic milliseconds, so a change of the wall clock cannot move the kill deadline.
long long nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Turns ffmpeg's two streams into the lines our caller reads.
class OutputFilter
{
public:
    // Drops info, verbose, debug and trace lines except the first "Duration: " line, which is cut
    // at its first comma: "[info]   Duration: 00:01:05.20, start: 0.000000" gives "Duration:
    // 00:01:05.20". A line with no level tag counts as a warning and is passed on.
    void stderrLine(const std::string &line)
    {
        std::string level;
        std::string text = line;
        // "-loglevel level" puts "[info] ", "[error] " ... before each line,
        // possibly after a "[component @ 0x...] " context.
        static const char *const levels[] = {"info", "warning", "error", "fatal", "panic",
                                             "verbose", "debug", "trace"};
        for (const char *l : levels) {
            const std::string tag = std::string("[") + l + "] ";
            const size_t at = line.find(tag);
            if (at != std::string::npos) {
                level = l;
                text = line.substr(0, at) + line.substr(at + tag.size());
                break;
            }
        }
        if (level == "info" || level == "verbose" || level == "debug" || level == "trace") {
            const size_t first = text.find_first_not_of(' ');
            if (!mDurationShown && first != std::string::npos
                && text.compare(first, 10, "Duration: ") == 0) {
                std::string value = text.substr(first + 10);
                value = value.substr(0, value.find(','));
                showDuration(value);
            }
            return;
        }
        // A warning or error: the caller only shows it, so a file name in it
        // must not read like a progress line.
        text = neutralise(text) + "\n";
        // Warnings that come before the duration are held back so that the duration line is
        // written first.
        if (mDurationShown)
            writeAll(1, text);
        else
            mHeld += text;
    }

    // Reads ffmpeg's -progress key=value lines; out_time_us is remembered, with negatives clamped
    // to 0, and each "progress=" line reports it. For example, 65234567 gives "time=65.23".
    // Nothing is written before a valid out_time_us arrives.
    void stdoutLine(const std::string &line)
    {
        if (line.compare(0, 12, "out_time_us=") == 0) {
            char *end = nullptr;
            const long long us = std::strtoll(line.c_str() + 12, &end, 10);
            if (end != line.c_str() + 12)
                mPositionUs = us < 0 ? 0 : us;
        } else if (line.compare(0, 9, "progress=") == 0 && mPositionUs >= 0) {
            // The first progress report releases held warnings even if no duration was seen; after
            // that no duration line can appear.
            releaseHeld();
            char buf[64];
            std::snprintf(buf, sizeof buf, "time=%lld.%02lld\n", mPositionUs / 1000000,
                          (mPositionUs % 1000000) / 10000);
            writeAll(1, buf);
        }
    }

    void finish() { releaseHeld(); }

private:
    // Adds a space so that a file name or message in a warning cannot match the caller's "time="
    // or "Duration:" searches; the scan resumes after each replacement.
    static std::string neutralise(std::string text)
    {
        auto replaceAll = [&text](const std::string &from, const std::string &to) {
            for (size_t at = text.find(from); at != std::string::npos;
                 at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        };
        replaceAll("time=", "time =");
        replaceAll("Duration:", "Duration :");
        return text;
    }

    void showDuration(const std::string &value)
    {
        mDurationShown = true;
        writeAll(1, "Duration: " + value + "\n");
        releaseHeld();
    }

    void releaseHeld()
    {
        // Held back so that the duration line comes first and whole.
        mDurationShown = true;
        if (!mHeld.empty()) {
            writeAll(1, mHeld);
            mHeld.clear();
        }
    }

    bool mDurationShown = false;
    std::string mHeld;
    long long mPositionUs = -1;
};

// Returns the first executable "name" in the PATH directories, in order. An empty entry, including
// one left by a trailing ':', means the current directory. An unset PATH or no match gives an
// empty string.
std::string findOnPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    if (!path)
        return std::string();
    std::string all(path);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        std::string dir = all.substr(start, end - start);
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    legacy::Options options;
    std::string error;
    if (!legacy::Parse(args, options, error)) {
        writeAll(2, "avformat.dll: " + error + "\n");
        return 1;
    }

    const std::string ffmpeg = findOnPath("ffmpeg");
    if (ffmpeg.empty()) {
        writeAll(2, "avformat.dll: ffmpeg was not found on PATH (install the ffmpeg package)\n");
        return 127;
    }

    std::vector<std::string> ffArgs = legacy::FfmpegArguments(options);
    std::vector<char *> childArgv;
    // argv[0] is the full path; the pointers refer into ffmpeg and ffArgs, which live until execv.
    childArgv.push_back(const_cast<char *>(ffmpeg.c_str()));
    for (std::string &a : ffArgs)
        childArgv.push_back(const_cast<char *>(a.c_str()));
    childArgv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these pipe ends out of ffmpeg except the two copied onto its stdout and
    // stderr by dup2.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        writeAll(2, std::string("avformat.dll: cannot create pipe: ") + std::strerror(errno) + "\n");
        return 1;
    }

    // With SIGPIPE ignored, writing to a closed caller pipe fails in writeAll instead of ending
    // this process.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = forwardSignal;
    sigemptyset(&sa.sa_mask);
    // Installed before the fork so that a signal arriving at any point is recorded in gStopSignal.
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    // Taken before the fork so that the child can tell whether this process died before the death
    // signal was armed.
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        writeAll(2, std::string("avformat.dll: cannot start ffmpeg: ") + std::strerror(errno) + "\n");
        return 1;
    }
    if (child == 0) {
        // ffmpeg must not outlive us, whatever way we end.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        // An ignored SIGPIPE would survive execv, so the child restores the default handling of
        // each signal.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // On failure the child reports the error and leaves with _exit, skipping the parent's
        // copied buffers and destructors.
        execv(ffmpeg.c_str(), childArgv.data());
        const std::string msg = std::string("avformat.dll: cannot run ") + ffmpeg + ": "
            + std::strerror(errno) + "\n";
        writeAll(2, msg);
        _exit(127);
    }
    // A stop signal that arrived before gChild was set is forwarded here.
    gChild = child;
    if (gStopSignal)
        kill(child, gStopSignal);
    // The parent must drop its write ends, or the reads would never see end of file after ffmpeg
    // exits.
    close(outPipe[1]);
    close(errPipe[1]);

    OutputFilter filter;
    struct Stream
    {
        int fd;
        std::string pending;
        bool isLog;
    } streams[2] = {{outPipe[0], {}, false}, {errPipe[0], {}, true}};

    // -1 until a stop signal arrives, then the time after which ffmpeg is killed; the 100 ms poll
    // timeout makes sure this is checked regularly.
    long long killAt = -1;
    for (;;) {
        pollfd fds[2];
        int count = 0;
        Stream *order[2];
        for (Stream &s : streams) {
            if (s.fd >= 0) {
                fds[count] = {s.fd, POLLIN, 0};
                order[count++] = &s;
            }
        }
        // The loop ends when both pipes have reached end of file, not when the child exits.
        if (count == 0)
            break;
        if (gStopSignal && killAt < 0)
            killAt = nowMs() + 700; // time for ffmpeg to finish its file
        if (killAt >= 0 && nowMs() >= killAt)
            kill(child, SIGKILL);

        const int ready = poll(fds, nfds_t(count), 100);
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < count && ready > 0; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Stream &s = *order[i];
            char buf[4096];
            const ssize_t n = read(s.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            // On end of file or a read error, the last line without a line ending is still
            // processed before the stream is closed.
            if (n <= 0) {
                if (!s.pending.empty())
                    s.isLog ? filter.stderrLine(s.pending) : filter.stdoutLine(s.pending);
                s.pending.clear();
                close(s.fd);
                s.fd = -1;
                continue;
            }
            s.pending.append(buf, size_t(n));
            size_t nl;
            // Lines end at either '\r' or '\n'; a "\r\n" pair leaves an empty line, which is
            // skipped.
            while ((nl = s.pending.find_first_of("\r\n")) != std::string::npos) {
                const std::string line = s.pending.substr(0, nl);
                s.pending.erase(0, nl + 1);
                if (line.empty())
                    continue;
                s.isLog ? filter.stderrLine(line) : filter.stdoutLine(line);
            }
        }
    }

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Releases warnings still held when neither a duration nor any progress arrived, for example
    // when ffmpeg cannot open the input.
    filter.finish();
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A killed ffmpeg is reported as 128 plus the signal number, so SIGKILL (9) gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}
