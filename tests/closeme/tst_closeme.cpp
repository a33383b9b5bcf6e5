// closeme.exe against real processes in a program folder of its own: a copy of this
// test binary plays the program ("strimble", started with --fake-program), a copy of
// /bin/sleep plays the converter ("avformat.dll").
//
// This test is a child subreaper, so whatever the fake program leaves behind comes back
// to it and can be reaped and its end examined (SIGTERM, SIGKILL or still running).

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so that spawned processes inherit this test's environment.
extern char **environ;

namespace {

// The single argument closeme gets: the program's name, a comma, then the converter's file name
// within the program folder.
const char *const kArgument = "strimble.exe,avformat.dll";

// --- The fake program -------------------------------------------------------------
// Reads commands from stdin, one a line:
//   spawn <0|1> <path> [args...]  starts path (1: with SIGTERM ignored), answers its pid
//   exit                          ends at once, leaving its children running
int fakeProgram(const char *logPath)
{
    // A line longer than the buffer is split by fgets and read as two commands.
    char line[4096];
    while (std::fgets(line, sizeof line, stdin)) {
        std::vector<char *> words;
        // strtok splits on spaces and newlines, so a blank line yields no words and is skipped.
        for (char *w = std::strtok(line, " \n"); w; w = std::strtok(nullptr, " \n"))
            words.push_back(w);
        if (words.empty())
            continue;
        // _exit runs no exit handlers and leaves the children running; they are reparented to this
        // test, which is the subreaper.
        if (std::strcmp(words[0], "exit") == 0)
            _exit(0);
        // An unknown command, or spawn without a path, ends the program with status 2;
        // programSpawns then reads end-of-file and answers -1.
        if (std::strcmp(words[0], "spawn") != 0 || words.size() < 3)
            _exit(2);
        const bool ignoreTerm = std::strcmp(words[1], "1") == 0;
        std::vector<char *> argv(words.begin() + 2, words.end());
        argv.push_back(nullptr);
        // Answers only once the child runs the new file, so that the caller may
        // change the file right after.
        int execPipe[2];
        // Both ends are close-on-exec, so a successful execv closes the write end and the read
        // below sees end-of-file, while a failed one writes a byte first.
        if (pipe2(execPipe, O_CLOEXEC) != 0)
            _exit(3);
        const pid_t child = fork();
        if (child == 0) {
            // An ignored signal stays ignored across execv, so the converter itself starts with
            // SIGTERM ignored.
            if (ignoreTerm)
                signal(SIGTERM, SIG_IGN);
            // stdin and stdout go to /dev/null so that the child neither reads commands nor writes
            // into the pid answers; stderr goes to the shared log that the tests expect to stay
            // empty.
            const int null = open("/dev/null", O_RDWR);
            const int log = open(logPath, O_WRONLY | O_APPEND | O_CREAT, 0600);
            dup2(null, 0);
            dup2(null, 1);
            dup2(log, 2);
            execv(argv[0], argv.data());
            const char failed = 1;
            (void)!write(execPipe[1], &failed, 1);
            _exit(127);
        }
        // The parent's copy of the write end must be closed, or the read would never see
        // end-of-file.
        close(execPipe[1]);
        char failed = 0;
        const bool execFailed = read(execPipe[0], &failed, 1) == 1;
        close(execPipe[0]);
        if (execFailed)
            _exit(4);
        // stdout is a pipe and therefore fully buffered, so each pid is flushed at once.
        std::printf("%d\n", int(child));
        std::fflush(stdout);
    }
    return 0;
}

// --- Looking at processes ---------------------------------------------------------

struct ProcStat
{
    char state = '?';
    unsigned long long start = 0;
};

// Answers nullopt once /proc has no entry for the pid; otherwise the state letter and the start
// time, which together with the pid tell a process apart from a later one reusing that pid.
std::optional<ProcStat> readStat(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = f.readAll();
    // The command name in parentheses may hold spaces or parentheses, so the fields are split only
    // after the last ')'.
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Skipping ") " puts field 3 (the state) at index 0, so index 19 is field 22, the start time
    // in clock ticks since boot.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    ProcStat st;
    st.state = fields[0].isEmpty() ? '?' : fields[0][0];
    st.start = fields[19].toULongLong();
    return st;
}

// Pidfds closeme holds: one for the program, one for each converter it has recorded.
int pidfdCount(pid_t pid)
{
    int count = 0;
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &name : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char buf[256];
        const QByteArray link = fds.filePath(name).toLocal8Bit();
        // readlink adds no terminating null, so only the n bytes it answers are used; a pidfd link
        // reads as an anonymous inode named pidfd.
        const ssize_t n = readlink(link.constData(), buf, sizeof buf - 1);
        if (n > 0 && QByteArray(buf, int(n)).contains("pidfd"))
            ++count;
    }
    return count;
}

