/*
 * Data-driven checks of path, file-name, URL, window-centring and disk-space helpers, one row per
 * rule. Each test function runs between init, which catches every message box into m_messages
 * instead of showing it, and cleanup, which restores the earlier handler and fails the test if any
 * function other than excludeBackSlash showed a message. Only '/' acts as a separator in these
 * cases; a backslash is an ordinary character throughout. MakeUniqueName and the disk-space checks
 * work on real files in temporary folders that are removed afterwards.
 */
#include "jobs/StringOperation.h"

#include "platform/MessageBox.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

namespace {

// One caught message; the buttons asked for are not recorded.
struct ShownMessage
{
    platform::MsgIcon icon;
    QString caption;
    QString text;
};

// U+FF1A, the full-width colon, is replaced with '_' by both cleaners.
const QString kFullWidthColon = QString(QChar(0xFF1A));

} // namespace

class TestUtilities : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void addBackSlash_data();
    void addBackSlash();
    void excludeBackSlash_data();
    void excludeBackSlash();
    void cleanFolderPath_data();
    void cleanFolderPath();
    void centerForm_data();
    void centerForm();
    void centerFormWithoutWindow();

    void cleanFileName_data();
    void cleanFileName();
    void fileNameFromUrl_data();
    void fileNameFromUrl();
    void getExtension_data();
    void getExtension();
    void getBaseName_data();
    void getBaseName();
    void fileNameFromPath_data();
    void fileNameFromPath();
    void siteNameFromUrl_data();
    void siteNameFromUrl();
    void makeUniqueName_data();
    void makeUniqueName();
    void freeDiskSpace_data();
    void freeDiskSpace();
    void freeDiskSpaceOfRealFolder_data();
    void freeDiskSpaceOfRealFolder();

private:
    QList<ShownMessage> m_messages;
    // The handler in place before init, put back in cleanup so handlers do not pile up across
    // tests.
    platform::MessageHandler m_previousHandler;
};

void TestUtilities::init()
{
    m_messages.clear();
    // SetMessageHandler returns the handler it replaces, which cleanup restores.
    m_previousHandler = platform::SetMessageHandler(
        [this](platform::MsgIcon icon, const QString &caption, const QString &text,
               platform::MsgButtons) {
            m_messages.append({icon, caption, text});
            // Answering Ok lets the caller go on as if the user had pressed it.
            return platform::MsgResult::Ok;
        });
}

void TestUtilities::cleanup()
{
    // The handler is restored before the check, because a failing QVERIFY2 returns at once.
    platform::SetMessageHandler(m_previousHandler);
    // Only ExcludeBackSlash may ever show a message.
    if (QString::fromLatin1(QTest::currentTestFunction()) != QLatin1String("excludeBackSlash"))
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.value(0).caption));
}

void TestUtilities::addBackSlash_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Empty input yields a lone '/'.
    QTest::newRow("empty") << "" << "/";
    QTest::newRow("folder") << "/home/u/Videos" << "/home/u/Videos/";
    QTest::newRow("already ends in separator") << "/home/u/" << "/home/u/";
    QTest::newRow("root") << "/" << "/";
    // A backslash is no separator, so '/' is still appended after it.
    QTest::newRow("backslash is no separator") << "a\\" << "a\\/";
}

void TestUtilities::addBackSlash()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(AddBackSlash(text), expected);
}

void TestUtilities::excludeBackSlash_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("complains");

    QTest::newRow("trailing separator") << "/home/u/" << "/home/u" << false;
    QTest::newRow("no trailing separator") << "/home/u" << "/home/u" << false;
    // Only one trailing '/' is removed, so 'a//' keeps one.
    QTest::newRow("only one separator removed") << "a//" << "a/" << false;
    // The root becomes empty without a message; only empty input counts as an error.
    QTest::newRow("root becomes empty") << "/" << "" << false;
    QTest::newRow("trailing backslash stays") << "a\\" << "a\\" << false;
    QTest::newRow("empty is an error") << "" << "" << true;
}

