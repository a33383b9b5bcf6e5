// The native messaging host, run as the real executable: browser messages go
// into its stdin through a pipe, and the program's side is the real message
// channel of a monitor in this process, in a private runtime folder.
#include "common/PrivateRuntime.h"
#include "detection/HostRegistration.h"
#include "detection/SnifferVC.h"
#include "detection/frmMessage.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Request text with a percent-encoded query, a pseudo-header line, non-ASCII bytes and a Referer;
// the host must pass every byte through unchanged.
const QByteArray kRequest = "GET /dailymotion/clip.flv?a=1&b=%C3%A9 HTTP/1.1\r\nHost: media.example:8443\r\n"
                            ":scheme: https\r\nUser-Agent: t\xc3\xa9st\r\nReferer: https://www.dailymotion.com/\r\n\r\n";
// A redirect; a response without a Location line is dropped by the host, as a row of the drop
// table expects.
const QByteArray kRedirect = "HTTP/1.1 302 Found\r\ncontent-length: 0\r\n"
                             "Location: https://cdn.example/dailymotion/v.mp4?auth=1\r\n\r\n";
// Media known by its type only: the URL has no extension.
const QByteArray kAnswer = "HTTP/1.1 200 OK\r\n:url: https://media.example/dailymotion/stream?id=42\r\n"
                           "Content-Type: video/mp4\r\nContent-Length: 1500000\r\n"
                           "Referer: https://media.example/dailymotion/page.html\r\nCookie: s=1\r\n\r\n";

// Frames one message as the browser does: a four-byte length, then the JSON bytes. A 10-byte JSON
// gets the prefix value 10, in host byte order.
QByteArray Message(const QByteArray &json)
{
    const quint32 n = quint32(json.size());
    return QByteArray(reinterpret_cast<const char *>(&n), 4) + json; // the machine's byte order
}

QByteArray TextMessage(const QByteArray &text)
{
    // A message with the single member text, in compact JSON.
    return Message(QJsonDocument(QJsonObject{{"text", QString::fromUtf8(text)}}).toJson(QJsonDocument::Compact));
}

QByteArray TitledMessage(const QByteArray &text, const QJsonValue &title)
{
    // The title is a QJsonValue so tables can send numbers or null as well as strings.
    return Message(QJsonDocument(QJsonObject{{"text", QString::fromUtf8(text)}, {"title", title}}).toJson(QJsonDocument::Compact));
}

// text as the program gets it with title as its last line.
QByteArray Titled(const QByteArray &text, const QByteArray &title)
{
    // Expects text ending in CR LF CR LF. It drops the final CR LF and appends the title line and
    // a new end: "GET / HTTP/1.1\r\n\r\n" with "T" becomes "GET / HTTP/1.1\r\n:title: T\r\n\r\n".
    return text.left(text.size() - 2) + ":title: " + title + "\r\n\r\n";
}

QString HostPath()
{
    // The built host executable, found through an environment variable of the test run.
    return qEnvironmentVariable("STRIMBLE_APP_DIR") + QStringLiteral("/strimble-nativehost");
}

} // namespace

// Each test starts a real host process and a monitor in this process; m_packets gathers what
// reaches the monitor, and FeedAndSync or Drained tell when the host has dealt with everything fed
// so far.
class tst_nativehost : public QObject
{
    Q_OBJECT

    // Made when the run starts: a run that ends before (an unknown test
    // function, -functions) leaves no folder behind.
    std::unique_ptr<QTemporaryDir> m_root;
    // m_runtime is XDG_RUNTIME_DIR, the folder the host searches for the program's channel; m_prog
    // holds a copy of the host and serves as the monitor's program folder.
    QString m_runtime, m_prog;
    // Each text the monitor receives, in order of arrival; emptied before each test.
    QStringList m_packets;

    std::unique_ptr<SnifferVC> Monitor()
    {
        auto s = std::make_unique<SnifferVC>();
        // Program folder with a trailing separator; registration writes manifests pointing at the
        // host copy in it, and registersNothingWithoutTheHost shows a folder without one gets
        // none.
        s->SetAppPath(m_prog + QLatin1Char('/'));
        // The connection belongs to the monitor's lifetime, so a monitor that was reset delivers
        // nothing more.
        connect(s.get(), &SnifferVC::OnHookPacket, this, [this](const QString &t) { m_packets << t; });
        return s;
    }