// The pid and start time of a process this test started, so that cleanup signals only that very
// process.
struct Started
{
    pid_t pid;
    unsigned long long start;
};

} // namespace

// Each case builds a fresh program folder, starts the fake program through pipes, has it start
// converters and closeme, ends it and then examines how every process ended; cleanup kills and
// reaps whatever is left.
class TstCloseme : public QObject
{
    Q_OBJECT

    struct Program
    {
        // in writes to the fake program's stdin and out reads its stdout; pending keeps bytes read
        // past the current answer line.
        pid_t pid = -1;
        int in = -1;
        int out = -1;
        QByteArray pending;
    };

    QTemporaryDir *mDir = nullptr;
    QString mFolder;
    QString mLog;
    std::vector<Started> mStarted;
    // A list keeps the references that startProgram answers valid when more programs are added.
    std::list<Program> mPrograms; // stable references

    QString converter() const { return mFolder + QStringLiteral("/avformat.dll"); }
    QString closeme() const { return mFolder + QStringLiteral("/closeme.exe"); }

    // A process already gone by now is not recorded, so cleanup never touches its pid.
    void remember(pid_t pid)
    {
        if (auto st = readStat(pid))
            mStarted.push_back({pid, st->start});
    }

    // The process is the test's own child, not the program's, which is what the cases about
    // outside processes need.
    pid_t spawnDirect(const QStringList &args)
    {
        // The byte arrays must outlive posix_spawn, since argv points into them.
        std::vector<QByteArray> bytes;
        for (const QString &a : args)
            bytes.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const QByteArray log = mLog.toLocal8Bit();
        posix_spawn_file_actions_addopen(&actions, 2, log.constData(),
                                         O_WRONLY | O_APPEND | O_CREAT, 0600);
        pid_t pid = -1;
        // posix_spawn does not search PATH, so argv[0] must be a full path; on failure it answers
        // an error number instead of setting errno.
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return -1;
        remember(pid);
        return pid;
    }