void TestUtilities::excludeBackSlash()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(bool, complains);

    const QString result = ExcludeBackSlash(text);
    QCOMPARE(result, expected);
    // Exactly one message for the error row and none for any other row.
    QCOMPARE(m_messages.size(), complains ? 1 : 0);
    if (complains) {
        QCOMPARE(m_messages.first().icon, platform::MsgIcon::Error);
        QCOMPARE(m_messages.first().caption, QStringLiteral("Error in ExcludeBackSlash"));
        QVERIFY(!m_messages.first().text.isEmpty());
    }
}

void TestUtilities::cleanFolderPath_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << "" << "/";
    QTest::newRow("clean folder gains separator") << "/home/u/Videos" << "/home/u/Videos/";
    QTest::newRow("clean folder with separator") << "/home/u/Videos/" << "/home/u/Videos/";
    // Each forbidden character becomes '_'; '/' is kept, since it separates folders here.
    QTest::newRow("every forbidden character")
        << "/a" + kFullWidthColon + "b\\c*d?e<f>g|h" << "/a_b_c_d_e_f_g_h/";
    // A plain colon stays in folder paths, unlike in file names.
    QTest::newRow("ordinary colon stays") << "/mnt/c:/x" << "/mnt/c:/x/";
    // The backslash is replaced first and '/' is then appended, giving '/a_/'.
    QTest::newRow("trailing backslash replaced, then separator added") << "/a\\" << "/a_/";
    QTest::newRow("double quote stays") << "/say \"hi\"" << "/say \"hi\"/";
}

void TestUtilities::cleanFolderPath()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(CleanFolderPath(text), expected);
}

void TestUtilities::centerForm_data()
{
    QTest::addColumn<QSize>("size");

    QTest::newRow("small window") << QSize(200, 100);
    QTest::newRow("odd sizes") << QSize(301, 157);
    // Even a window larger than the screen must end up centred, so it may reach past every screen
    // edge.
    QTest::newRow("larger than the screen") << QSize(5000, 4000);
}

void TestUtilities::centerForm()
{
    QFETCH(QSize, size);

    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const QRect area = screen->geometry();

    QWidget form;
    form.setMinimumSize(size);
    form.resize(size);
    // The window starts 7,3 away from the screen's corner, so a CenterForm that did nothing would
    // fail.
    form.move(area.topLeft() + QPoint(7, 3));
    CenterForm(&form);

    const QRect frame = form.frameGeometry();
    const QPoint offset = frame.center() - area.center();
    // A tolerance of one pixel allows for rounding when an odd size is halved, as with 301x157.
    QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
             qPrintable(QStringLiteral("window centre is off by %1,%2")
                            .arg(offset.x())
                            .arg(offset.y())));
}

void TestUtilities::centerFormWithoutWindow()
{
    // Passes if a null window simply returns without a crash.
    CenterForm(nullptr);
}