    std::unique_ptr<QProcess> Host()
    {
        auto p = std::make_unique<QProcess>();
        p->setProgram(HostPath());
        // The host is started with an extension origin as its argument, as a browser would start
        // it.
        p->setArguments({QStringLiteral("chrome-extension://nokafkfcjncfiijdoccmbglehcongoog/")});
        // The host's stderr goes to the test's own stderr; its stdout stays with the QProcess.
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start();
        // qFatal ends the whole run, since no test can go on without the host.
        if (!p->waitForStarted(10000))
            qFatal("host did not start");
        return p;
    }

    static void Feed(QProcess &p, const QByteArray &bytes)
    {
        // With the event loop running: the channel in this process must keep
        // reading while the host writes to it.
        p.write(bytes);
        // QTRY runs the event loop, so the monitor keeps reading while the pipe is emptied.
        QTRY_VERIFY_WITH_TIMEOUT(p.bytesToWrite() == 0, 30000);
    }

    // The host handles messages in order, so once this marker text is seen
    // every earlier message has been decided on.
    void FeedAndSync(QProcess &p, const QByteArray &bytes, int n = 0)
    {
        // The marker is a plain GET the host forwards; n keeps markers apart when one host gets
        // several syncs in a test.
        const QByteArray sync = "GET /sync" + QByteArray::number(n) + " HTTP/1.1\r\nHost: s\r\n\r\n";
        Feed(p, bytes + TextMessage(sync));
        // Once removed, the marker leaves only the test's own texts for the checks that follow.
        QTRY_VERIFY_WITH_TIMEOUT(m_packets.contains(QString::fromUtf8(sync)), 20000);
        m_packets.removeAll(QString::fromUtf8(sync));
    }

