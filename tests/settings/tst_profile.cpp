// The INI layer and the registry store against real files.
#include "platform/ProfileFile.h"
#include "platform/Registry.h"
#include "settings/cInifile.h"
#include "settings/modRegistery.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using platform::ProfileFile;

// Exercises ProfileFile reads and writes, the cInifile wrapper and the modRegistery calls on real
// files in one temporary folder, with the user config folder pointed inside it.
class TestProfile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Folders in the name are not created here; the path is returned for the call under test.
    QString file(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
        return path;
    }
    static QByteArray bytes(const QString &path)
    {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Points the user config folder into the temporary folder, where the registry store file
        // is written later.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    }

    void read_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // A comment, blanks around a key and a value, and a blank line, all with CRLF ends.
        const QByteArray crlf = "; comment\r\n[General]\r\nEnable video monitor engine=1\r\n"
                                "Close to system tray = 0 \r\n\r\n[Download]\r\nDefault location=<HomeDrive>/Downloads/\r\n";
        QTest::newRow("crlf key with blanks") << crlf << "General" << "Enable video monitor engine" << "1";
        QTest::newRow("blanks around key and value") << crlf << "General" << "Close to system tray" << "0";
        QTest::newRow("other section") << crlf << "Download" << "Default location" << "<HomeDrive>/Downloads/";
        // Section and key names match without regard to case.
        QTest::newRow("section and key in other case") << crlf << "general" << "ENABLE VIDEO MONITOR ENGINE" << "1";
        // A key is looked for only inside its own section, so the default comes back.
        QTest::newRow("key of another section is missing") << crlf << "Download" << "Close to system tray" << "DEF";
        QTest::newRow("missing section") << crlf << "Monitor" << "FileSize" << "DEF";
        QByteArray lf = crlf;
        lf.replace("\r\n", "\n");
        QTest::newRow("lf") << lf << "Download" << "Default location" << "<HomeDrive>/Downloads/";
        // Lines starting with ";" or "#" are comments, even when they hold "=".
        QTest::newRow("commented key is not a key")
            << QByteArray("[A]\n;x=1\n#y=2\n") << "A" << ";x" << "DEF";
        // Surrounding double quotes are stripped from a value.
        QTest::newRow("quoted value") << QByteArray("[A]\nx=\"a b\"\n") << "A" << "x" << "a b";
        // "[a]" matches "A" too, yet the first such section gives the value.
        QTest::newRow("first of two sections wins")
            << QByteArray("[A]\nx=1\n[B]\n[a]\nx=2\n") << "A" << "x" << "1";
        // Only the first "=" splits the key from the value.
        QTest::newRow("value with equals sign") << QByteArray("[A]\nx=a=b\n") << "A" << "x" << "a=b";
        QTest::newRow("utf-8 value") << QByteArray("[A]\nx=/home/j\xc3\xbcrgen/\n") << "A" << "x"
                                     << QString::fromUtf8("/home/j\xc3\xbcrgen/");
        // The last line counts even without a line end.
        QTest::newRow("no final line end") << QByteArray("[A]\nx=5") << "A" << "x" << "5";
    }
    void read()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const QString path = file(QStringLiteral("read.ini"), content);
        QCOMPARE(ProfileFile::Read(path, section, key, QStringLiteral("DEF")), expected);
    }

    void missingFileReadsDefault()
    {
        QCOMPARE(ProfileFile::Read(m_dir.filePath(QStringLiteral("none.ini")), QStringLiteral("A"),
                                   QStringLiteral("x"), QStringLiteral("d")),
                 QStringLiteral("d"));
    }

    void write_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        // The key is given in lower case, yet the stored spelling and the CRLF ends are kept.
        QTest::newRow("replace in place, keep comments and crlf")
            << QByteArray("; top\r\n[General]\r\nRunDays=3\r\nOther=x\r\n; tail\r\n") << "general" << "rundays" << "4"
            << QByteArray("; top\r\n[General]\r\nRunDays=4\r\nOther=x\r\n; tail\r\n");
        QTest::newRow("lf file stays lf")
            << QByteArray("[A]\nx=1\n") << "A" << "x" << "2" << QByteArray("[A]\nx=2\n");
        // A new key goes after the last key of its section, ahead of the blank line before the
        // next section.
        QTest::newRow("new key goes to the end of its section, before blanks")
            << QByteArray("[A]\nx=1\n\n[B]\ny=2\n") << "A" << "z" << "9"
            << QByteArray("[A]\nx=1\nz=9\n\n[B]\ny=2\n");
        // A new section is appended at the end with the file's own line ends.
        QTest::newRow("new section appended")
            << QByteArray("[A]\nx=1\n") << "Download" << "Max simultaneous jobs" << "20"
            << QByteArray("[A]\nx=1\n[Download]\nMax simultaneous jobs=20\n");
        // A missing final line end is added before the new section.
        QTest::newRow("file without final line end")
            << QByteArray("[A]\nx=1") << "B" << "y" << "2" << QByteArray("[A]\nx=1\n[B]\ny=2\n");
        QTest::newRow("line breaks in a value are dropped")
            << QByteArray("[M]\r\nt=1\r\n") << "M" << "t" << ".avi;.\r\nmpg;\r\n"
            << QByteArray("[M]\r\nt=.avi;.mpg;\r\n");
        // An empty file has no line end to copy, so CRLF is used, as for a new file.
        QTest::newRow("empty file")
            << QByteArray() << "A" << "x" << "1" << QByteArray("[A]\r\nx=1\r\n");
    }
    void write()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        const QString path = file(QStringLiteral("write.ini"), before);
        // Write returns true on success, and the whole file is then compared byte for byte.
        QVERIFY(ProfileFile::Write(path, section, key, value));
        QCOMPARE(bytes(path), after);
        // The write replaced the file whole: no leftovers beside it.
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("write.ini*")}, QDir::Files).size(), 1);
    }

    void writeCreatesFileWithCrLf()
    {
        const QString path = m_dir.filePath(QStringLiteral("created.ini"));
        QVERIFY(ProfileFile::Write(path, QStringLiteral("General"), QStringLiteral("RunDay"),
                                   QStringLiteral("12-13-2026")));
        QCOMPARE(bytes(path), QByteArray("[General]\r\nRunDay=12-13-2026\r\n"));
    }

    void writeIntoMissingFolderFailsAndLeavesNothing()
    {
        const QString path = m_dir.filePath(QStringLiteral("nofolder/x.ini"));
        QVERIFY(!ProfileFile::Write(path, QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("1")));
        // A failed write leaves no file behind.
        QVERIFY(!QFile::exists(path));
    }

    void iniFileCutsLongValuesAndDropsNul()
    {
        // Path, Section, Key and Default are set as fields before SetValue or Value is called.
        cInifile ini;
        ini.Path = m_dir.filePath(QStringLiteral("c.ini"));
        ini.Section = QStringLiteral("Download");
        ini.Key = QStringLiteral("Default location");
        QString longText = QString(300, QLatin1Char('a'));
        QVERIFY(ini.SetValue(longText));
        // 300 characters are stored as the first 254.
        QCOMPARE(ini.Value().size(), 254);

        QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar(0);
        ini.Key = QStringLiteral("x");
        // NUL characters are removed before writing.
        ini.SetValue(withNul);
        QCOMPARE(withNul, QStringLiteral("ab")); // the caller's text changes too
        QCOMPARE(ini.Value(), QStringLiteral("ab"));

        ini.Key = QStringLiteral("missing");
        ini.Default = QStringLiteral("dflt");
        // A key absent from the file reads as the Default field.
        QCOMPARE(ini.Value(), QStringLiteral("dflt"));
    }

    void registryStore()
    {
        const QString policy = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System");
        // Nothing there: missing, and a write does not create the key.
        QVERIFY(!modRegistery::GetKeyValue(modRegistery::HKEY_LOCAL_MACHINE, policy, QStringLiteral("EnableLUA")).isValid());
        // With no store file, Set still returns true but creates nothing, so Get keeps giving an
        // invalid QVariant.
        QVERIFY(modRegistery::SetKeyValue(modRegistery::HKEY_LOCAL_MACHINE, policy, QStringLiteral("EnableLUA"), QStringLiteral("1")));
        QVERIFY(!QFile::exists(platform::Registry::StoreFile()));

        // file() does not create folders, so the store's folder is made first.
        QDir().mkpath(QFileInfo(platform::Registry::StoreFile()).absolutePath());
        // The store keeps each registry path as a section name and its values as keys.
        file(QStringLiteral("config/strimble/registry.ini"), "[" + policy.toUtf8() + "]\nEnableLUA=1\nName=text\n");
        const QVariant lua = modRegistery::GetKeyValue(modRegistery::HKEY_LOCAL_MACHINE, policy, QStringLiteral("EnableLUA"));
        // A numeric value reads back as an Int, other text as a string.
        QCOMPARE(lua.typeId(), int(QMetaType::Int));
        QCOMPARE(lua.toInt(), 1);
        QCOMPARE(modRegistery::GetKeyValue(modRegistery::HKEY_LOCAL_MACHINE, policy, QStringLiteral("Name")).toString(),
                 QStringLiteral("text"));
        // Set into an existing store returns false, yet the new value reads back.
        QVERIFY(!modRegistery::SetKeyValue(modRegistery::HKEY_LOCAL_MACHINE, policy, QStringLiteral("EnableLUA"), QStringLiteral("0")));
        QCOMPARE(modRegistery::GetKeyValue(modRegistery::HKEY_LOCAL_MACHINE, policy, QStringLiteral("EnableLUA")).toInt(), 0);
    }

    void autostartEntry()
    {
        const QString run = platform::Registry::RunKeyPath();
        const QString exe = QStringLiteral("/opt/my apps/strimble");
        // A value under the run key writes an autostart desktop file whose Exec line quotes the
        // path, since the path holds a space; this Set also returns false.
        QVERIFY(!modRegistery::SetKeyValue(modRegistery::HKEY_LOCAL_MACHINE, run, QStringLiteral("strimble"), exe));
        const QString desktop = bytes(platform::Registry::AutostartFile());
        QVERIFY(desktop.contains(QStringLiteral("Exec=\"/opt/my apps/strimble\"")));
        // Get gives the path back without the quotes.
        QCOMPARE(modRegistery::GetKeyValue(modRegistery::HKEY_LOCAL_MACHINE, run, QStringLiteral("strimble")).toString(), exe);
        modRegistery::DeleteKeyValue(modRegistery::HKEY_LOCAL_MACHINE, run, QStringLiteral("strimble"));
        // Deleting the value removes the autostart file.
        QVERIFY(!QFile::exists(platform::Registry::AutostartFile()));
    }
};

// A QCoreApplication is enough, as no widgets are made.
QTEST_GUILESS_MAIN(TestProfile)
#include "tst_profile.moc"