void TestUtilities::cleanFileName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("every forbidden character")
        << "a" + kFullWidthColon + "b:c/d*e?f<g>h|i" << "a_b_c_d_e_f_g_h_i";
    QTest::newRow("backslash and double quote stay") << "a\\b\"c\".flv" << "a\\b\"c\".flv";
    // Each character is replaced on its own, and runs are not merged: four characters give four
    // underscores.
    QTest::newRow("runs are replaced one by one") << "::??" << "____";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("other characters untouched")
        << QString::fromUtf8("Ciné 日本 (1) [x] #2.mp4") << QString::fromUtf8("Ciné 日本 (1) [x] #2.mp4");
    // Each class of control character goes, wherever it stands.
    QTest::newRow("C0: newline, return, bell, tab, NUL")
        << QString::fromUtf8("\na\rb\ac\td") + QChar(0) + "e.mp4" << "abcde.mp4";
    // ESC and DEL are removed, but the text between them, '[31m', stays.
    QTest::newRow("C0: escape, DEL") << "\x1b[31mred\x7f.mp4" << "[31mred.mp4";
    // The C1 range from 0x80 to 0x9F is removed, its two ends included.
    QTest::newRow("C1: NEL, CSI, 0x80, 0x9f")
        << QString(QChar(0x85)) + "a" + QChar(0x9B) + "b" + QChar(0x80) + QChar(0x9F) + ".mp4" << "ab.mp4";
    // Twelve directional marks, each a row of its own named by its hex code.
    for (const char16_t bidi : {0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x061C})
        QTest::newRow(qPrintable(QStringLiteral("bidi U+%1").arg(int(bidi), 4, 16, QLatin1Char('0'))))
            << "clip" + QString(QChar(bidi)) + "4pm.exe" << "clip4pm.exe";
    QTest::newRow("controls and separators together")
        << QString::fromUtf8("../a\n/b\u202e:c.mp4") << ".._a_b_c.mp4";
    // Input made only of control characters becomes empty.
    QTest::newRow("nothing but controls") << QString::fromUtf8("\u202e\n\u2066") << "";
    QTest::newRow("letters of the same blocks stay")
        << QString::fromUtf8("a\u00a0b\u00e9\u2010\u2070\u061b.mp4") << QString::fromUtf8("a\u00a0b\u00e9\u2010\u2070\u061b.mp4");
}

void TestUtilities::cleanFileName()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(CleanFileName(text), expected);
}

void TestUtilities::fileNameFromUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    // Forbidden characters in the name are replaced, and the case of the name and extension is
    // kept.
    QTest::newRow("name is cleaned, case kept") << "http://h.com/v/my:clip.FLV" << "my_clip.FLV";
    QTest::newRow("iflv ending") << "http://h.com/video.iflv" << "video.iflv";
    QTest::newRow("query only") << "http://h.com/get?id=1" << "";
    // 'a.flv?start=0' does not end in a known type, so the result is empty.
    QTest::newRow("query after the file name") << "http://h.com/a.flv?start=0" << "";
    // Here the last segment 'a?b.flv' does end in .flv, and its '?' becomes '_'.
    QTest::newRow("query chars inside the name") << "http://h.com/a?b.flv" << "a_b.flv";
    QTest::newRow("f4v") << "http://h.com/a.f4v" << "a.f4v";
    QTest::newRow("mp4") << "http://h.com/a.mp4" << "a.mp4";
    QTest::newRow("mp3 upper case") << "http://h.com/A.MP3" << "A.MP3";
    QTest::newRow("wmv") << "http://h.com/a.wmv" << "a.wmv";
    QTest::newRow("wma") << "http://h.com/a.wma" << "a.wma";
    QTest::newRow("avi") << "http://h.com/a.avi" << "a.avi";
    QTest::newRow("rm") << "http://h.com/a.rm" << "a.rm";
    QTest::newRow("rmvb mixed case") << "http://h.com/a.RmVb" << "a.RmVb";
    // 'frm' ends in 'rm', but only a whole '.rm' extension counts.
    QTest::newRow("rm only as a whole extension") << "http://h.com/a.frm" << "";
    QTest::newRow("unknown type") << "http://h.com/a.flac" << "";
    QTest::newRow("type as a prefix only") << "http://h.com/a.mp4v" << "";
    QTest::newRow("ends in a separator") << "http://h.com/dir/" << "";
    // Without any '/', the whole text is taken as the name.
    QTest::newRow("no separator at all") << "clip.mp4" << "clip.mp4";
    QTest::newRow("empty") << "" << "";
}

void TestUtilities::fileNameFromUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(FileNameFromUrl(url), expected);
}