    Program &startProgram()
    {
        int toChild[2], fromChild[2];
        // Close-on-exec keeps the pipes out of other children; adddup2 places copies on fds 0 and
        // 1, and dup2 clears that flag on the copies.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
            qFatal("pipe: %s", std::strerror(errno));
        const QByteArray path = (mFolder + QStringLiteral("/strimble")).toLocal8Bit();
        const QByteArray log = mLog.toLocal8Bit();
        char *argv[] = {const_cast<char *>(path.constData()), const_cast<char *>("--fake-program"),
                        const_cast<char *>(log.constData()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the child's ends, so end-of-file reaches either side when the other
        // one ends.
        close(toChild[0]);
        close(fromChild[1]);
        if (rc != 0)
            qFatal("cannot start the fake program: %s", std::strerror(rc));
        remember(pid);
        Program p;
        p.pid = pid;
        p.in = toChild[1];
        p.out = fromChild[0];
        mPrograms.push_back(p);
        return mPrograms.back();
    }

    // Has the program start something; answers the new pid.
    pid_t programSpawns(Program &p, const QStringList &args, bool ignoreTerm = false)
    {
        const QByteArray line = "spawn " + QByteArray(ignoreTerm ? "1 " : "0 ") +
                                args.join(QLatin1Char(' ')).toLocal8Bit() + "\n";
        if (write(p.in, line.constData(), size_t(line.size())) != line.size())
            return -1;
        // One 20-second deadline covers every poll of this answer.
        QDeadlineTimer deadline(20000);
        while (!p.pending.contains('\n')) {
            pollfd pfd{p.out, POLLIN, 0};
            if (poll(&pfd, 1, int(deadline.remainingTime())) <= 0)
                return -1;
            char buf[256];
            const ssize_t n = read(p.out, buf, sizeof buf);
            // End-of-file means the program has ended, for instance after a failed exec, and the
            // spawn counts as failed.
            if (n <= 0)
                return -1;
            p.pending.append(buf, int(n));
        }
        const int nl = p.pending.indexOf('\n');
        const pid_t pid = pid_t(p.pending.left(nl).toInt());
        // Drops only the answered line and keeps anything after it for the next answer.
        p.pending.remove(0, nl + 1);
        remember(pid);
        return pid;
    }

    pid_t startConverter(Program &p, bool ignoreTerm = false)
    {
        // Sleeps 1000 seconds, so a converter runs throughout a case unless something ends it.
        return programSpawns(p, {converter(), QStringLiteral("1000")}, ignoreTerm);
    }

    pid_t startCloseme(Program &p, const QString &argument = QLatin1String(kArgument))
    {
        // Started by the fake program, so closeme's parent is the program.
        return programSpawns(p, {closeme(), argument});
    }

    // The program ends without waiting for anything it started.
    void endProgram(Program &p)
    {
        // sizeof counts the terminating null, which is not sent.
        const char line[] = "exit\n";
        QVERIFY(write(p.in, line, sizeof line - 1) == ssize_t(sizeof line - 1));
        // The program is this test's child, so waitEnded reaps it and answers its status.
        const auto status = waitEnded(p.pid);
        QVERIFY(status && WIFEXITED(*status));
    }

    static bool running(pid_t pid)
    {
        const auto st = readStat(pid);
        // A zombie (Z) or dead (X) process counts as ended although its /proc entry still exists.
        return st && st->state != 'Z' && st->state != 'X';
    }

    // Reaps pid (our child, or an orphan handed to us) and answers its wait status.
    static std::optional<int> waitEnded(pid_t pid, int timeoutMs = 20000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            int status = 0;
            // WNOHANG polled every 20 ms; orphans can be waited for here because the subreaper
            // setting makes them this test's children.
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid)
                return status;
            // Reaped already, by us or by whoever it belonged to.
            if (r < 0 && errno == ECHILD && !readStat(pid))
                return std::nullopt;
            if (deadline.hasExpired())
                return std::nullopt;
            QThread::msleep(20);
        }
    }

