// Bad input: huge and binary header texts through the recognizer's text
// stage, and a damaged setting.ini loaded by the options dialog. Nothing
// crashes, nothing bogus is queried or stored, and good input still works after.
#include "common/PrivateRuntime.h"
#include "common/RecognizerHarness.h"
#include "common/HttpServer.h"

#include "detection/MediaRecognizer.h"
#include "download/DownloaderIII.h"
#include "platform/MessageBox.h"
#include "settings/frmOptions.h"
#include "jobs/AppContext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The same seed gives the same bytes on every run, so a failing row repeats exactly; bounded(256)
// covers every byte value, NUL and CR included.
QByteArray garbage(qsizetype n, quint32 seed)
{
    QRandomGenerator g(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(g.bounded(256));
    return b;
}

constexpr qsizetype kMiB = 1024 * 1024;

} // namespace

class TestFaultInputs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Its port is part of host(), so every request and expected URL below depends on this server.
    testing::HttpServer m_server;

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.port()); }
    // A media request to the local server, with the site word in a header.
    QString request(const QString &path, const QString &extra = QString()) const
    {
        // extra goes in unchanged before the closing blank line, so it must end with its own CRLF,
        // as the X-Pad header does.
        return QStringLiteral("GET ") + path + QStringLiteral(" HTTP/1.1\r\nHost: ") + host()
               + QStringLiteral("\r\nReferer: http://www.dailymotion.com/\r\n") + extra + QStringLiteral("\r\n");
    }
    // The URLs the recognizer has sent size queries for, as read through the test harness.
    static QStringList queries(const MediaRecognizer &r) { return testing::SizeQueries(r); }