void TestUtilities::getExtension_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("after the last dot, lower case") << "Movie.Part1.MP4" << "mp4";
    // Without a dot the whole text is returned, in lower case.
    QTest::newRow("no dot gives the whole text") << "README" << "readme";
    QTest::newRow("trailing dot") << "name." << "";
    QTest::newRow("leading dot") << ".Hidden" << "hidden";
    // The search does not stop at '/', so '/a.b/c' gives 'b/c'.
    QTest::newRow("path with dotted folder") << "/a.b/c" << "b/c";
    QTest::newRow("empty") << "" << "";
}

void TestUtilities::getExtension()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(GetExtension(text), expected);
}

void TestUtilities::getBaseName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("before the first dot") << "Movie.Part1.mp4" << "Movie";
    // Unlike GetExtension, a text with no dot gives an empty result.
    QTest::newRow("no dot gives empty") << "README" << "";
    QTest::newRow("leading dot gives empty") << ".bashrc" << "";
    QTest::newRow("case kept") << "CLIP.flv" << "CLIP";
    QTest::newRow("empty") << "" << "";
}

void TestUtilities::getBaseName()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(GetBaseName(text), expected);
}

void TestUtilities::fileNameFromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("after the last separator") << "/a/b.flv" << "b.flv";
    QTest::newRow("bare name") << "b.flv" << "b.flv";
    QTest::newRow("ends in a separator") << "/a/b/" << "";
    // Backslashes are not separators, so the whole text is the name.
    QTest::newRow("backslashes are part of the name") << "C:\\a\\b.flv" << "C:\\a\\b.flv";
    QTest::newRow("empty") << "" << "";
}

void TestUtilities::fileNameFromPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(FileNameFromPath(path), expected);
}

void TestUtilities::siteNameFromUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    // The host must have at least three labels; the label before the last is returned, so five
    // labels give 'd'.
    QTest::newRow("three labels") << "http://www.example.com/v/1.flv" << "example";
    QTest::newRow("two labels") << "http://example.com/v" << "";
    QTest::newRow("one label") << "http://localhost/v" << "";
    QTest::newRow("five labels") << "http://a.b.c.d.e/v" << "d";
    // The port is attached to the last label and does not change the result.
    QTest::newRow("port without dot") << "http://www.site.com:8080/v" << "site";
    // A '/' must follow the host, and '//' must come before it.
    QTest::newRow("no separator after the host") << "http://www.site.com" << "";
    QTest::newRow("no double slash") << "www.site.com/v" << "";
    QTest::newRow("host starting with its only dot") << "http://.com/v" << "";
    // An empty label between two dots gives an empty result.
    QTest::newRow("empty label between dots") << "http://a..com/v" << "";
    QTest::newRow("dots in the path do not count") << "http://host/a.b.c/v" << "";
    QTest::newRow("empty host") << "http:///v" << "";
    QTest::newRow("empty") << "" << "";
}

void TestUtilities::siteNameFromUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(SiteNameFromUrl(url), expected);
}

