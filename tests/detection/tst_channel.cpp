// The message channel and the monitor: real sockets in a private runtime
// folder, and a stand-in Core.dll that counts the monitor's calls.
#include "common/PrivateRuntime.h"
#include "detection/SnifferVC.h"
#include "detection/frmMessage.h"
#include "platform/InstanceLock.h"
#include "platform/Registry.h"
#include "platform/RuntimeDir.h"

#include <QLineEdit>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray Frame(const QByteArray &text, quint32 claimed)
{
    QByteArray head(4, '\0');
    qToLittleEndian<quint32>(claimed, head.data());
    return head + text;
}
QByteArray Frame(const QByteArray &text) { return Frame(text, quint32(text.size())); }

// A plain blocking client, for byte-by-byte writes and raw stale sockets.
int RawSocket(const QString &path, bool doConnect)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    memcpy(addr.sun_path, native.constData(), size_t(native.size()) + 1);
    const int rc = doConnect ? ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr))
                             : ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

mode_t Mode(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode;
}

} // namespace

class tst_channel : public QObject
{
    Q_OBJECT

    QTemporaryDir m_runtime;
    QTemporaryDir m_cache;
    QStringList m_packets;

    std::unique_ptr<SnifferVC> NewSniffer()
    {
        auto s = std::make_unique<SnifferVC>();
        connect(s.get(), &SnifferVC::OnHookPacket, this, [this](const QString &t) { m_packets << t; });
        return s;
    }