    // closeme holds a pidfd for the program and one for every converter it recorded.
    static bool waitRecorded(pid_t closemePid, int converters)
    {
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            // For example, two converters mean three pidfds: one for the program and one each for
            // the converters.
            if (pidfdCount(closemePid) >= 1 + converters)
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    static bool endedBy(const std::optional<int> &status, int sig)
    {
        return status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig;
    }

    static bool exitedCleanly(const std::optional<int> &status)
    {
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

    QByteArray log() const
    {
        // The stderr of every started process is appended here; a missing file reads as empty.
        QFile f(mLog);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        // Makes this test the parent of anything the fake program leaves behind when it exits.
        QVERIFY(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
        QVERIFY2(QFile::exists(QStringLiteral(CLOSEME_PATH)), CLOSEME_PATH);
    }

    void init()
    {
        mDir = new QTemporaryDir;
        QVERIFY(mDir->isValid());
        mFolder = mDir->path() + QStringLiteral("/app");
        QVERIFY(QDir().mkpath(mFolder));
        mLog = mDir->path() + QStringLiteral("/stderr.log");
        // All three are copies, so the program's executable really lies in the program folder next
        // to closeme and the converter.
        QVERIFY(QFile::copy(QStringLiteral(CLOSEME_PATH), closeme()));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), converter()));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(),
                            mFolder + QStringLiteral("/strimble")));
    }

    void cleanup()
    {
        // Closing the program's stdin makes a still running fake program read end-of-file and
        // return.
        for (const Program &p : mPrograms) {
            close(p.in);
            close(p.out);
        }
        mPrograms.clear();
        // Only what this test started, and only while it is still that same process.
        for (const Started &s : mStarted) {
            const auto st = readStat(s.pid);
            // Zombies are skipped, since killing them has no effect; the loop below reaps them
            // along with the killed ones.
            if (st && st->start == s.start && st->state != 'Z')
                kill(s.pid, SIGKILL);
        }
        for (const Started &s : mStarted)
            waitEnded(s.pid, 2000);
        mStarted.clear();
        delete mDir;
        mDir = nullptr;
    }

    void endsTheProgramsConvertersAfterItEnds()
    {
        Program &program = startProgram();
        const pid_t first = startConverter(program);
        const pid_t second = startConverter(program);
        QVERIFY(first > 0 && second > 0);
        const pid_t closer = startCloseme(program);
        QVERIFY(waitRecorded(closer, 2));
        // A converter the program starts while closeme already waits counts as well.
        const pid_t late = startConverter(program);
        QVERIFY(waitRecorded(closer, 3));

        endProgram(program);
        QVERIFY(endedBy(waitEnded(first), SIGTERM));
        QVERIFY(endedBy(waitEnded(second), SIGTERM));
        QVERIFY(endedBy(waitEnded(late), SIGTERM));
        QVERIFY(exitedCleanly(waitEnded(closer)));
        // closeme wrote nothing to stderr during a normal run.
        QCOMPARE(log(), QByteArray());
    }

    void waitsWhileTheProgramRuns()
    {
        Program &program = startProgram();
        const pid_t conv = startConverter(program);
        const pid_t closer = startCloseme(program);
        QVERIFY(waitRecorded(closer, 1));

        // While the program is alive, closeme must neither end the converter nor end itself.
        QTest::qWait(1500);
        QVERIFY(running(conv));
        QVERIFY(running(closer));

        endProgram(program);
        QVERIFY(endedBy(waitEnded(conv), SIGTERM));
        QVERIFY(exitedCleanly(waitEnded(closer)));
    }

    // Only a converter started by this program instance from this folder's file may be ended;
    // everything else keeps running after closeme has finished.
    void leavesEverythingElseAlone()
    {
        // The same name in another folder, started by the program.
        const QString otherFolder = mDir->path() + QStringLiteral("/other");
        QVERIFY(QDir().mkpath(otherFolder));
        const QString otherConverter = otherFolder + QStringLiteral("/avformat.dll");
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), otherConverter));
        // This folder's converter, but started by another program instance and by a
        // process outside the program altogether.
        Program &other = startProgram();
        const pid_t otherInstances = startConverter(other);
        const pid_t outsider = spawnDirect({converter(), QStringLiteral("1000")});

        Program &program = startProgram();
        const pid_t ours = startConverter(program);
        const pid_t sameName = programSpawns(program, {otherConverter, QStringLiteral("1000")});
        const pid_t plainSleep = programSpawns(program, {QStringLiteral("/bin/sleep"), QStringLiteral("1000")});
        QVERIFY(otherInstances > 0 && outsider > 0 && ours > 0 && sameName > 0 && plainSleep > 0);
        const pid_t closer = startCloseme(program);
        QVERIFY(waitRecorded(closer, 1));

        endProgram(program);
        QVERIFY(endedBy(waitEnded(ours), SIGTERM));
        QVERIFY(exitedCleanly(waitEnded(closer)));
        QVERIFY(running(otherInstances));
        QVERIFY(running(outsider));
        QVERIFY(running(sameName));
        QVERIFY(running(plainSleep));
        QVERIFY(running(other.pid));
    }

    void killsAConverterThatIgnoresTerm()
    {
        Program &program = startProgram();
        // Started with SIGTERM ignored, so only the SIGKILL that follows can end it.
        const pid_t stubborn = startConverter(program, true);
        const pid_t closer = startCloseme(program);
        QVERIFY(waitRecorded(closer, 1));

        endProgram(program);
        QVERIFY(endedBy(waitEnded(stubborn), SIGKILL));
        QVERIFY(exitedCleanly(waitEnded(closer)));
        QCOMPARE(log(), QByteArray());
    }

    void aConverterThatAlreadyEndedIsFine()
    {
        Program &program = startProgram();
        // Sleeps 0.3 seconds, so it is over before closeme acts; it is left unreaped until the
        // program ends and hands it to this test.
        const pid_t quick = programSpawns(program, {converter(), QStringLiteral("0.3")});
        const pid_t closer = startCloseme(program);
        QVERIFY(quick > 0 && closer > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!running(quick), 20000);
        QTest::qWait(300);

        endProgram(program);
        // Ended by its own exit, not by a signal from closeme.
        QVERIFY(exitedCleanly(waitEnded(quick)));
        QVERIFY(exitedCleanly(waitEnded(closer)));
        QCOMPARE(log(), QByteArray());
    }

    void aReplacedConverterFileIsNotOurs()
    {
        Program &program = startProgram();
        const pid_t old = startConverter(program);
        // A new build of the converter replaces the file under the running one.
        QVERIFY(QFile::remove(converter()));
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), converter()));
        const pid_t current = startConverter(program);
        const pid_t closer = startCloseme(program);
        QVERIFY(waitRecorded(closer, 1));

        endProgram(program);
        QVERIFY(endedBy(waitEnded(current), SIGTERM));
        QVERIFY(exitedCleanly(waitEnded(closer)));
        QVERIFY(running(old));
    }

    void doesNothingWithoutTheConverterName()
    {
        Program &program = startProgram();
        const pid_t conv = startConverter(program);
        // "../avformat.dll" is not a plain file name in the folder, so closeme ends on its own
        // without waiting for the program.
        const pid_t closer = startCloseme(program, QStringLiteral("strimble.exe,../avformat.dll"));
        QTRY_VERIFY_WITH_TIMEOUT(!running(closer), 20000);
        endProgram(program);
        QVERIFY(exitedCleanly(waitEnded(closer)));
        QTest::qWait(500);
        QVERIFY(running(conv));
    }

    void doesNothingWhenNotStartedByTheProgram()
    {
        // Started by this test, whose executable is not in the program folder.
        const pid_t conv = spawnDirect({converter(), QStringLiteral("1000")});
        // Both are this test's children and the test's executable is elsewhere, so closeme ends at
        // once and logs that it ends nothing.
        const pid_t closer = spawnDirect({closeme(), QLatin1String(kArgument)});
        QVERIFY(exitedCleanly(waitEnded(closer)));
        QVERIFY(running(conv));
        QVERIFY(log().contains("nothing is ended"));
    }

    void givesUpOnAProgramThatDoesNotEnd()
    {
        Program &program = startProgram();
        const pid_t conv = startConverter(program);
        const pid_t closer = startCloseme(program);
        QVERIFY(waitRecorded(closer, 1));
        // closeme waits a minute at most, and then leaves the running program's converter.
        QTRY_VERIFY_WITH_TIMEOUT(!running(closer), 120000);
        QVERIFY(running(conv));
        // closeme gives up on its own; the program is ended only afterwards, and its converter
        // still survives.
        QVERIFY(log().contains("still running"));
        endProgram(program);
        QVERIFY(exitedCleanly(waitEnded(closer)));
        QTest::qWait(500);
        QVERIFY(running(conv));
    }
};

int main(int argc, char **argv)
{
    // A copy of this binary serves as the fake program when called with --fake-program and a log
    // path, before any Qt set-up.
    if (argc >= 3 && std::strcmp(argv[1], "--fake-program") == 0)
        return fakeProgram(argv[2]);
    QCoreApplication app(argc, argv);
    TstCloseme test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_closeme.moc"