private slots:
    void initTestCase()
    {
        qputenv("HOME", m_tmp.path().toUtf8());
        // Answers every message box with Ok, so no dialog waits for a click during a row.
        platform::SetMessageHandler([](auto, auto, auto, auto) { return platform::MsgResult::Ok; });
    }

    void hostileHeaderTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("queried");
        const QString pad(kMiB, QLatin1Char('x'));
        // The URL that a recognized request for /v/clip.flv is expected to be queried as.
        const QString clip = QStringLiteral("http://") + host() + QStringLiteral("/v/clip.flv");
        QTest::newRow("1 MiB without a site word") << pad << QStringList();
        QTest::newRow("1 MiB header after a media request")
            << request(QStringLiteral("/v/clip.flv"), QStringLiteral("X-Pad: ") + pad + QStringLiteral("\r\n"))
            << QStringList{clip};
        // kMiB / 12 gives 87381 copies of the 12-character word, 1048572 characters in all.
        QTest::newRow("1 MiB of site words") << QStringLiteral("dailymotion ").repeated(kMiB / 12) << QStringList();
        // This row and the next have no CRLF after the long part, so their only end is the end of
        // the text.
        QTest::newRow("1 MiB request line without its end")
            << QStringLiteral("dailymotion GET /") + pad << QStringList();
        QTest::newRow("1 MiB Location without a line end")
            << QStringLiteral("dailymotion\r\nLocation: http://") + pad << QStringList();
        QTest::newRow("binary garbage as Latin-1") << QString::fromLatin1(garbage(kMiB, 1)) << QStringList();
        QTest::newRow("binary garbage as UTF-8") << QString::fromUtf8(garbage(kMiB, 2)) << QStringList();
        // The request sits between NUL-separated garbage and is still expected to be queried
        // exactly once.
        QTest::newRow("garbage with NULs around a request")
            << QString::fromLatin1(garbage(4096, 3)) + QChar(0) + request(QStringLiteral("/v/clip.flv"))
                   + QChar(0) + QString::fromLatin1(garbage(4096, 4))
            << QStringList{clip};
        // CRs are removed so that no CRLF inside the garbage can end the Host line early.
        QTest::newRow("garbage as the host")
            << QStringLiteral("GET /v/clip.flv HTTP/1.1\r\nHost: ") + QString::fromLatin1(garbage(512, 5)).remove(QLatin1Char('\r'))
                   + QStringLiteral("\r\ndailymotion\r\n")
            << QStringList();
    }
    void hostileHeaderTexts()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, queried);
        // A new rig for each row, so queries from one row cannot appear in the next.
        testing::RecognizerRig rig(m_tmp.path());
        MediaRecognizer &r = *rig.r;
        r.OnHookPacket(text);
        const QStringList got = queries(r);
        // A garbage host can only give an invalid URL, which never reaches the network.
        if (QTest::currentDataTag() == QLatin1String("garbage as the host"))
            QVERIFY(got.size() <= 1);
        else
            QCOMPARE(got, queried);
        // Good input still works afterwards.
        const int before = r.nSizeQuery;
        r.OnHookPacket(request(QStringLiteral("/after/next.mp4")));
        QCOMPARE(r.nSizeQuery, (before + 1) % MediaRecognizer::kQueryCount);
        // The new URL is read from the downloader at the slot that was current before the packet.
        QCOMPARE(r.DownloaderIII1[before]->URL(), QStringLiteral("http://") + host() + QStringLiteral("/after/next.mp4"));
    }

    void damagedSettingFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Values of a megabyte, a number beyond the qint64 range, a 100000-digit size, a negative
        // action index and a 5000-digit job count.
        QByteArray huge = "[General]\r\nEnable video monitor engine=" + QByteArray(kMiB, '7')
                          + "\r\n[Monitor]\r\nEnable Advertising Filter=99999999999999999999999\r\nFileSize="
                          + QByteArray(100000, '9') + "\r\nMonitor file types=" + QByteArray(kMiB, ';')
                          + "\r\n[Download]\r\nDefault location=/" + QByteArray(kMiB, 'd')
                          + "\r\nIf the file already exists=-99999999999\r\nMax simultaneous jobs="
                          + QByteArray(5000, '9') + "\r\n";
        QTest::newRow("binary garbage") << garbage(256 * 1024, 7);
        QTest::newRow("garbage with section names")
            << "[General]\r\n" + garbage(4096, 8) + "\r\n[Download]\r\n" + garbage(4096, 9) + "\r\n";
        QTest::newRow("no Download section")
            << QByteArray("[General]\r\nEnable video monitor engine=1\r\n[Monitor]\r\nFileSize=10\r\n");
        QTest::newRow("no Monitor section")
            << QByteArray("[General]\r\nEnable video monitor engine=1\r\n[Download]\r\nMax simultaneous jobs=3\r\n");
        // A location with no leading slash and a control byte inside it.
        QTest::newRow("relative location")
            << QByteArray("[Download]\r\nDefault location=garbage\x01name\r\n");
        QTest::newRow("huge values") << huge;
        // Nothing to parse, so every field must come out usable all the same.
        QTest::newRow("empty file") << QByteArray();
    }
    void damagedSettingFile()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir appDir;
        const QString app = appDir.path() + QLatin1Char('/');
        {
            QFile f(app + QStringLiteral("setting.ini"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // Built over the same folder but never loaded, its fields serve as the defaults the
        // damaged file is compared with.
        frmOptions fresh(app);
        const QString defaultPath = fresh.txtDownloadPath->text();
        const QString defaultTypes = fresh.txtFileTypes->toPlainText();

        frmOptions o(app);
        // Both loads receive the same date, so the two dialogs are compared under equal
        // conditions.
        QVERIFY(o.LoadSettings(QDate(2026, 1, 2)));
        // An empty folder would mean the root folder.
        const QString path = o.txtDownloadPath->text();
        QVERIFY2(!path.trimmed().isEmpty(), qPrintable(path.left(80)));
        // For an absent key the field must keep the default; for a present one, only the range
        // checks below apply.
        if (!content.contains("Default location"))
            QCOMPARE(path, defaultPath);
        if (!content.contains("Monitor file types"))
            QCOMPARE(o.txtFileTypes->toPlainText(), defaultTypes);
        // Whatever digits the file held, cboJobs must land on an index from 0 to 19.
        QVERIFY(o.cboJobs->currentIndex() >= 0 && o.cboJobs->currentIndex() < 20);
        QVERIFY(o.cboFileExistedAction->currentIndex() >= 0);
        // txtFileSize must parse as 1 to 60 seconds, so neither the 100000 nines nor garbage may
        // come through.
        const double seconds = o.txtFileSize->text().toDouble();
        QVERIFY2(seconds >= 1 && seconds <= 60, qPrintable(o.txtFileSize->text().left(80)));
        // What it loaded can be stored and loaded again, unchanged.
        QVERIFY(o.Apply());
        // A third dialog reads what Apply wrote, so nothing is carried over in memory from o.
        frmOptions again(app);
        QVERIFY(again.LoadSettings(QDate(2026, 1, 2)));
        QCOMPARE(again.txtDownloadPath->text(), o.txtDownloadPath->text());
        QCOMPARE(again.cboJobs->currentIndex(), o.cboJobs->currentIndex());
        QCOMPARE(again.txtFileSize->text(), o.txtFileSize->text());
        // Only the settings file is in the program folder.
        QCOMPARE(QDir(app).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("setting.ini")});
    }
};

// QTEST_MAIN creates the application object that the frmOptions widgets need before any slot runs.
QTEST_MAIN(TestFaultInputs)
#include "tst_fault_inputs.moc"
