// A burst of request texts on the program's own channel, through the real
// main window: every distinct media URL gets its size query and its offer.
#include "common/HttpServer.h"
#include "common/MainWindowHarness.h"
#include "detection/MediaRecognizer.h"
#include "detection/SnifferVC.h"
#include "detection/frmMessage.h"
#include "download/frmDownload.h"
#include "platform/MessageBox.h"
#include "shell/OfferQueue.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// All frames in one write on one connection, then the hang-up.
bool SendAll(const QString &path, const QList<QByteArray> &texts)
{
    QByteArray all;
    for (const QByteArray &t : texts) {
        QByteArray head(4, '\0');
        qToLittleEndian<quint32>(quint32(t.size()), head.data());
        all += head + t;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    if (fd < 0 || size_t(native.size()) >= sizeof(addr.sun_path))
        return false;
    memcpy(addr.sun_path, native.constData(), size_t(native.size()) + 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    for (qsizetype done = 0; ok && done < all.size();) {
        const ssize_t n = ::send(fd, all.constData() + done, size_t(all.size() - done), MSG_NOSIGNAL);
        ok = n > 0;
        done += qMax<ssize_t>(n, 0);
    }
    ::close(fd);
    return ok;
}

} // namespace

class TestOfferBurst : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_target;
    std::unique_ptr<frmOptions> m_options;
    std::unique_ptr<frmMain> m_main;

private slots:
    void initTestCase()
    {
        qputenv("HOME", m_tmp.path().toUtf8());
        platform::SetMessageHandler([](auto, auto, auto, auto) { return platform::MsgResult::Ok; });
        QVERIFY(testing::StartMainWindow(m_tmp, m_target, m_options, m_main));
        AppContext &ctx = m_main->Context();
        ctx.MonitorFileTypes = frmOptions::DefaultFileTypes();
        m_main->Recognizer()->SetFileTypes();
        ctx.bEnableVideoMonitor = true;
    }
    void cleanupTestCase()
    {
        m_main.reset();
        m_options.reset();
    }

    void burstOfTwentyIsOfferedWhole_data()
    {
        QTest::addColumn<int>("texts");
        QTest::addColumn<bool>("answersHeld"); // no size answer before every text is read
        QTest::newRow("answers held") << 20 << true;
        QTest::newRow("answers as they come") << 20 << false;
    }
    void burstOfTwentyIsOfferedWhole()
    {
        QFETCH(int, texts);
        QFETCH(bool, answersHeld);
        testing::HttpServer server;
        if (answersHeld)
            server.Hold();

        // Distinct files of distinct sizes, all past the advertising filter.
        QStringList urls;
        QList<QByteArray> packets;
        for (int i = 0; i < texts; ++i) {
            // Sizes of their own in each row: a size seen moments ago is taken for a repeat.
            const qint64 size = (answersHeld ? 3000000 : 4000000) + i * 1000;
            const QString path = QStringLiteral("/f/%1/clip%2.flv?from=dailymotion").arg(size).arg(i);
            urls << server.url(path);
            packets << ("GET " + path.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port())
                        + "\r\nUser-Agent: burst\r\n\r\n");
        }

        int delivered = 0;
        const QMetaObject::Connection counting =
            connect(m_main->Sniffer1(), &SnifferVC::OnHookPacket, this, [&delivered] { ++delivered; });
        // Each offer is answered at once, so that the queue lets the next through.
        QStringList offered;
        const QMetaObject::Connection watching =
            connect(m_main->Offers(), &OfferQueue::Show, this, [this, &offered](const QString &url) {
                offered << url;
                QMetaObject::invokeMethod(this, [this, url] {
                    for (frmDownload *w : m_main->findChildren<frmDownload *>())
                        if (w->lblURL->text() == url && w->isVisible())
                            w->CmdCancelDownload->click();
                }, Qt::QueuedConnection);
            });
        const auto disconnectAll = qScopeGuard([&] {
            disconnect(counting);
            disconnect(watching);
        });

        const QString channel = m_main->Sniffer1()->mfrmMessage()->ChannelPath();
        QVERIFY(!channel.isEmpty());
        QVERIFY(SendAll(channel, packets));
        QTRY_COMPARE_WITH_TIMEOUT(delivered, texts, 30000);
        if (answersHeld) {
            // Every text has been looked at while no query could end.
            QTRY_COMPARE(server.HeldCount(), MediaRecognizer::kQueryCount);
            QCOMPARE(m_main->Recognizer()->WaitingQueries().size(), texts - MediaRecognizer::kQueryCount);
            server.Release();
        }

        QTRY_COMPARE_WITH_TIMEOUT(offered.size(), texts, 60000);
        QTRY_COMPARE(m_main->Offers()->OpenCount(), 0);
        QCOMPARE(m_main->Recognizer()->WaitingQueries(), QStringList());
        QStringList want = urls;
        want.sort();
        offered.sort();
        QCOMPARE(offered, want);
        // Each URL was asked for once.
        QCOMPARE(server.requests.size(), texts);
    }
};

QTEST_MAIN(TestOfferBurst)
#include "tst_offer_burst.moc"
