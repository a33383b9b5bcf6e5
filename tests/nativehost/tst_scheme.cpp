// The candidate of a request the browser extension saw over TLS keeps its
// scheme; everything else is taken as before.
#include "common/PrivateRuntime.h"
#include "common/RecognizerHarness.h"
#include "detection/MediaRecognizer.h"
#include "download/DownloaderIII.h"
#include "platform/MessageBox.h"
#include "settings/frmOptions.h"
#include "jobs/AppContext.h"

#include <QTemporaryDir>
#include <QtTest>

// Feeds hooked packet texts to a recognizer and checks which size queries come out, with one table
// row per case.
class tst_scheme : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

    // Each call builds its own rig, so packets from one call never reach another call's
    // recognizer; the duplicate case in rulesStillApply sends both requests through a single call
    // for that reason.
    QStringList Queries(const QStringList &texts)
    {
        // Only .flv and .mp4 count as media here, which is why the .css request in rulesStillApply
        // yields nothing.
        testing::RecognizerRig rig(m_tmp.path(), QStringLiteral(".flv;.mp4;"));
        MediaRecognizer &r = *rig.r;
        for (const QString &t : texts)
            r.OnHookPacket(t);
        return testing::SizeQueries(r);
    }

private slots:
    void initTestCase()
    {
        // Points HOME at the temporary folder so anything written under HOME stays inside it.
        qputenv("HOME", m_tmp.path().toUtf8());
        // Answers Ok to every message box so no test waits on a dialog.
        platform::SetMessageHandler([](auto, auto, auto, auto) { return platform::MsgResult::Ok; });
    }

    void candidate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        const QString get = QStringLiteral("GET /dailymotion/v.flv?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8443\r\n");
        QTest::newRow("secure") << get + QStringLiteral(":scheme: https\r\nUser-Agent: u\r\n\r\n")
                                << QStringLiteral("https://127.0.0.1:8443/dailymotion/v.flv?x=1");
        QTest::newRow("secure, last line") << get + QStringLiteral("User-Agent: u\r\n:scheme: https\r\n\r\n")
                                           << QStringLiteral("https://127.0.0.1:8443/dailymotion/v.flv?x=1");
        QTest::newRow("captured") << get + QStringLiteral("User-Agent: u\r\n\r\n")
                                  << QStringLiteral("http://127.0.0.1:8443/dailymotion/v.flv?x=1");
        QTest::newRow("plain http marked") << get + QStringLiteral(":scheme: http\r\n\r\n")
                                           << QStringLiteral("http://127.0.0.1:8443/dailymotion/v.flv?x=1");
        // The marker counts only at the start of a header line, not inside another header's value.
        QTest::newRow("only inside a value") << get + QStringLiteral("X-Note: :scheme: https\r\n\r\n")
                                             << QStringLiteral("http://127.0.0.1:8443/dailymotion/v.flv?x=1");
        // Matching is case-sensitive, so :Scheme: is ignored.
        QTest::newRow("other case") << get + QStringLiteral(":Scheme: https\r\n\r\n")
                                    << QStringLiteral("http://127.0.0.1:8443/dailymotion/v.flv?x=1");
        // A redirect's target is absolute and keeps its own scheme.
        QTest::newRow("redirect")
            << QStringLiteral("HTTP/1.1 302 Found\r\n:scheme: https\r\nLocation: http://h/dailymotion/a.mp4\r\n\r\n")
            << QStringLiteral("http://h/dailymotion/a.mp4");
    }

    void candidate()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        // Each row must yield exactly one query, equal to the expected URL.
        QCOMPARE(Queries({text}), QStringList{url});
    }

    // The recognizer's other rules still apply to a marked request.
    void rulesStillApply()
    {
        // The marker follows Host, so it need not be the first header.
        const QString tail = QStringLiteral("\r\nHost: h\r\n:scheme: https\r\n\r\n");
        QCOMPARE(Queries({QStringLiteral("GET /dailymotion/a.css HTTP/1.1") + tail}), QStringList());
        QCOMPARE(Queries({QStringLiteral("GET /a.flv HTTP/1.1") + tail}), QStringList()); // no site word
        // Text containing Error after the blank line suppresses the query even for a marked
        // request.
        QCOMPARE(Queries({QStringLiteral("GET /dailymotion/a.flv HTTP/1.1") + tail + QStringLiteral("Error")}),
                 QStringList());
        // Two identical marked requests in one call give a single https query, so duplicates
        // collapse.
        QCOMPARE(Queries({QStringLiteral("GET /dailymotion/a.flv HTTP/1.1") + tail,
                          QStringLiteral("GET /dailymotion/a.flv HTTP/1.1") + tail}),
                 QStringList{QStringLiteral("https://h/dailymotion/a.flv")});
    }
};

QTEST_MAIN(tst_scheme)
#include "tst_scheme.moc"