    // Waits until the host has taken everything from its pipe and sleeps in
    // its next read: every message fed so far has then been decided on.
    static bool Drained(QProcess &p)
    {
        // Opening fd 0 under /proc gives this process its own descriptor for the host's stdin
        // pipe, on which FIONREAD reports the bytes still unread.
        const QByteArray pid = QByteArray::number(p.processId());
        const int fd = ::open(("/proc/" + pid + "/fd/0").constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int quiet = 0;
        // Up to 2000 polls 10 ms apart; three quiet polls in a row count as drained, and a single
        // busy one starts the count again.
        for (int i = 0; i < 2000 && quiet < 3; ++i) {
            int unread = -1;
            QFile stat(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/stat"));
            stat.open(QIODevice::ReadOnly);
            const QByteArray line = stat.readAll();
            // The state letter comes two characters after the last ')', since the process name in
            // parentheses may contain ')' itself: in "1234 (host) S 1" it is S.
            const int close = line.lastIndexOf(')');
            const char state = close > 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
            // Quiet means nothing left in the pipe and the host asleep; a failed ioctl counts as
            // not quiet.
            quiet = ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0 && state == 'S' ? quiet + 1 : 0;
            QTest::qWait(10);
        }
        ::close(fd);
        // False when the host never went quiet within the polls.
        return quiet >= 3;
    }

    static void EndHost(QProcess &p, int expectedCode)
    {
        // Closing stdin gives the host end of file; the tests expect 0 when it comes between
        // messages and 1 when it cuts a message short.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // Normal exit with the expected code, not a crash or a kill.
        QCOMPARE(p.exitCode(), expectedCode);
    }

private slots:
    void initTestCase()
    {
        // Made here rather than as a member, as the comment above explains.
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(QFileInfo(HostPath()).isExecutable());
        // Both folders live under the one temporary root, so cleanupTestCase removes them all.
        m_runtime = m_root->path() + QStringLiteral("/run");
        m_prog = m_root->path() + QStringLiteral("/prog");
        QVERIFY(QDir().mkpath(m_runtime));
        // Once made, the runtime folder is set to owner-only access; talksOnlyToTheProgramItself
        // shows a folder others may write to is not searched.
        QVERIFY(QDir().mkpath(m_prog));
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        // The monitor's program folder must hold the host, or nothing is registered.
        QVERIFY(QFile::copy(HostPath(), m_prog + QStringLiteral("/strimble-nativehost")));
        QFile::setPermissions(m_prog + QStringLiteral("/strimble-nativehost"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Set before any host starts, so each host process inherits these values along with the
        // monitor.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
        qputenv("HOME", QFile::encodeName(m_root->path() + QStringLiteral("/home")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root->path() + QStringLiteral("/config")));
    }

    // Each test and each data row starts with no packets.
    void init() { m_packets.clear(); }
    // Deletes the temporary root with everything under it.
    void cleanupTestCase() { m_root.reset(); }

    void forwardsHeaderTextsExactly()
    {
        // The monitor starts before the host, so its channel is there for the first message.
        auto monitor = Monitor();
        monitor->StartHook();
        auto host = Host();
        // Three messages in one write; the host forwards each on its own and in order.
        Feed(*host, TextMessage(kRequest) + TextMessage(kRedirect) + TextMessage(kAnswer));
        // Byte-equal checks below: no header line is reordered, trimmed or re-encoded.
        QTRY_COMPARE_WITH_TIMEOUT(m_packets.size(), 3, 20000);
        QCOMPARE(m_packets.at(0).toUtf8(), kRequest);
        QCOMPARE(m_packets.at(1).toUtf8(), kRedirect);
        QCOMPARE(m_packets.at(2).toUtf8(), kAnswer);
        // Repeats are news too: each one reaches the monitor.
        Feed(*host, TextMessage(kRequest) + TextMessage(kRequest));
        QTRY_COMPARE_WITH_TIMEOUT(m_packets.size(), 5, 20000);
        // The host ends first, then the monitor.
        EndHost(*host, 0);
        monitor->EndHook();
    }

    // The tab's title goes on as the text's last line, as the page gave it
    // (the program cleans it into a name); no title, or a blank one, leaves
    // the text as it was.
    void forwardsTheTitleAsALastLine_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("packet");
        // 1365 copies of a three-byte sequence plus one byte: 4095 + 1 = 4096, while the drop
        // table's title of 4097 characters is refused.
        const QByteArray wide = QByteArray("\xe6\x97\xa5").repeated(1365) + "x"; // 4096 bytes
        QTest::newRow("request") << TitledMessage(kRequest, "Holiday: the film") << Titled(kRequest, "Holiday: the film");
        QTest::newRow("redirect") << TitledMessage(kRedirect, "Concert") << Titled(kRedirect, "Concert");
        QTest::newRow("media answer") << TitledMessage(kAnswer, "Talk") << Titled(kAnswer, "Talk");
        QTest::newRow("no title") << TextMessage(kRequest) << kRequest;
        QTest::newRow("empty title") << TitledMessage(kRequest, "") << kRequest;
        QTest::newRow("blank title") << TitledMessage(kRequest, " \t ") << kRequest;
        // Blanks around the title are trimmed; the tab inside it stays.
        QTest::newRow("blanks around") << TitledMessage(kRequest, "  Talk\tshow ") << Titled(kRequest, "Talk\tshow");
        QTest::newRow("slashes, bidi and a C1 control stay for the program")
            << TitledMessage(kRequest, QString::fromUtf8("../a/b \u202e \u0085 <i>"))
            << Titled(kRequest, "../a/b \xe2\x80\xae \xc2\x85 <i>");
        QTest::newRow("title of 4 KiB") << TitledMessage(kRequest, QString::fromUtf8(wide)) << Titled(kRequest, wide);
    }
    void forwardsTheTitleAsALastLine()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, packet);
        auto monitor = Monitor();
        monitor->StartHook();
        auto host = Host();
        // One message and the marker; once the marker arrives, the message has been decided on.
        FeedAndSync(*host, message);
        // Exactly one packet: the marker was removed, so anything else would be extra.
        QCOMPARE(m_packets, QStringList{QString::fromUtf8(packet)});
        EndHost(*host, 0);
    }

    void dropsWhatIsNotAHeaderText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // 40 bytes short of 256 KiB; rows below add enough to go past the limit.
        const QByteArray big(256 * 1024 - 40, 'a');
        // The closing brace is missing.
        QTest::newRow("not json") << Message("{\"text\": \"GET / HTTP/1.1\\r\\n\\r\\n\"");
        QTest::newRow("array") << Message("[\"GET / HTTP/1.1\\r\\n\\r\\n\"]");
        QTest::newRow("string") << Message("\"GET / HTTP/1.1\\r\\n\\r\\n\"");
        QTest::newRow("number text") << Message("{\"text\": 5}");
        QTest::newRow("other name") << Message("{\"file\": \"GET / HTTP/1.1\\r\\n\\r\\n\"}");
        QTest::newRow("extra member")
            << Message("{\"text\": \"GET / HTTP/1.1\\r\\n\\r\\n\", \"path\": \"/tmp/x\"}");
        // A length of zero with no body.
        QTest::newRow("empty message") << Message("");
        QTest::newRow("title only") << Message("{\"title\": \"GET / HTTP/1.1\\r\\n\\r\\n\"}");
        QTest::newRow("title a number") << TitledMessage(kRequest, 5);
        QTest::newRow("title null") << TitledMessage(kRequest, QJsonValue::Null);
        QTest::newRow("title and a third member")
            << Message("{\"text\": \"GET / HTTP/1.1\\r\\n\\r\\n\", \"title\": \"t\", \"path\": \"/tmp/x\"}");
        QTest::newRow("title with a line break") << TitledMessage(kRequest, "a\r\nLocation: http://h/v.flv");
        QTest::newRow("title with a bare lf") << TitledMessage(kRequest, "a\nb");
        QTest::newRow("title with a control") << TitledMessage(kRequest, "a\x1b[2Jb");
        // arg puts a NUL character between a and b.
        QTest::newRow("title with a nul") << TitledMessage(kRequest, QString(QStringLiteral("a%1b")).arg(QChar(0)));
        QTest::newRow("title over 4 KiB") << TitledMessage(kRequest, QString(4097, QLatin1Char('t')));
        // A title line inside the text itself is refused, so a title line can reach the program
        // only from the title member.
        QTest::newRow("text with a title line of its own")
            << TextMessage("GET /a.flv HTTP/1.1\r\nHost: h\r\n:title: forged\r\n\r\n");
        // A raw 0xff byte inside the JSON string is not valid UTF-8.
        QTest::newRow("bad utf-8") << Message("{\"text\": \"GET /\xff HTTP/1.1\\r\\n\\r\\n\"}");
        QTest::newRow("post") << TextMessage("POST /a.flv HTTP/1.1\r\nHost: h\r\n\r\n");
        QTest::newRow("no version") << TextMessage("GET /a.flv\r\nHost: h\r\n\r\n");
        QTest::newRow("command") << TextMessage("rm -rf /\r\n\r\n");
        QTest::newRow("response without location") << TextMessage("HTTP/1.1 200 OK\r\nServer: x\r\n\r\n");
        QTest::newRow("location not a line") << TextMessage("HTTP/1.1 302 Found\r\nX-Location: /a\r\n\r\n");
        QTest::newRow("answer without url") << TextMessage("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n\r\n");
        QTest::newRow("answer without type") << TextMessage("HTTP/1.1 200 OK\r\n:url: http://h/v\r\n\r\n");
        QTest::newRow("answer with two urls")
            << TextMessage("HTTP/1.1 200 OK\r\n:url: http://h/v\r\n:url: http://g/w\r\nContent-Type: video/mp4\r\n\r\n");
        QTest::newRow("answer with a file url")
            << TextMessage("HTTP/1.1 200 OK\r\n:url: file:///etc/passwd\r\nContent-Type: video/mp4\r\n\r\n");
        QTest::newRow("answer with a relative url")
            << TextMessage("HTTP/1.1 200 OK\r\n:url: /v?id=1\r\nContent-Type: video/mp4\r\n\r\n");
        QTest::newRow("url not a line")
            << TextMessage("HTTP/1.1 200 OK\r\nX-:url: http://h/v\r\nContent-Type: video/mp4\r\n\r\n");
        QTest::newRow("answer with a bare lf")
            << TextMessage("HTTP/1.1 200 OK\r\n:url: http://h/v\nContent-Type: video/mp4\r\n\r\n");
        QTest::newRow("answer with a control")
            << TextMessage("HTTP/1.1 200 OK\r\n:url: http://h/v\x07\r\nContent-Type: video/mp4\r\n\r\n");
        QTest::newRow("answer too long")
            << TextMessage("HTTP/1.1 200 OK\r\n:url: http://h/v\r\nContent-Type: video/mp4\r\nX: " + big
                           + QByteArray(60, 'b') + "\r\n\r\n");
        QTest::newRow("unterminated") << TextMessage("GET /a.flv HTTP/1.1\r\nHost: h\r\n");
        // The explicit length keeps the embedded NUL, which a constructor reading a C string would
        // stop at.
        QTest::newRow("nul") << TextMessage(QByteArray("GET /a.flv HTTP/1.1\r\nHost: h\0\r\n\r\n", 34));
        QTest::newRow("bare lf") << TextMessage("GET /a.flv HTTP/1.1\nHost: h\r\n\r\n");
        QTest::newRow("bare cr") << TextMessage("GET /a.flv HTTP/1.1\r\nHost: h\rX: y\r\n\r\n");
        QTest::newRow("control") << TextMessage("GET /a.flv HTTP/1.1\r\nHost: h\x1b[2J\r\n\r\n");
        // 33-byte head + 262104 + 20 + 4 = 262161 bytes, 17 over 256 KiB.
        QTest::newRow("text too long")
            << TextMessage("GET /a.flv HTTP/1.1\r\nHost: h\r\nX: " + big + QByteArray(20, 'b') + "\r\n\r\n");
        // Valid JSON that is one byte over the limit only by its padding.
        QByteArray over = "{\"text\": \"GET /a.flv HTTP/1.1\\r\\nHost: h\\r\\n\\r\\n\"}";
        // Pads to 1048577 bytes: one over 1 MiB.
        over += QByteArray(int((1u << 20) + 1) - over.size(), ' ');
        QTest::newRow("message over 1 MiB") << Message(over);
        // A huge claimed length followed by 3 MiB of spaces, with no message in them.
        QTest::newRow("huge claim") << QByteArray("\xff\xff\xff\x7f", 4) + QByteArray(3 << 20, ' ');
    }

