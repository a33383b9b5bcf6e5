// Play on a file: the desktop's default program when its type has one, the
// Open With picker when it has none. The desktop's associations come from a
// private set of XDG folders, read by the real xdg-mime.
#include "platform/ShellOpen.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestShellOpen : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QStringList m_asked; // files the picker was asked about
    QString m_pickerAnswer;

    QString path(const QString &name) const { return m_tmp.filePath(name); }
    void write(const QString &name, const QByteArray &content, bool executable = false)
    {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        if (executable)
            f.setPermissions(f.permissions() | QFile::ExeOwner);
    }
    // A program that notes which file it was given.
    void writeRecorder(const QString &name, const QString &note)
    {
        write(name, "#!/bin/sh\nprintf '%s' \"$1\" > '" + path(note).toUtf8() + "'\n", true);
    }
    static QString readAll(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
            QSKIP("xdg-mime is not installed");
        // Only the private folders count; the shared type database stays
        // readable through a link so that file types are still recognised.
        QDir().mkpath(path(QStringLiteral("sys")));
        QVERIFY(QFile::link(QStringLiteral("/usr/share/mime"), path(QStringLiteral("sys/mime"))));
        QDir().mkpath(path(QStringLiteral("sysconfig")));
        qputenv("HOME", m_tmp.path().toUtf8());
        qputenv("XDG_DATA_HOME", path(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", path(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_DIRS", path(QStringLiteral("sys")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", path(QStringLiteral("sysconfig")).toUtf8());
        for (const char *desktop : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                    "GNOME_DESKTOP_SESSION_ID", "XDG_MENU_PREFIX"})
            qunsetenv(desktop);
        // xdg-open only launches programs when it sees a display; nothing
        // here draws on it.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("DISPLAY", ":0");

        writeRecorder(QStringLiteral("bin/viewer"), QStringLiteral("opened-by-viewer"));
        writeRecorder(QStringLiteral("bin/picked"), QStringLiteral("opened-by-picked"));
        write(QStringLiteral("data/applications/strimble-viewer.desktop"),
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + path(QStringLiteral("bin/viewer")).toUtf8()
                  + " %f\nMimeType=text/plain;\n");
        write(QStringLiteral("config/mimeapps.list"), "[Default Applications]\ntext/plain=strimble-viewer.desktop\n");

        platform::SetOpenWithPicker([this](const QString &file) {
            m_asked << file;
            return m_pickerAnswer;
        });
    }
    void cleanupTestCase() { platform::SetOpenWithPicker({}); }

    void play_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("defaultProgram");
        QTest::addColumn<QString>("openedBy");
        QTest::newRow("type with a default") << "note.txt" << QByteArray("hello\n") << "strimble-viewer.desktop"
                                             << "opened-by-viewer";
        QTest::newRow("type without a default") << "clip.flv" << QByteArray("FLV\x01\x05\0\0\0\x09", 9) << ""
                                                << "opened-by-picked";
        QTest::newRow("name with blanks and quotes") << "my 'odd' clip.flv" << QByteArray("FLV\x01\x05\0\0\0\x09", 9)
                                                     << "" << "opened-by-picked";
    }
    void play()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, defaultProgram);
        QFETCH(QString, openedBy);
        write(name, content);
        const QString file = path(name);
        QFile::remove(path(openedBy));
        m_asked.clear();
        m_pickerAnswer = path(QStringLiteral("bin/picked"));

        QCOMPARE(platform::DefaultProgramFor(file), defaultProgram);
        platform::OpenFile(file);
        QCOMPARE(m_asked, defaultProgram.isEmpty() ? QStringList{file} : QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(readAll(path(openedBy)), file, 20000);
    }
};

QTEST_MAIN(TestShellOpen)
#include "tst_shellopen.moc"
