// The option values without any window: setting.ini in a temporary program
// folder read into them and written back from them.
#include "platform/ProfileFile.h"
#include "settings/OptionValues.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using V = OptionValues;

// Builds OptionValues objects directly over a program folder under a temporary HOME and compares
// them with what ProfileFile reads from setting.ini, with no widgets involved.
class TestOptionValues : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_app; // program folder under the home folder, ending in "/"

    QString ini() const { return m_app + QStringLiteral("setting.ini"); }
    void writeIni(const QByteArray &content)
    {
        QFile f(ini());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // Uses the class's own section and key for the option; "<missing>" keeps an absent key apart
    // from an empty one.
    QString stored(V::Option o) const
    {
        return platform::ProfileFile::Read(ini(), V::SectionOf(o), V::KeyOf(o), QStringLiteral("<missing>"));
    }
    // HOME with a trailing slash, the start of every expanded home path.
    QString home() const { return m_home.path() + QLatin1Char('/'); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // HOME is set before any OptionValues exists, since home-based defaults and the
        // <HomeDrive> placeholder come from it.
        qputenv("HOME", m_home.path().toUtf8());
        m_app = home() + QStringLiteral("app/");
        QVERIFY(QDir().mkpath(m_app));
    }
    void init() { QFile::remove(ini()); }

    // Each row gives one file, one option and the value its accessor should return; found is what
    // Load returns, true whenever the file exists even if the key does not.
    void load_data()
    {
        QTest::addColumn<QByteArray>("content"); // the file; null for no file
        QTest::addColumn<int>("option");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<bool>("found");
        const QByteArray g = "[General]\r\n", m = "[Monitor]\r\n", d = "[Download]\r\n";
        // Built on an empty folder without Load, so this is the list every object starts with.
        const QString initialTypes = V(QString()).Text(V::FileTypes);

        QTest::newRow("no file: engine on") << QByteArray() << int(V::EnableEngine) << QVariant(true) << false;
        QTest::newRow("no file: one job") << QByteArray() << int(V::MaxJobs) << QVariant(1) << false;
        QTest::newRow("no file: first typed list") << QByteArray() << int(V::FileTypes) << QVariant(initialTypes) << false;
        QTest::newRow("no file: home Downloads") << QByteArray() << int(V::DownloadLocation)
                                                 << QVariant(home() + "Downloads/") << false;
        // A bare section header makes the file exist while the key does not, so the option keeps
        // its initial value.
        QTest::newRow("missing key: close to tray") << g << int(V::CloseToTray) << QVariant(true) << true;
        QTest::newRow("missing key: seconds") << m << int(V::FileSize) << QVariant("10") << true;
        QTest::newRow("missing key: types kept") << m << int(V::FileTypes) << QVariant(initialTypes) << true;
        QTest::newRow("missing key: location") << d << int(V::DownloadLocation) << QVariant(home() + "Downloads/") << true;
        QTest::newRow("flag 0") << g + "Close to system tray=0" << int(V::CloseToTray) << QVariant(false) << true;
        // The flag rows show 0 as off, 2 as on, and other text leaving the initial value: "yes"
        // keeps start-on-startup off, and 7 keeps close-to-tray on.
        QTest::newRow("flag grayed") << g + "Start on system statup=2" << int(V::StartOnStartup) << QVariant(true) << true;
        QTest::newRow("flag garbage") << g + "Start on system statup=yes" << int(V::StartOnStartup) << QVariant(false) << true;
        QTest::newRow("flag out of range") << g + "Close to system tray=7" << int(V::CloseToTray) << QVariant(true) << true;
        // A choice index past the end of the list falls back to 0.
        QTest::newRow("update index too big") << g + "Check for update automatically=9" << int(V::UpdateCheck) << QVariant(0) << true;
        QTest::newRow("jobs 20") << d + "Max simultaneous jobs=20" << int(V::MaxJobs) << QVariant(20) << true;
        // Jobs must be 1 to 20; 21, 0 and an empty value all give 1.
        QTest::newRow("jobs 21") << d + "Max simultaneous jobs=21" << int(V::MaxJobs) << QVariant(1) << true;
        QTest::newRow("jobs 0") << d + "Max simultaneous jobs=0" << int(V::MaxJobs) << QVariant(1) << true;
        QTest::newRow("jobs empty") << d + "Max simultaneous jobs=" << int(V::MaxJobs) << QVariant(1) << true;
        QTest::newRow("exists index 7") << d + "If the file already exists=7" << int(V::FileExistedAction) << QVariant(0) << true;
        QTest::newRow("exists overwrite") << d + "If the file already exists=1" << int(V::FileExistedAction) << QVariant(1) << true;
        QTest::newRow("seconds 60") << m + "FileSize=60" << int(V::FileSize) << QVariant("60") << true;
        // Seconds are kept as text: 1 to 60 stays, 61 and 0 give "10", and "30s" is kept whole.
        QTest::newRow("seconds 61") << m + "FileSize=61" << int(V::FileSize) << QVariant("10") << true;
        QTest::newRow("seconds 0") << m + "FileSize=0" << int(V::FileSize) << QVariant("10") << true;
        QTest::newRow("seconds with unit") << m + "FileSize=30s" << int(V::FileSize) << QVariant("30s") << true;
        // An empty stored list stays empty, unlike an absent key, which keeps the initial list.
        QTest::newRow("types empty on purpose") << m + "Monitor file types=" << int(V::FileTypes) << QVariant("") << true;
        // Placeholders are expanded on load, but an empty location is not replaced here.
        QTest::newRow("home placeholder") << d + "Default location=<HomeDrive>/Videos/" << int(V::DownloadLocation)
                                          << QVariant(home() + "Videos/") << true;
        QTest::newRow("app placeholder") << d + "Default location=<app>/Download/" << int(V::DownloadLocation)
                                         << QVariant(m_app + "Download/") << true;
        QTest::newRow("empty location stays empty") << d + "Default location=" << int(V::DownloadLocation) << QVariant("")
                                                    << true;
        // 300 characters are cut to the first 254.
        QTest::newRow("254 characters at most") << m + "Monitor file types=" + QByteArray(300, 'x') << int(V::FileTypes)
                                                << QVariant(QString(254, QLatin1Char('x'))) << true;
    }
    void load()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, option);
        QFETCH(QVariant, expected);
        QFETCH(bool, found);
        // A null array writes no file at all; the added CRLF ends the last line.
        if (!content.isNull())
            writeIni(content + "\r\n");
        V values(m_app);
        QCOMPARE(values.Load(QDate(2026, 12, 13)), found);
        const V::Option o = V::Option(option);
        // Reads through the accessor that matches the option's kind.
        QCOMPARE(V::KindOf(o) == V::Kind::Flag     ? QVariant(values.Flag(o))
                 : V::KindOf(o) == V::Kind::Number ? QVariant(values.Number(o))
                                                   : QVariant(values.Text(o)),
                 expected);
        // A file is never made by loading.
        QCOMPARE(QFile::exists(ini()), found);
    }

    void blankLocationDownloadsToTheDefaultFolder_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("folder");
        // An empty or blank-only location still downloads to the home Downloads folder, though
        // Text keeps what was stored.
        QTest::newRow("empty") << "" << home() + "Downloads/";
        QTest::newRow("blanks") << "   " << home() + "Downloads/";
        QTest::newRow("a folder") << "/srv/media/" << "/srv/media/";
    }
    void blankLocationDownloadsToTheDefaultFolder()
    {
        QFETCH(QString, location);
        QFETCH(QString, folder);
        writeIni("[Download]\r\nDefault location=" + location.toUtf8() + "\r\n");
        V values(m_app);
        QVERIFY(values.Load());
        QCOMPARE(values.DownloadFolder(), folder);
    }

    // Values go in through the setters, which keep them in range: 99 jobs become "20" and "0"
    // seconds become "10"; a folder under home is stored with the <HomeDrive> placeholder.
    void apply_data()
    {
        QTest::addColumn<int>("option");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected"); // as stored
        QTest::newRow("flag off") << int(V::EnableEngine) << QVariant(false) << "0";
        QTest::newRow("flag on") << int(V::StartOnStartup) << QVariant(true) << "1";
        QTest::newRow("20 jobs") << int(V::MaxJobs) << QVariant(20) << "20";
        QTest::newRow("jobs kept in range") << int(V::MaxJobs) << QVariant(99) << "20";
        QTest::newRow("overwrite") << int(V::FileExistedAction) << QVariant(1) << "1";
        QTest::newRow("seconds") << int(V::FileSize) << QVariant("45") << "45";
        QTest::newRow("seconds out of range") << int(V::FileSize) << QVariant("0") << "10";
        QTest::newRow("folder under home") << int(V::DownloadLocation) << QVariant(home() + "Videos/")
                                           << "<HomeDrive>/Videos/";
        // The program folder lies under the home folder: the home placeholder wins.
        QTest::newRow("folder in program folder") << int(V::DownloadLocation) << QVariant(m_app + "Download/")
                                                  << "<HomeDrive>/app/Download/";
        QTest::newRow("placeholder typed") << int(V::DownloadLocation) << QVariant("<HomeDrive>/x/") << "<HomeDrive>/x/";
        QTest::newRow("folder elsewhere") << int(V::DownloadLocation) << QVariant("/srv/media/") << "/srv/media/";
        QTest::newRow("types") << int(V::FileTypes) << QVariant(".mp4;.webm;") << ".mp4;.webm;";
    }
    void apply()
    {
        QFETCH(int, option);
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        // The comment before any section and the run-day keys are lines that Apply must leave
        // alone.
        writeIni("; mine\r\n[General]\r\nRunDay=12-13-2026\r\nRunDays=4\r\n");
        V values(m_app);
        QVERIFY(values.Load(QDate(2026, 12, 13)));
        const V::Option o = V::Option(option);
        if (V::KindOf(o) == V::Kind::Flag)
            values.SetFlag(o, value.toBool());
        else if (V::KindOf(o) == V::Kind::Number)
            values.SetNumber(o, value.toInt());
        else
            values.SetText(o, value.toString());
        // The spy starts after the setters, so it counts only what Apply emits: one Changed for
        // the whole write.
        QSignalSpy changed(&values, &V::Changed);
        QVERIFY(values.Apply());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(stored(o), expected);
        // Every option is written, and nothing else is touched.
        for (int i = 0; i < V::OptionCount; ++i)
            QVERIFY2(stored(V::Option(i)) != QLatin1String("<missing>"), qPrintable(V::KeyOf(V::Option(i))));
        // RunDays keeps the 4 from the file, so Apply does not count a run.
        QCOMPARE(platform::ProfileFile::Read(ini(), QStringLiteral("General"), QStringLiteral("RunDays"), QString()),
                 QStringLiteral("4"));

        // What was stored comes back the same, but for the line breaks that
        // a one-line value cannot hold.
        V again(m_app);
        // Text serves every kind here, so one loop compares all options of a fresh object that
        // loaded the written file.
        QVERIFY(again.Load(QDate(2026, 12, 13)));
        for (int i = 0; i < V::OptionCount; ++i)
            QCOMPARE(again.Text(V::Option(i)), values.Text(V::Option(i)).remove(QLatin1Char('\n')));
    }

    void appPlaceholderOutsideHome()
    {
        QTemporaryDir other;
        const QString app = other.path() + QLatin1Char('/');
        // The new folder holds no file; SetText expands <app> at once, and Apply creates the file
        // holding the <app> form.
        V values(app);
        values.SetText(V::DownloadLocation, QStringLiteral("<app>/Download/"));
        QCOMPARE(values.Text(V::DownloadLocation), app + QStringLiteral("Download/"));
        QVERIFY(values.Apply());
        QCOMPARE(platform::ProfileFile::Read(app + QStringLiteral("setting.ini"), QStringLiteral("Download"),
                                             QStringLiteral("Default location"), QString()),
                 QStringLiteral("<app>/Download/"));
    }

    void failedApplyNamesTheKey()
    {
        QTemporaryDir ro;
        QFile::setPermissions(ro.path(), QFile::ReadOwner | QFile::ExeOwner);
        const bool writable = QFileInfo(ro.path()).isWritable();
        if (!writable) {
            V values(ro.path());
            QSignalSpy changed(&values, &V::Changed);
            QString key;
            // On failure Apply returns, through the pointer, the key it could not write, here the
            // key of option 0, and emits no Changed.
            QVERIFY(!values.Apply(&key));
            QCOMPARE(key, V::KeyOf(V::Option(0)));
            QCOMPARE(changed.size(), 0);
        }
        // Permissions come back before QSKIP, which returns at once, so the temporary folder can
        // always be deleted.
        QFile::setPermissions(ro.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (writable)
            QSKIP("running with rights that ignore folder permissions");
    }

    void downloadImmediatelyIsRemembered()
    {
        writeIni("[Download]\r\nMax simultaneous jobs=2\r\n");
        V values(m_app);
        QVERIFY(values.Load());
        // This key is not among the loaded options: a file without it gives an empty string.
        QCOMPARE(values.DownloadImmediately(), QString());
        values.SetDownloadImmediately(false);
        // A fresh object that never loaded reads "0", so the setter wrote to the file at once
        // while leaving MaxJobs as it was.
        QCOMPARE(V(m_app).DownloadImmediately(), QStringLiteral("0"));
        QCOMPARE(stored(V::MaxJobs), QStringLiteral("2"));
    }
};

// QTEST_GUILESS_MAIN uses a QCoreApplication, enough for a test that creates no widgets.
QTEST_GUILESS_MAIN(TestOptionValues)
#include "tst_optionvalues.moc"