    void dropsWhatIsNotAHeaderText()
    {
        QFETCH(QByteArray, bytes);
        auto monitor = Monitor();
        monitor->StartHook();
        auto host = Host();
        // This row cannot use FeedAndSync: a marker after it would only be read as part of the
        // claimed body.
        if (QByteArray(QTest::currentDataTag()) == "huge claim") {
            // A claim of 2 GiB is skipped, not held: the host is still
            // reading it when we stop, and then sees a broken stream.
            Feed(*host, bytes);
            QTest::qWait(200);
            // Still running after 200 ms: the host is working through the claimed length.
            QCOMPARE(host->state(), QProcess::Running);
            EndHost(*host, 1);
            QVERIFY(m_packets.isEmpty());
            return;
        }
        // Every other row is followed by a marker; no packet may arrive and the host must keep
        // running.
        FeedAndSync(*host, bytes);
        QCOMPARE(m_packets, QStringList());
        QCOMPARE(host->state(), QProcess::Running);
        EndHost(*host, 0);
    }

    void takesTextsAtTheLimits()
    {
        auto monitor = Monitor();
        monitor->StartHook();
        auto host = Host();
        // A text of exactly 256 KiB.
        const QByteArray head = "GET /a.flv HTTP/1.1\r\nHost: h\r\nX: ";
        // 33-byte head + 262107 + 4 = 262144 bytes: exactly 256 KiB.
        const QByteArray text = head + QByteArray(256 * 1024 - head.size() - 4, 'x') + "\r\n\r\n";
        QCOMPARE(text.size(), 256 * 1024);
        // A message of exactly 1 MiB, padded with JSON white space.
        QByteArray full = QJsonDocument(QJsonObject{{"text", QString::fromUtf8(kRedirect)}}).toJson(QJsonDocument::Compact);
        // Pads to exactly 1048576 bytes with spaces, which JSON allows after the value.
        full += QByteArray(int(1u << 20) - full.size(), ' ');
        // Both limits are inclusive: both texts reach the monitor.
        FeedAndSync(*host, TextMessage(text) + Message(full));
        QCOMPARE(m_packets.size(), 2);
        QCOMPARE(m_packets.at(0).toUtf8(), text);
        QCOMPARE(m_packets.at(1).toUtf8(), kRedirect);
        EndHost(*host, 0);
    }