    QString OurPath() const { return frmMessage::ChannelPathFor(::getpid()); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        QVERIFY(m_cache.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        // The fallback folder must never be the real one of whoever runs us.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
    }

    void init()
    {
        m_packets.clear();
        QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void windowAndSocket()
    {
        auto s = NewSniffer();
        frmMessage *w = s->mfrmMessage();
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("PSnifferVC_SnifferVC_frmMessage"));
        QVERIFY(w->isHidden());
        QCOMPARE(w->txtMessage->objectName(), QStringLiteral("txtMessage"));
        QCOMPARE(w->geometry().size(), QSize(315, 199));

        // Listening from creation, before any hook is on.
        QVERIFY(!s->Sniffing());
        QVERIFY(w->IsListening());
        const QString path = w->ChannelPath();
        QCOMPARE(path, m_runtime.path() + QStringLiteral("/PSnifferVC_SnifferVC_frmMessage.") + QString::number(::getpid()));
        QVERIFY(S_ISSOCK(Mode(path)));
        QCOMPARE(Mode(path) & 07777, mode_t(0600));
        QCOMPARE(Mode(m_runtime.path()) & 07777, mode_t(0700));

        // Closing the window's owner removes its socket file.
        s.reset();
        QVERIFY(!QFile::exists(path));
    }

    void textsArriveWholeAndInOrder()
    {
        auto s = NewSniffer();
        const QByteArray get = "GET /v/a.flv HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n";
        const QByteArray redirect = "HTTP/1.1 302 Found\r\nLocation: http://h/b.mp4\r\n\r\n";
        const QByteArray accented = QStringLiteral("GET /vid\u00e9o/\u6d4b.flv HTTP/1.1\r\nHost: x\r\n\r\n").toUtf8();

        QLocalSocket a;
        a.connectToServer(OurPath());
        QVERIFY(a.waitForConnected(5000));
        // Two texts in one write, and a repeat of the same text.
        a.write(Frame(get) + Frame(redirect));
        a.write(Frame(redirect));
        a.write(Frame(accented));
        QTRY_COMPARE(m_packets.size(), 4);
        QCOMPARE(m_packets, (QStringList{QString::fromUtf8(get), QString::fromUtf8(redirect), QString::fromUtf8(redirect),
                                         QString::fromUtf8(accented)}));
        // The box holds the last text exactly, CR LF included.
        QCOMPARE(s->mfrmMessage()->txtMessage->text().toUtf8(), accented);

        // A text dribbled in byte by byte on a second connection.
        m_packets.clear();
        const int b = RawSocket(OurPath(), true);
        QVERIFY(b >= 0);
        const QByteArray slow = Frame(get + "X-Slow: 1\r\n");
        for (char c : slow) {
            QCOMPARE(::write(b, &c, 1), ssize_t(1));
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(m_packets, QStringList{QString::fromUtf8(get + "X-Slow: 1\r\n")});

        // Texts of two connections come in the order they arrived.
        m_packets.clear();
        for (int i = 0; i < 6; ++i) {
            const QByteArray t = "text " + QByteArray::number(i);
            if (i % 2) {
                QCOMPARE(::write(b, Frame(t).constData(), size_t(Frame(t).size())), ssize_t(Frame(t).size()));
            } else {
                a.write(Frame(t));
                a.flush();
            }
            QTRY_COMPARE(m_packets.size(), i + 1);
            QCOMPARE(m_packets.last(), QString::fromLatin1(t));
        }
        ::close(b);

        // Setting the box directly is a change like any other.
        m_packets.clear();
        s->mfrmMessage()->txtMessage->setText(QStringLiteral("direct"));
        QCOMPARE(m_packets, QStringList{QStringLiteral("direct")});
    }

    void sizeLimit()
    {
        auto s = NewSniffer();
        QLocalSocket keeper;
        keeper.connectToServer(OurPath());
        QVERIFY(keeper.waitForConnected(5000));

        // Exactly 1 MiB is a text.
        QByteArray big(int(frmMessage::MaxText), 'a');
        big.replace(0, 4, "GET ");
        QLocalSocket fits;
        fits.connectToServer(OurPath());
        QVERIFY(fits.waitForConnected(5000));
        fits.write(Frame(big));
        QTRY_COMPARE_WITH_TIMEOUT(m_packets.size(), 1, 20000);
        QCOMPARE(m_packets.first().size(), big.size());
        QCOMPARE(fits.state(), QLocalSocket::ConnectedState);

        // One byte more closes that connection, before the body is read.
        QLocalSocket over;
        over.connectToServer(OurPath());
        QVERIFY(over.waitForConnected(5000));
        over.write(Frame("GET ", frmMessage::MaxText + 1));
        QTRY_COMPARE(over.state(), QLocalSocket::UnconnectedState);
        QLocalSocket huge;
        huge.connectToServer(OurPath());
        QVERIFY(huge.waitForConnected(5000));
        huge.write(QByteArray("\xff\xff\xff\xff", 4));
        QTRY_COMPARE(huge.state(), QLocalSocket::UnconnectedState);

        // Others and later ones carry on.
        m_packets.clear();
        keeper.write(Frame("after"));
        QTRY_COMPARE(m_packets, QStringList{QStringLiteral("after")});
        QLocalSocket later;
        later.connectToServer(OurPath());
        QVERIFY(later.waitForConnected(5000));
        later.write(Frame("later"));
        QTRY_COMPARE(m_packets, (QStringList{QStringLiteral("after"), QStringLiteral("later")}));
    }

    void garbageDoesNotHurt()
    {
        auto s = NewSniffer();
        QRandomGenerator rng(4242);
        for (int round = 0; round < 20; ++round) {
            QLocalSocket g;
            g.connectToServer(OurPath());
            QVERIFY(g.waitForConnected(5000));
            QByteArray junk(int(rng.bounded(1, 4096)), '\0');
            for (char &c : junk)
                c = char(rng.bounded(256));
            if (round % 3 == 0) // a plausible length over invalid UTF-8
                junk = Frame(junk.left(200));
            g.write(junk);
            g.flush();
            QTRY_VERIFY(g.bytesToWrite() == 0);
            QCoreApplication::processEvents();
            g.abort();
        }
        // Invalid UTF-8 arrives with replacement characters, not dropped; the
        // whole junk frames sent before it may still be on their way.
        m_packets.clear();
        QLocalSocket ok;
        ok.connectToServer(OurPath());
        QVERIFY(ok.waitForConnected(5000));
        ok.write(Frame(QByteArray("GET /\xff\xfe HTTP/1.1", 17)));
        QTRY_VERIFY(!m_packets.isEmpty() && m_packets.last().startsWith(QStringLiteral("GET /")));
        QVERIFY(m_packets.last().contains(QChar::ReplacementCharacter));
    }

    void staleAndLiveSockets()
    {
        const QString path = OurPath();
        QVERIFY(!path.isEmpty());

        // A killed run leaves its socket file with nobody listening.
        int stale = RawSocket(path, false);
        QVERIFY(stale >= 0);
        ::close(stale);
        QVERIFY(QFile::exists(path));
        {
            auto s = NewSniffer();
            QVERIFY(s->mfrmMessage()->IsListening());
            QLocalSocket c;
            c.connectToServer(path);
            QVERIFY(c.waitForConnected(5000));
            c.write(Frame("fresh"));
            QTRY_COMPARE(m_packets, QStringList{QStringLiteral("fresh")});
        }

        // A live listener of the same name is not stolen.
        int live = RawSocket(path, false);
        QVERIFY(live >= 0);
        QCOMPARE(::listen(live, 4), 0);
        {
            auto s = NewSniffer();
            QVERIFY(!s->mfrmMessage()->IsListening());
            QVERIFY(s->mfrmMessage()->ChannelPath().isEmpty());
            const int probe = RawSocket(path, true);
            QVERIFY2(probe >= 0, "the live listener lost its name");
            ::close(probe);

            // Once the other one is gone, switching the monitor on listens.
            ::close(live);
            ::unlink(QFile::encodeName(path).constData());
            s->SetAppPath(QStringLiteral("/nonexistent/"));
            s->SetSniffing(true);
            QVERIFY(s->mfrmMessage()->IsListening());
        }
        QVERIFY(!QFile::exists(path));

        // Something that is not a socket is left alone.
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        {
            auto s = NewSniffer();
            QVERIFY(!s->mfrmMessage()->IsListening());
        }
        QVERIFY(QFileInfo(path).isFile());
        QFile::remove(path);
    }

    void burstBeforeHangUp_data()
    {
        QTest::addColumn<int>("senders");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("spin");
        QTest::addColumn<bool>("connectFirst");

        QTest::newRow("three then close") << 1 << 3 << 40 << false << true;
        QTest::newRow("three then close, handler lets events run") << 1 << 3 << 40 << true << true;
        // More than the socket's own buffer is still in flight at the close.
        QTest::newRow("past the read buffer, then close") << 1 << 5 << 700000 << true << true;
        QTest::newRow("many senders at once") << 24 << 6 << 200 << true << true;
        // A flood of senders, one after another, faster than the texts are
        // handled: those past the number the channel serves at once wait for
        // a place, and none is cut off, not even one that hung up meanwhile.
        QTest::newRow("more senders than it serves at once") << 60 << 2 << 200 << true << false;
    }

    void burstBeforeHangUp()
    {
        QFETCH(int, senders);
        QFETCH(int, frames);
        QFETCH(int, size);
        QFETCH(bool, spin);
        QFETCH(bool, connectFirst);

        auto s = NewSniffer();
        const QString path = OurPath();
        std::atomic<bool> sent{false};
        // As the recognizer does: its short message wait lets everything run,
        // hang-ups of the very connection included.
        connect(s.get(), &SnifferVC::OnHookPacket, this, [&] {
            if (!spin)
                return;
            // Bounded, should the channel stop reading while we spin.
            const QDeadlineTimer bound(20000);
            // Senders that connect one by one can only finish once the
            // channel has taken them all, so only those that connected first
            // are waited for.
            while (connectFirst && !sent && !bound.hasExpired())
                QCoreApplication::processEvents();
            for (int i = 0; i < 20; ++i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

        auto text = [size](int sender, int frame) {
            QByteArray t = "GET /s" + QByteArray::number(sender) + "/f" + QByteArray::number(frame) + " ";
            return t + QByteArray(qMax(0, size - int(t.size())), 'x');
        };
        // Every connection is made (all first, or each just before its
        // texts), then each writes its texts in one go and closes at once;
        // writes past the socket buffers wait for our reads.
        std::thread writer([&] {
            QList<int> fds(senders, -1);
            for (int i = 0; connectFirst && i < senders; ++i)
                fds[i] = RawSocket(path, true);
            for (int i = 0; i < senders; ++i) {
                if (!connectFirst)
                    fds[i] = RawSocket(path, true);
                QByteArray all;
                for (int f = 0; f < frames; ++f)
                    all += Frame(text(i, f));
                for (qsizetype done = 0; fds.at(i) >= 0 && done < all.size();) {
                    const ssize_t n =
                        ::send(fds.at(i), all.constData() + done, size_t(all.size() - done), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    done += n;
                }
                if (fds.at(i) >= 0)
                    ::close(fds.at(i));
            }
            sent = true;
        });
        // On failure the channel goes first, which frees a writer still stuck.
        const auto stop = qScopeGuard([&] {
            s.reset();
            writer.join();
        });
        const int expected = senders * frames;
        QTRY_VERIFY_WITH_TIMEOUT(sent && m_packets.size() >= expected, 20000);
        // A little longer for any that would arrive twice.
        QTest::qWait(200);

        QCOMPARE(m_packets.size(), expected);
        QHash<int, QStringList> bySender;
        for (const QString &p : std::as_const(m_packets))
            bySender[p.section(QLatin1Char('/'), 1, 1).mid(1).toInt()] << p;
        for (int i = 0; i < senders; ++i) {
            QStringList want;
            for (int f = 0; f < frames; ++f)
                want << QString::fromLatin1(text(i, f));
            QCOMPARE(bySender.value(i), want);
        }
    }

    // Where the channel and the lock may live: only a folder that this user
    // owns and nobody else can write, never one that someone else made first.
    void runtimeFolderMustBeOurs_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected"); // "run", "cache" or "" for none

        QTest::newRow("runtime folder") << "" << "run";
        QTest::newRow("runtime folder open to all") << "run 0777" << "cache";
        QTest::newRow("runtime folder of another user") << "run nobody" << "cache";
        QTest::newRow("runtime folder too long for a socket") << "run long" << "cache";
        QTest::newRow("no runtime folder") << "run unset" << "cache";
        QTest::newRow("fallback made first by another user") << "run unset;cache nobody" << "";
        QTest::newRow("fallback open to all") << "run unset;cache 0777" << "";
        QTest::newRow("fallback is a link") << "run unset;cache link" << "";
        QTest::newRow("cache folder open to all") << "run unset;base 0777" << "";
    }

    void runtimeFolderMustBeOurs()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        if (setup.contains(QLatin1String("nobody")) && ::geteuid() != 0)
            QSKIP("a folder of another user can only be made as root");

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QByteArray savedRun = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", savedRun);
            qputenv("XDG_CACHE_HOME", savedCache);
        });
        QString run = root.path() + QStringLiteral("/run");
        const QString base = root.path() + QStringLiteral("/cache");
        const QString fallback = base + QStringLiteral("/strimble-runtime");
        QVERIFY(QDir().mkpath(run));
        QVERIFY(::chmod(QFile::encodeName(run).constData(), 0700) == 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(base));

        for (const QString &step : setup.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString what = step.section(QLatin1Char(' '), 0, 0);
            const QString how = step.section(QLatin1Char(' '), 1);
            const QString dir = what == QLatin1String("run") ? run : what == QLatin1String("base") ? base : fallback;
            const QByteArray native = QFile::encodeName(dir);
            if (how == QLatin1String("unset")) {
                qunsetenv("XDG_RUNTIME_DIR");
                continue;
            }
            if (how == QLatin1String("long")) {
                run = root.path() + QLatin1Char('/') + QString(70, QLatin1Char('r'));
                QVERIFY(QDir().mkpath(run));
                QVERIFY(::chmod(QFile::encodeName(run).constData(), 0700) == 0);
                qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
                continue;
            }
            QVERIFY(QDir().mkpath(QFileInfo(dir).path()));
            if (how == QLatin1String("link")) {
                const QString target = root.path() + QStringLiteral("/elsewhere");
                QVERIFY(QDir().mkpath(target));
                QVERIFY(::chmod(QFile::encodeName(target).constData(), 0700) == 0);
                QVERIFY(QFile::link(target, dir));
                continue;
            }
            QVERIFY(QDir().mkpath(dir));
            if (how == QLatin1String("nobody")) {
                QVERIFY(::chmod(native.constData(), 0700) == 0);
                QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
            } else {
                QVERIFY(::chmod(native.constData(), mode_t(how.toInt(nullptr, 8))) == 0);
            }
        }

        const QString want = expected == QLatin1String("run")     ? run
                             : expected == QLatin1String("cache") ? fallback
                                                                  : QString();
        // The capture helper and the browser host look without creating.
        QCOMPARE(QFile::decodeName(QByteArray::fromStdString(strimble::PrivateRuntimeDir(true))), want);
        QCOMPARE(QFile::decodeName(QByteArray::fromStdString(strimble::PrivateRuntimeDir(false))), want);
        QCOMPARE(platform::RuntimeDir(), want);
        if (!want.isEmpty())
            QCOMPARE(Mode(want) & 07777, mode_t(0700));

        auto s = NewSniffer();
        platform::InstanceLock lock;
        QVERIFY(lock.TryLock());
        if (want.isEmpty()) {
            // Nowhere safe: no channel at all, and the lock says it guards nothing.
            QVERIFY(!s->mfrmMessage()->IsListening());
            QVERIFY(lock.Unguarded());
        } else {
            QVERIFY(s->mfrmMessage()->IsListening());
            QCOMPARE(QFileInfo(s->mfrmMessage()->ChannelPath()).path(), want);
            QVERIFY(!lock.Unguarded());
            QVERIFY(QFileInfo::exists(want + QStringLiteral("/strimble.lock")));
        }
        // Nothing of ours went into a folder we refused.
        for (const QString &dir : {run, fallback}) {
            if (dir == want)
                continue;
            const QDir d(dir);
            QVERIFY2(!d.exists() || d.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty(),
                     qPrintable(dir));
        }
    }

    void otherUserIsDropped()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        auto s = NewSniffer();
        const QString path = s->mfrmMessage()->ChannelPath();
        QVERIFY(!path.isEmpty());
        // Open the door wide on purpose: the peer check alone must hold.
        QVERIFY(::chmod(QFile::encodeName(m_runtime.path()).constData(), 0711) == 0);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);

        const QByteArray frame = Frame("GET /intruder HTTP/1.1\r\nHost: x\r\n\r\n");
        const QByteArray native = QFile::encodeName(path);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            memcpy(addr.sun_path, native.constData(), size_t(native.size()) + 1);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
                ::_exit(11);
            ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
            char c;
            // End of stream or a reset: the program hung up on us.
            const ssize_t n = ::read(fd, &c, 1);
            ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 12);
        }
        QVERIFY(child > 0);
        int status = 0;
        bool reaped = false;
        const auto childDone = [&] { return reaped || (reaped = ::waitpid(child, &status, WNOHANG) == child); };
        QTRY_VERIFY_WITH_TIMEOUT(childDone(), 10000);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCoreApplication::processEvents();
        QVERIFY(m_packets.isEmpty());

        // Our own user still gets through.
        QLocalSocket own;
        own.connectToServer(path);
        QVERIFY(own.waitForConnected(5000));
        own.write(Frame("own"));
        QTRY_COMPARE(m_packets, QStringList{QStringLiteral("own")});
    }

    void monitorCallsTheLibrary()
    {
        const QString dir = qEnvironmentVariable("FAKE_CORE_DIR");
        QVERIFY(!dir.isEmpty());
        void *fake = dlopen(QFile::encodeName(dir + QStringLiteral("Core.dll")).constData(), RTLD_NOW);
        QVERIFY2(fake, dlerror());
        using CallsFn = void (*)(int *, int *, int *);
        using ResetFn = void (*)();
        auto calls = reinterpret_cast<CallsFn>(dlsym(fake, "FakeCalls"));
        auto reset = reinterpret_cast<ResetFn>(dlsym(fake, "FakeReset"));
        QVERIFY(calls && reset);
        int starts = 0, ends = 0, pid = 0;

        {
            // Every assignment calls: twice on, twice off.
            reset();
            auto s = NewSniffer();
            s->SetAppPath(dir);
            s->SetSniffing(true);
            s->SetSniffing(true);
            calls(&starts, &ends, &pid);
            QCOMPARE(starts, 2);
            QCOMPARE(pid, int(::getpid()));
            QVERIFY(s->Sniffing());
            s->SetSniffing(false);
            s->SetSniffing(false);
            calls(&starts, &ends, &pid);
            QCOMPARE(ends, 2);
            QVERIFY(!s->Sniffing());
            // Restoring the stored flag calls nothing.
            s->LoadSniffing(true);
            QVERIFY(s->Sniffing());
            s->LoadSniffing(false);
            calls(&starts, &ends, &pid);
            QCOMPARE(starts, 2);
            QCOMPARE(ends, 2);
        }
        calls(&starts, &ends, &pid);
        QCOMPARE(ends, 2); // ended while off: no further call

        {
            // Ended while on: one EndHook from the component's end.
            reset();
            auto s = NewSniffer();
            s->SetAppPath(dir);
            s->StartHook();
        }
        calls(&starts, &ends, &pid);
        QCOMPARE(starts, 1);
        QCOMPARE(ends, 1);

        {
            // The main window's unload ends it; the component's end does not again.
            reset();
            auto s = NewSniffer();
            s->SetAppPath(dir);
            s->StartHook();
            s->EndHook();
        }
        calls(&starts, &ends, &pid);
        QCOMPARE(ends, 1);
        dlclose(fake);

        // Without a library the flag still follows and nothing breaks.
        auto s = NewSniffer();
        s->SetAppPath(QStringLiteral("/nonexistent/"));
        s->SetSniffing(true);
        QVERIFY(s->Sniffing());
        s->SetSniffing(false);
        QVERIFY(!s->Sniffing());
    }
};

QTEST_MAIN(tst_channel)
#include "tst_channel.moc"