void TestUtilities::makeUniqueName_data()
{
    // Entries: "f:name" an ordinary file, "r:name" a read-only file,
    // "d:name" a folder.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("trailingSeparator");
    QTest::addColumn<QString>("expected");

    // Counters start at 1, the first unused one is taken, and the result leaves out the extension.
    QTest::newRow("first free counter")
        << QStringList{"f:clip.flv", "f:clip(1).flv", "f:clip(2).flv"} << "clip" << "flv"
        << false << "clip(3)";
    QTest::newRow("folder given with separator")
        << QStringList{"f:clip.flv", "f:clip(1).flv", "f:clip(2).flv"} << "clip" << "flv"
        << true << "clip(3)";
    QTest::newRow("only the plain name exists")
        << QStringList{"f:clip.flv"} << "clip" << "flv" << false << "clip(1)";
    // A gap is filled: (1) is free although (2) exists and the plain name does not.
    QTest::newRow("gap is filled")
        << QStringList{"f:clip(2).flv"} << "clip" << "flv" << false << "clip(1)";
    // Counters past nine are read as whole numbers, so (10) is taken and 11 comes next.
    QTest::newRow("counter past nine")
        << QStringList{"f:c(1).mp4", "f:c(2).mp4", "f:c(3).mp4", "f:c(4).mp4", "f:c(5).mp4",
                       "f:c(6).mp4", "f:c(7).mp4", "f:c(8).mp4", "f:c(9).mp4", "f:c(10).mp4"}
        << "c" << "mp4" << false << "c(11)";
    QTest::newRow("read-only file counts")
        << QStringList{"r:clip(1).flv"} << "clip" << "flv" << false << "clip(2)";
    // A folder or hidden file with a matching name is not counted, and neither is another
    // extension or another case of the name.
    QTest::newRow("folder does not count")
        << QStringList{"d:clip(1).flv"} << "clip" << "flv" << false << "clip(1)";
    QTest::newRow("hidden file does not count")
        << QStringList{"f:.v(1).flv"} << ".v" << "flv" << false << ".v(1)";
    QTest::newRow("other extension does not count")
        << QStringList{"f:clip(1).mp4"} << "clip" << "flv" << false << "clip(1)";
    QTest::newRow("names compare case-sensitively")
        << QStringList{"f:Clip(1).flv"} << "clip" << "flv" << false << "clip(1)";
    QTest::newRow("name with blanks and brackets")
        << QStringList{"f:my clip [hd](1).flv"} << "my clip [hd]" << "flv" << false
        << "my clip [hd](2)";
}

void TestUtilities::makeUniqueName()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, name);
    QFETCH(QString, ext);
    QFETCH(bool, trailingSeparator);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &entry : entries) {
        // The first two characters are the kind prefix, and the rest is the name inside the
        // folder.
        const QString path = dir.filePath(entry.mid(2));
        if (entry.startsWith(QLatin1String("d:"))) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        file.write("x");
        file.close();
        // Read-only is set only after the write, since the file has to be opened for writing
        // first.
        if (entry.startsWith(QLatin1String("r:")))
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }

    // Both folder forms must give the same result, so the function joins folder and name correctly
    // either way.
    const QString folder = dir.path() + (trailingSeparator ? QStringLiteral("/") : QString());
    QCOMPARE(MakeUniqueName(folder, name, ext), expected);
}

void TestUtilities::freeDiskSpace_data()
{
    QTest::addColumn<QString>("path");

    // A path starting with '//', a relative path and an empty path all yield 0.0.
    QTest::newRow("network path") << "//server/share/videos";
    QTest::newRow("relative path") << "videos/clip.flv";
    QTest::newRow("empty") << "";
}

void TestUtilities::freeDiskSpace()
{
    QFETCH(QString, path);
    QCOMPARE(GetFreeDiskSpaceGB(path), 0.0);
}

void TestUtilities::freeDiskSpaceOfRealFolder_data()
{
    QTest::addColumn<QString>("below");

    QTest::newRow("existing folder") << "";
    // The path need not exist: missing folders or a file name below the temporary folder still
    // give that volume's free space.
    QTest::newRow("missing folders below it") << "/not/yet/made";
    QTest::newRow("file name in it") << "/clip.flv";
}

void TestUtilities::freeDiskSpaceOfRealFolder()
{
    QFETCH(QString, below);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const double gb = GetFreeDiskSpaceGB(dir.path() + below);
    // Bytes are turned into GB by dividing by 1024 cubed, the unit GetFreeDiskSpaceGB is checked
    // against.
    const double reference =
        QStorageInfo(dir.path()).bytesAvailable() / (1024.0 * 1024.0 * 1024.0);
    QVERIFY(reference > 0.0);
    // Other programs write to the same disk meanwhile; the unit is what matters.
    QVERIFY2(qAbs(gb - reference) < 0.5,
             qPrintable(QStringLiteral("%1 GB, expected about %2 GB").arg(gb).arg(reference)));
}

// A full application object is created, which centreForm needs for QGuiApplication::primaryScreen.
QTEST_MAIN(TestUtilities)
#include "tst_utilities.moc"