    void brokenStreamEndsTheHost_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Two bytes of the four-byte length, then end of file.
        QTest::newRow("half a length") << QByteArray("\x10\x00", 2);
        // The JSON is framed again with its full length, then cut to 40 bytes: only 36 bytes of
        // the body follow the prefix.
        QTest::newRow("short body") << Message(TextMessage(kRequest).mid(4)).left(40);
        QTest::newRow("short skip") << QByteArray("\x00\x00\x20\x00", 4) + QByteArray(1000, ' ');
    }

    void brokenStreamEndsTheHost()
    {
        QFETCH(QByteArray, bytes);
        auto monitor = Monitor();
        monitor->StartHook();
        auto host = Host();
        // A good message first, then the broken bytes.
        Feed(*host, TextMessage(kRequest) + bytes);
        // Exit code 1 for a stream cut short.
        EndHost(*host, 1);
        // The message before the break still reaches the monitor.
        QTRY_COMPARE_WITH_TIMEOUT(m_packets.size(), 1, 20000);
        QCOMPARE(m_packets.at(0).toUtf8(), kRequest);
    }

    void followsTheMonitorAndTheProgram()
    {
        // The host starts before any monitor exists.
        auto host = Host();
        // No program at all: dropped, and the host carries on.
        Feed(*host, TextMessage("GET /none.flv HTTP/1.1\r\nHost: h\r\n\r\n"));
        // Nothing can arrive, so Drained, not a marker, shows the message was dealt with.
        QVERIFY(Drained(*host));
        auto monitor = Monitor();
        // The channel exists, but the monitor is off.
        QVERIFY(monitor->mfrmMessage()->IsListening());
        Feed(*host, TextMessage("GET /off.flv HTTP/1.1\r\nHost: h\r\n\r\n"));
        QVERIFY(Drained(*host));
        monitor->StartHook();
        // A marker distinct from the later syncs on this host.
        FeedAndSync(*host, TextMessage("GET /on.flv HTTP/1.1\r\nHost: h\r\n\r\n"), 1);
        QCOMPARE(m_packets, QStringList{QStringLiteral("GET /on.flv HTTP/1.1\r\nHost: h\r\n\r\n")});
        // Switched off while the host holds its connection.
        monitor->EndHook();
        // The host still holds its connection from before, yet this message must not arrive.
        Feed(*host, TextMessage("GET /off2.flv HTTP/1.1\r\nHost: h\r\n\r\n"));
        QVERIFY(Drained(*host));
        monitor->StartHook();
        FeedAndSync(*host, TextMessage("GET /on2.flv HTTP/1.1\r\nHost: h\r\n\r\n"), 2);
        // on.flv and on2.flv only; off2.flv was dropped.
        QCOMPARE(m_packets.size(), 2);
        // The program ends and a new one starts: the host finds it again.
        monitor.reset();
        // The monitor is gone, so this message has nowhere to go.
        Feed(*host, TextMessage("GET /gone.flv HTTP/1.1\r\nHost: h\r\n\r\n"));
        QVERIFY(Drained(*host));
        monitor = Monitor();
        monitor->StartHook();
        // The host finds the new monitor and delivers to it.
        FeedAndSync(*host, TextMessage("GET /again.flv HTTP/1.1\r\nHost: h\r\n\r\n"), 3);
        QCOMPARE(m_packets, (QStringList{QStringLiteral("GET /on.flv HTTP/1.1\r\nHost: h\r\n\r\n"),
                                         QStringLiteral("GET /on2.flv HTTP/1.1\r\nHost: h\r\n\r\n"),
                                         QStringLiteral("GET /again.flv HTTP/1.1\r\nHost: h\r\n\r\n")}));
        // No earlier drop or lost monitor ended the host.
        QCOMPARE(host->state(), QProcess::Running);
        EndHost(*host, 0);
    }

    void talksOnlyToTheProgramItself()
    {
        // A socket named after another live process of ours, with a marker,
        // but listened on by someone else (this test): not the program.
        QProcess other;
        // A live process of this user whose pid names the fake socket.
        other.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(other.waitForStarted());
        // The socket name and the marker file both match that pid, so the host has to tell the
        // real program apart some other way.
        const QString name = m_runtime + QStringLiteral("/PSnifferVC_SnifferVC_frmMessage.")
                             + QString::number(other.processId());
        const QString marker = HostRegistration::MarkerPath(other.processId());
        QFile m(marker);
        QVERIFY(m.open(QIODevice::WriteOnly));
        m.close();
        QLocalServer impostor;
        // Only this user can connect, as for a real channel.
        impostor.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(impostor.listen(name));
        QByteArray stolen;
        connect(&impostor, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket *s = impostor.nextPendingConnection())
                connect(s, &QLocalSocket::readyRead, this, [&stolen, s] { stolen += s->readAll(); });
        });
        // And a dead program's socket file left behind.
        const QString stale = m_runtime + QStringLiteral("/PSnifferVC_SnifferVC_frmMessage.999999999");
        // A socket whose name ends in a pid the test does not start.
        QLocalServer dead;
        QVERIFY(dead.listen(stale));

        // The host starts while only the fake and the dead sockets exist.
        auto host = Host();
        Feed(*host, TextMessage("GET /stolen.flv HTTP/1.1\r\nHost: h\r\n\r\n"));
        QVERIFY(Drained(*host));
        auto monitor = Monitor();
        monitor->StartHook();
        // stolen.flv reached no one, since no monitor existed yet; kRequest reaches the real one.
        FeedAndSync(*host, TextMessage(kRequest), 4);
        QCOMPARE(m_packets, QStringList{QString::fromUtf8(kRequest)});
        // Gives any write to the fake socket time to arrive.
        QTest::qWait(100);
        QCOMPARE(stolen, QByteArray());
        // The dead socket got no connection either.
        QVERIFY(dead.nextPendingConnection() == nullptr);

        EndHost(*host, 0);

        // A runtime folder others may write to is never searched.
        host = Host();
        ::chmod(QFile::encodeName(m_runtime).constData(), 0777);
        // Fed while the runtime folder is writable by others, so this message is dropped.
        Feed(*host, TextMessage("GET /unsafe.flv HTTP/1.1\r\nHost: h\r\n\r\n"));
        QVERIFY(Drained(*host));
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
        // An empty feed sends only the marker, after access was narrowed again; one packet in all
        // shows unsafe.flv was dropped.
        FeedAndSync(*host, QByteArray(), 5);
        QCOMPARE(m_packets.size(), 1);
        EndHost(*host, 0);
        monitor->EndHook();
        // Removes the helper process and its marker file.
        other.kill();
        other.waitForFinished();
        QFile::remove(marker);
    }

    void registersWithThePresentBrowsers()
    {
        const QString home = m_root->path() + QStringLiteral("/home");
        const QString config = m_root->path() + QStringLiteral("/config");
        // Making a browser's config folder marks that browser as present.
        QVERIFY(QDir().mkpath(config + QStringLiteral("/chromium")));
        QVERIFY(QDir().mkpath(config + QStringLiteral("/BraveSoftware/Brave-Browser")));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/.mozilla")));
        const QString chromium = config + QStringLiteral("/chromium/NativeMessagingHosts/org.tarnwick.strimble.json");
        const QString brave = config
                              + QStringLiteral("/BraveSoftware/Brave-Browser/NativeMessagingHosts/org.tarnwick.strimble.json");
        const QString firefox = home + QStringLiteral("/.mozilla/native-messaging-hosts/org.tarnwick.strimble.json");
        // The marker is named by this test's pid, since the monitor runs in this process.
        const QString marker = m_runtime + QStringLiteral("/strimble-browser-hook.") + QString::number(getpid());

        auto monitor = Monitor();
        // Nothing is registered before StartHook.
        QVERIFY(!QFile::exists(chromium));
        monitor->StartHook();
        // Each present browser gets its manifest.
        for (const QString &f : {chromium, brave, firefox})
            QVERIFY2(QFile::exists(f), qPrintable(f));
        QVERIFY(QFileInfo(marker).isFile());
        // Absent browsers get nothing.
        QVERIFY(!QFileInfo::exists(config + QStringLiteral("/google-chrome")));
        QVERIFY(!QFileInfo::exists(config + QStringLiteral("/vivaldi")));

        // Reads a manifest as a JSON object; an unreadable file yields an empty object and fails
        // the checks below.
        auto read = [](const QString &f) {
            QFile file(f);
            file.open(QIODevice::ReadOnly);
            return QJsonDocument::fromJson(file.readAll()).object();
        };
        // The manifests must hold the canonical path of the host copy in the program folder.
        const QString hostPath = QFileInfo(m_prog + QStringLiteral("/strimble-nativehost")).canonicalFilePath();
        for (const QString &f : {chromium, brave}) {
            const QJsonObject o = read(f);
            QCOMPARE(o.value("name").toString(), QStringLiteral("org.tarnwick.strimble"));
            QCOMPARE(o.value("path").toString(), hostPath);
            QVERIFY(QDir::isAbsolutePath(o.value("path").toString()));
            QCOMPARE(o.value("type").toString(), QStringLiteral("stdio"));
            QCOMPARE(o.value("allowed_origins").toArray(),
                     QJsonArray{QStringLiteral("chrome-extension://nokafkfcjncfiijdoccmbglehcongoog/")});
            // These manifests carry allowed_origins only.
            QVERIFY(!o.contains("allowed_extensions"));
        }
        // The remaining manifest names allowed extensions instead of origins.
        const QJsonObject ff = read(firefox);
        QCOMPARE(ff.value("path").toString(), hostPath);
        QCOMPARE(ff.value("allowed_extensions").toArray(), QJsonArray{QStringLiteral("strimble@tarnwick.org")});
        QVERIFY(!ff.contains("allowed_origins"));

        // EndHook removes every manifest and the marker.
        monitor->EndHook();
        for (const QString &f : {chromium, brave, firefox, marker})
            QVERIFY2(!QFile::exists(f), qPrintable(f));
        monitor->StartHook();
        QVERIFY(QFile::exists(chromium));
        // The program's end takes the registration with it.
        monitor.reset();
        // Destroying a running monitor removes its registration as well.
        QVERIFY(!QFile::exists(chromium));
        QVERIFY(!QFile::exists(marker));
    }

    // Firefox counts as present by its data under either folder or by its
    // program, and always reads manifests from ~/.mozilla.
    void registersFirefoxWithoutItsOldFolder_data()
    {
        QTest::addColumn<QString>("sign");
        QTest::addColumn<bool>("registered");
        QTest::newRow("data in ~/.config/mozilla") << "config" << true;
        QTest::newRow("firefox-esr installed") << "program" << true;
        QTest::newRow("no trace of it") << "none" << false;
    }

    void registersFirefoxWithoutItsOldFolder()
    {
        QFETCH(QString, sign);
        QFETCH(bool, registered);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Kept so the environment can be set back before any check that may fail.
        const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME"), oldPath = qgetenv("PATH");
        const QString home = root.filePath(QStringLiteral("home"));
        const QString config = root.filePath(QStringLiteral("config"));
        const QString bin = root.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(config) && QDir().mkpath(bin));
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        // Only the test's own folder is searched for programs.
        qputenv("PATH", QFile::encodeName(bin));
        // Data under the config folder alone counts as present.
        if (sign == QLatin1String("config"))
            QVERIFY(QDir().mkpath(config + QStringLiteral("/mozilla/firefox")));
        if (sign == QLatin1String("program")) {
            // A fake program in the only searched folder counts as present too.
            QFile fake(bin + QStringLiteral("/firefox-esr"));
            QVERIFY(fake.open(QIODevice::WriteOnly));
            fake.write("#!/bin/sh\n");
            fake.close();
            // Without the executable bit the PATH search would pass over it.
            QVERIFY(fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const QString manifest = home + QStringLiteral("/.mozilla/native-messaging-hosts/org.tarnwick.strimble.json");
        auto monitor = Monitor();
        monitor->StartHook();
        // Read before EndHook, which removes the manifest.
        const bool written = QFile::exists(manifest);
        monitor->EndHook();
        monitor.reset();
        // Restored before QCOMPARE, because a failing check returns at once and would leave the
        // changed values to later tests.
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
        qputenv("PATH", oldPath);
        QCOMPARE(written, registered);
        // Whether written or not, no manifest is left after EndHook.
        QVERIFY(!QFile::exists(manifest));
    }

    void registersNothingWithoutTheHost()
    {
        // An empty program folder: no host in it.
        QTemporaryDir empty;
        // A present browser, so only the missing host can explain an absent manifest.
        QVERIFY(QDir().mkpath(m_root->path() + QStringLiteral("/config/chromium")));
        SnifferVC monitor;
        monitor.SetAppPath(empty.path() + QLatin1Char('/'));
        monitor.StartHook();
        QVERIFY(!QFileInfo::exists(m_root->path() + QStringLiteral("/config/chromium/NativeMessagingHosts/org.tarnwick.strimble.json")));
        monitor.EndHook();
    }

    // The ids the manifests allow are the extension's own.
    void extensionIdsMatch()
    {
        // The extension's manifest from the source tree.
        QFile f(qEnvironmentVariable("STRIMBLE_SOURCE_DIR") + QStringLiteral("/extension/manifest.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject m = QJsonDocument::fromJson(f.readAll()).object();
        // The id comes from the manifest's public key.
        const QByteArray key = QByteArray::fromBase64(m.value("key").toString().toLatin1());
        QVERIFY(!key.isEmpty());
        // A Chromium-style id is the first 32 hex digits of the key's SHA-256.
        const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32);
        QByteArray id;
        // Each hex digit 0 to f maps to a letter a to p: '0' becomes 'a' and 'f' becomes 'p'.
        for (char c : hash)
            id += char('a' + QByteArray(1, c).toInt(nullptr, 16));
        // The id allowed by the manifests must be the one derived from the key.
        QCOMPARE(id, QByteArray(browserhook::kChromiumExtensionId));
        // The other browser family's id comes from the manifest's gecko block.
        QCOMPARE(m.value("browser_specific_settings").toObject().value("gecko").toObject().value("id").toString(),
                 QLatin1String(browserhook::kFirefoxExtensionId));
        // Without this permission the extension could not reach the host.
        QVERIFY(m.value("permissions").toArray().contains(QStringLiteral("nativeMessaging")));
    }
};

QTEST_MAIN(tst_nativehost)
#include "tst_nativehost.moc"
