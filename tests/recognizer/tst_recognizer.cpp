// The recognizer's decisions: which hooked texts become size queries, which
// sizes open a download window, and what name a page's title gives a stream.
#include "common/RecognizerHarness.h"
#include "common/HttpServer.h"
#include "detection/MediaRecognizer.h"
#include "download/DownloaderIII.h"
#include "platform/MessageBox.h"
#include "settings/frmOptions.h"
#include "jobs/AppContext.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kDefaultTypes = QStringLiteral(".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;"
                                             ".mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;.wav;");

// Builds a bare request text; `extra` must carry its own line end, and the last CRLF closes the
// header block, so request("/v/a", "h") gives "GET /v/a HTTP/1.1\r\nHost: h\r\n\r\n".
QString request(const QString &path, const QString &host, const QString &extra = QString())
{
    return QStringLiteral("GET ") + path + QStringLiteral(" HTTP/1.1\r\nHost: ") + host
           + QStringLiteral("\r\n") + extra + QStringLiteral("\r\n");
}

// The line the extension's host adds for the tab's title.
QString titled(const QString &text, const QString &title)
{
    // Drops the closing CRLF of the header block, appends the ":title: " line and closes the block
    // again, so the title sits among the headers; the text must end in "\r\n\r\n" or its last two
    // characters are lost.
    return text.left(text.size() - 2) + QStringLiteral(":title: ") + title + QStringLiteral("\r\n\r\n");
}

// Thirty seconds in three segments: long enough for the advertising filter.
const QByteArray kPlaylist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\ns0.ts\n#EXTINF:10,\ns1.ts\n"
                             "#EXTINF:10,\ns2.ts\n#EXT-X-ENDLIST\n";

} // namespace

// Drives a MediaRecognizer through a RecognizerRig whose clock reads m_tick, so each test can step
// the recognizer's time by hand.
class TestRecognizer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // The fake clock, counted in the milliseconds the five-second rule of duplicateSizes implies;
    // it is shared by every test in the class and only moves forward, so no test may rely on its
    // value on entry.
    uint32_t m_tick = 100000;

    // Each call builds a fresh rig in the temporary folder; the clock lambda reads m_tick at every
    // call rather than copying it, so a later bump is seen by a rig already made.
    std::unique_ptr<testing::RecognizerRig> make(const QString &types = kDefaultTypes)
    {
        return std::make_unique<testing::RecognizerRig>(m_tmp.path(), types, [this] { return m_tick; });
    }

    // The URLs whose size was asked for, in order.
    static QStringList queries(const MediaRecognizer &r) { return testing::SizeQueries(r); }

private slots:
    // HOME goes to the temporary folder so no real settings are read or written, and every message
    // box is answered Ok so none can block a run.
    void initTestCase()
    {
        qputenv("HOME", m_tmp.path().toUtf8());
        platform::SetMessageHandler([](auto, auto, auto, auto) { return platform::MsgResult::Ok; });
    }

    // Each row gives one hooked text, the type list the recognizer is set with, and the URLs it
    // must ask the size of, in order; an empty list means the text is dropped.
    void textStage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("types");
        QTest::addColumn<QStringList>("queried");

        const QString dm = QStringLiteral("www.dailymotion.com");
        QTest::newRow("request for a flv")
            << request("/v/clip.flv", dm) << kDefaultTypes << QStringList{"http://www.dailymotion.com/v/clip.flv"};
        QTest::newRow("site word missing") << request("/v/clip.flv", "www.example.com") << kDefaultTypes << QStringList{};
        // The site word is matched case-sensitively, so a host in capitals makes no query.
        QTest::newRow("site word in capitals") << request("/v/clip.flv", "www.DailyMotion.com") << kDefaultTypes << QStringList{};
        // The site word may sit anywhere in the request, here only in the path of a bare address
        // and port.
        QTest::newRow("site word only in the path")
            << request("/dailymotion/clip.mp4", "127.0.0.1:8080") << kDefaultTypes
            << QStringList{"http://127.0.0.1:8080/dailymotion/clip.mp4"};
        // A capitalised "Error" anywhere in the text drops it, while the lower-case form in the
        // next row does not.
        QTest::newRow("Error anywhere") << request("/v/clip.flv", dm, "X-Note: Error\r\n") << kDefaultTypes << QStringList{};
        QTest::newRow("error in lower case is fine")
            << request("/v/clip.flv", dm, "X-Note: error\r\n") << kDefaultTypes << QStringList{"http://www.dailymotion.com/v/clip.flv"};
        QTest::newRow("scanscout") << request("/scanscout/clip.flv", dm) << kDefaultTypes << QStringList{};
        QTest::newRow("script path dropped") << request("/v/player.js", dm) << kDefaultTypes << QStringList{};
        QTest::newRow("page path dropped") << request("/v/clip.flv.html", dm) << kDefaultTypes << QStringList{};
        QTest::newRow("no media type") << request("/v/page", dm) << kDefaultTypes << QStringList{};
        QTest::newRow("videoplayback")
            << request("/videoplayback?id=1", dm) << kDefaultTypes << QStringList{"http://www.dailymotion.com/videoplayback?id=1"};
        QTest::newRow("get_video needs youtube") << request("/get_video?id=1", dm) << kDefaultTypes << QStringList{};
        QTest::newRow("get_video with youtube")
            << request("/get_video?id=1&youtube", dm) << kDefaultTypes << QStringList{"http://www.dailymotion.com/get_video?id=1&youtube"};
        QTest::newRow("getflv") << request("/getflv/9", dm) << kDefaultTypes << QStringList{"http://www.dailymotion.com/getflv/9"};
        QTest::newRow("redirect target")
            << QStringLiteral("HTTP/1.1 302 Found\r\nServer: dailymotion\r\nLocation: http://cdn.x.net/x/video.mp4?auth=1\r\n\r\n")
            << kDefaultTypes << QStringList{"http://cdn.x.net/x/video.mp4?auth=1"};
        // The Host line has no CRLF and the Location line ends in a lone CR; the text is still
        // taken as a redirect, and the Location value stops at that CR.
        QTest::newRow("host without line end is a redirect")
            << QStringLiteral("GET /v/a HTTP/1.1\r\nLocation: http://dailymotion.com/v.flv\rHost: dailymotion.com")
            << kDefaultTypes << QStringList{"http://dailymotion.com/v.flv"};
        // A Location line inside a request wins over the request's own path, which here has no
        // media type at all.
        QTest::newRow("request then redirect in one text")
            << request("/v/page", dm, "Location: http://c.dailymotion.com/a.flv\r\n") << kDefaultTypes
            << QStringList{"http://c.dailymotion.com/a.flv"};
        // Each type must end in a semicolon: ".flv" closes the list without one and is never used.
        QTest::newRow("last type without semicolon never matches")
            << request("/v/clip.flv", dm) << ".mp4;.flv" << QStringList{};
        // Of ".f;.FL;  ;.fl;" only ".fl" is used; the two-character piece, the capital piece and
        // the blank one are skipped.
        QTest::newRow("short and capital pieces ignored")
            << request("/v/clip.fl", dm) << ".f;.FL;  ;.fl;" << QStringList{"http://www.dailymotion.com/v/clip.fl"};
        // Types are compared as written: ".FLV" does not match the lower-case ".flv" of the path.
        QTest::newRow("capital piece never matches") << request("/v/clip.flv", dm) << ".FLV;" << QStringList{};
        // Two requests in one text: the first, with no media type, decides, and the second is
        // never looked at.
        QTest::newRow("only the first GET counts")
            << request("/v/page", dm) + request("/v/clip.flv", dm) << kDefaultTypes << QStringList{};
        // The page's title names a stream and nothing else.
        QTest::newRow("site word only in the title")
            << titled(request("/v/clip.flv", "www.example.com"), "dailymotion") << kDefaultTypes << QStringList{};
        // The title line is not searched for "Error", just as the row above shows it is not
        // searched for the site word.
        QTest::newRow("Error only in the title")
            << titled(request("/v/clip.flv", dm), "Error 404: a film") << kDefaultTypes
            << QStringList{"http://www.dailymotion.com/v/clip.flv"};
        // A title changes nothing in the URL that is queried.
        QTest::newRow("a title keeps a file its own name")
            << titled(request("/v/clip.flv", dm), "Holiday") << kDefaultTypes << QStringList{"http://www.dailymotion.com/v/clip.flv"};
    }
    // Feeds one text to OnHookPacket and compares the queried URLs, in order, with the row.
    void textStage()
    {
        QFETCH(QString, text);
        QFETCH(QString, types);
        QFETCH(QStringList, queried);
        auto f = make(types);
        f->r->OnHookPacket(text);
        QCOMPARE(queries(*f->r), queried);
    }

    // nSizeQuery is followed through repeats, open windows and its wrap over five downloaders.
    void repeatsAndOpenWindows()
    {
        auto f = make();
        const QString text = request("/v/clip.flv", "dailymotion.com");
        f->r->OnHookPacket(text);
        f->r->OnHookPacket(text);
        // The second identical text is dropped as a repeat of the last URL seen.
        QCOMPARE(f->r->nSizeQuery, 1);
        f->r->OnHookPacket(request("/v/other.flv", "dailymotion.com"));
        // Once its first size query is over, the same URL may be asked again.
        f->r->DownloaderIII1[0]->CancelAllDownload();
        // other.flv came in between and downloader 0 has given up clip.flv, so the count moves
        // from 2 to 3.
        f->r->OnHookPacket(text);
        QCOMPARE(f->r->nSizeQuery, 3);

        // While a window for the URL is open, no further query.
        f->ctx.PopURLS.insert(QStringLiteral("1Key"), QStringLiteral("http://dailymotion.com/v/third.flv"));
        // PopURLS holds third.flv's URL under a window key, so this text adds no query and the
        // count stays 3.
        f->r->OnHookPacket(request("/v/third.flv", "dailymotion.com"));
        QCOMPARE(f->r->nSizeQuery, 3);

        // Five downloaders in turn.
        for (int i = 0; i < 3; ++i)
            f->r->OnHookPacket(request(QStringLiteral("/v/n%1.flv").arg(i), "dailymotion.com"));
        // The three texts move the count to 4, 5 and then back to 1, as it wraps after the fifth
        // downloader.
        QCOMPARE(f->r->nSizeQuery, 1);
    }

    // A job already downloading the same URL does not stop a second query for it.
    void repeatOfAUrlBeingFetchedIsAskedAgain()
    {
        // The capture passes only the user's own traffic, never the
        // program's: a browser that asks again for a URL the program is
        // fetching is a genuine request.
        testing::HttpServer server;
        auto f = make();
        JobListModel jobs;
        f->ctx.Jobs = &jobs;
        // The site word and the ".flv" type appear only in the query string, and that is enough
        // for a query, as the count of 1 shows.
        const QString path = QStringLiteral("/b?silent=1&x=dailymotion.flv");
        const QString text = request(path, QStringLiteral("127.0.0.1:%1").arg(server.port()));
        // The job carries the very URL the text names, in Downloading state, so the list sees it
        // as being fetched.
        jobs.AddJob(QStringLiteral("1Key"), QStringLiteral("a.flv"));
        jobs.SetField(QStringLiteral("1Key"), URL, server.url(path));
        jobs.SetField(QStringLiteral("1Key"), Status, JobStatus::Downloading(40));
        f->r->OnHookPacket(text);
        QCOMPARE(f->r->nSizeQuery, 1);
        // Without clearing the last URL, the identical second text would be dropped as a repeat
        // and the count would stay 1.
        f->r->strLastURL.clear();
        f->r->OnHookPacket(text);
        QCOMPARE(f->r->nSizeQuery, 2);
    }

    // With the monitor off, a text is not even remembered: once it is on again, the same text is
    // queried.
    void switchedOff()
    {
        auto f = make();
        f->ctx.bEnableVideoMonitor = false;
        f->r->OnHookPacket(request("/v/clip.flv", "dailymotion.com"));
        QCOMPARE(f->r->nSizeQuery, 0);
        f->ctx.bEnableVideoMonitor = true;
        f->r->OnHookPacket(request("/v/clip.flv", "dailymotion.com"));
        QCOMPARE(f->r->nSizeQuery, 1);
    }

    // Each row sets the advertising filter and the seconds field, then judges one size for one URL
    // and says whether a download window opens.
    void sizeStage_data()
    {
        QTest::addColumn<bool>("adFilter");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<QString>("url");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("opens");
        QTest::newRow("video at threshold") << true << "10" << "http://a/v.flv" << qint64(597330) << false;
        // The edge is strict: 597330 bytes at ten seconds stays shut, one byte more opens.
        QTest::newRow("video one byte more") << true << "10" << "http://a/v.flv" << qint64(597331) << true;
        QTest::newRow("mp3 audio") << true << "10" << "http://a/song.mp3" << qint64(71681) << true;
        // The audio ending counts only at the very end of the URL; with "?x=1" after it the URL is
        // judged as video, and 71681 bytes falls below the video edge.
        QTest::newRow("mp3 with query judged as video") << true << "10" << "http://a/song.mp3?x=1" << qint64(71681) << false;
        QTest::newRow("wma audio at threshold") << true << "10" << "http://a/s.wma" << qint64(71680) << false;
        // With the filter off the edge is 204800 bytes, again strict, whatever the seconds field
        // holds.
        QTest::newRow("filter off at threshold") << false << "10" << "http://a/v.flv" << qint64(204800) << false;
        QTest::newRow("filter off one more") << false << "10" << "http://a/v.flv" << qint64(204801) << true;
        QTest::newRow("one second") << true << "1" << "http://a/v.flv" << qint64(59734) << true;
    }
    // The options are set through the dialog's own widgets, with the seconds typed in as text,
    // before JudgeFileSize is called directly; the spy counts OpenDownloadWindow.
    void sizeStage()
    {
        QFETCH(bool, adFilter);
        QFETCH(QString, seconds);
        QFETCH(QString, url);
        QFETCH(qint64, size);
        QFETCH(bool, opens);
        auto f = make();
        f->options.Check_adfilter->setChecked(adFilter);
        f->options.txtFileSize->setText(seconds);
        QSignalSpy open(f->r.get(), &MediaRecognizer::OpenDownloadWindow);
        f->r->JudgeFileSize(size, url);
        QCOMPARE(open.size(), opens ? 1 : 0);
    }

    // Equal sizes seen close together are taken as one file offered twice.
    void duplicateSizes()
    {
        auto f = make();
        QSignalSpy open(f->r.get(), &MediaRecognizer::OpenDownloadWindow);
        const qint64 size = 5000000;
        f->r->JudgeFileSize(size, QStringLiteral("http://a/1.flv"));
        m_tick += 4999;
        // At t+4999 the same size is dropped, and the slot's time moves to that look.
        f->r->JudgeFileSize(size, QStringLiteral("http://a/2.flv"));
        QCOMPARE(open.size(), 1);
        // Five seconds after the last look at that slot it counts again.
        m_tick += 5000;
        // At t+9999, 5000 after the dropped look, the size counts again and opens a second window.
        f->r->JudgeFileSize(size, QStringLiteral("http://a/3.flv"));
        QCOMPARE(open.size(), 2);
        // The signal carries the URL first and the size second.
        QCOMPARE(open.last().at(0).toString(), QStringLiteral("http://a/3.flv"));
        QCOMPARE(open.last().at(1).toLongLong(), size);
    }

    // The server's name for a file, in both forms, comes out as a bare name
    // a folder can hold, with no control or bidi character left.
    void dispositionName_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("name");
        QTest::newRow("quoted") << "attachment; filename=\"talk.mp4\"" << "talk.mp4";
        QTest::newRow("token") << "inline; filename=talk.mp4; size=3" << "talk.mp4";
        // The extended filename* form wins over the plain one and is percent-decoded as UTF-8.
        QTest::newRow("extended form wins") << "attachment; filename=\"a.mp4\"; filename*=UTF-8''b%C3%A9.mp4"
                                             << QString::fromUtf8("bé.mp4");
        // With no filename parameter the name is empty.
        QTest::newRow("none") << "inline" << "";
        QTest::newRow("newline, return, bell") << "attachment; filename*=UTF-8''a%0Ab%0Dc%07d.mp4" << "abcd.mp4";
        QTest::newRow("NUL and DEL") << "attachment; filename*=UTF-8''a%00b%7F.mp4" << "ab.mp4";
        QTest::newRow("C1 controls") << "attachment; filename*=UTF-8''a%C2%85b%C2%9B.mp4" << "ab.mp4";
        QTest::newRow("right-to-left override") << "attachment; filename*=UTF-8''clip%E2%80%AEgpj.exe" << "clipgpj.exe";
        QTest::newRow("isolates and marks") << "attachment; filename*=UTF-8''%E2%81%A6a%E2%80%8Fb%E2%81%A9.mp4" << "ab.mp4";
        QTest::newRow("raw bidi in the plain form") << QString::fromUtf8("attachment; filename=\"x\u202ey.mp4\"") << "xy.mp4";
        // Folder parts are stripped after decoding, and only the last piece, "passwd", is kept.
        QTest::newRow("folders go") << "attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd" << "passwd";
        QTest::newRow("backslash folders go") << "attachment; filename=\"..\\x.mp4\"" << "x.mp4";
        // The bell is removed first and ".." is left, which gives no name at all.
        QTest::newRow("dot-dot hidden behind a control") << "attachment; filename*=UTF-8''..%07" << "";
        // Blanks are trimmed before the ".." check, so " .. " comes out empty as well.
        QTest::newRow("dot-dot in blanks") << "attachment; filename=\" .. \"" << "";
        // Colons, stars and question marks each become an underscore.
        QTest::newRow("characters a name cannot hold") << "attachment; filename=\"a:b*c?.mp4\"" << "a_b_c_.mp4";
    }
    // DispositionName is static, so no rig is built for it.
    void dispositionName()
    {
        QFETCH(QString, value);
        QFETCH(QString, name);
        QCOMPARE(MediaRecognizer::DispositionName(value), name);
    }

    // A page's title as a stream's base name: one line a folder can hold,
    // no control or bidi character, not hidden, of a sensible length, and
    // never cut inside a character; nothing when nothing is left.
    void titleName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        // 119 characters, one below the 120 limit, so whatever follows decides where the cut
        // falls.
        const QString a119(119, QLatin1Char('a'));
        QTest::newRow("plain") << "Holiday in Rome - Part 2" << "Holiday in Rome - Part 2";
        QTest::newRow("dots inside stay") << "Mr. Bean vol. 2.5" << "Mr. Bean vol. 2.5";
        // Slashes and colons become underscores, while backslashes and ".." inside the name stay.
        QTest::newRow("slashes") << "AC/DC: Live /../ at \\Donington" << "AC_DC_ Live _.._ at \\Donington";
        // The full-width colon is replaced just like the ASCII marks, while the double quote is
        // kept.
        QTest::newRow("characters a name cannot hold")
            << QString::fromUtf8("a*b?c<d>e|f\"g\uff1ah") << QString::fromUtf8("a_b_c_d_e_f\"g_h");
        // A run of line breaks becomes one blank, and a tab becomes one blank too.
        QTest::newRow("line breaks and tabs part words") << "one\r\ntwo\tthree" << "one two three";
        {
            // The code point fills UTF-16 units 120 and 121; a cut at 120 would split the pair, so
            // the whole pair goes, and "b" with it.
            const char32_t unknown = 0x10FFCF; // a code point the boundary finder does not know
            QTest::newRow("no cut inside a pair it does not know")
                << (a119 + QString::fromUcs4(&unknown, 1) + QStringLiteral("b")) << a119;
        }
        // Surrogate halves with no partner are removed, leaving the letters around them.
        QTest::newRow("a lone surrogate half goes")
            << (QStringLiteral("ab") + QChar(0xDA01) + QStringLiteral("c") + QChar(0xDC00)) << "abc";
        // BEL, ESC, the C1 control and DEL go, while the printable "[2J" after ESC stays.
        QTest::newRow("other controls go") << QString::fromUtf8("a\x07" "b\x1b[2Jc\u009bd\x7f") << "ab[2Jcd";
        // NEL is treated as a line break and becomes a blank.
        QTest::newRow("a next-line control parts words") << QString::fromUtf8("c\u0085" "d") << "c d";
        QTest::newRow("bidi controls go") << QString::fromUtf8("clip\u202egpj.exe \u2066x\u2069\u200f") << "clipgpj.exe x";
        // No-break and ideographic spaces are trimmed from the ends, and the double blank inside
        // shrinks to one.
        QTest::newRow("blanks around") << "  \u00a0 Talk  show \u3000 " << "Talk show";
        // Dots and blanks are stripped from the front until neither leads, so ". .hidden talk"
        // becomes "hidden talk".
        QTest::newRow("a leading dot would hide the file") << ". .hidden talk" << "hidden talk";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("only blanks") << " \t " << "";
        QTest::newRow("only dots") << "..." << "";
        // Once controls, dots and blanks are gone nothing is left, and the name is empty.
        QTest::newRow("dots, blanks and controls") << QString::fromUtf8(". .\x07. \u202e..") << "";
        QTest::newRow("only controls") << QString::fromUtf8("\x01\u202e\u2066") << "";
        QTest::newRow("120 characters stay") << QString(120, QLatin1Char('x')) << QString(120, QLatin1Char('x'));
        QTest::newRow("very long is cut to 120") << QString(5000, QLatin1Char('x')) << QString(120, QLatin1Char('x'));
        // A cut at 120 would end in a blank, which is trimmed, leaving the 119 letters.
        QTest::newRow("no blank left at the cut") << a119 + " b" << a119;
        // The accent combines with "e" at units 120 and 121, so both are dropped rather than
        // split, and "z" too.
        QTest::newRow("a combining accent stays with its letter")
            << a119 + QString::fromUtf8("e\u0301z") << a119;
        // Thumb and skin tone are four UTF-16 units forming one character; it does not fit after
        // 119, so it goes whole.
        QTest::newRow("an emoji with its skin tone is one character")
            << a119 + QString::fromUtf8("\U0001F44D\U0001F3FD") << a119;
        // 116 letters plus the four units make exactly 120, so the emoji stays and only "z" is
        // cut.
        QTest::newRow("an emoji that fits stays")
            << QString(116, QLatin1Char('a')) + QString::fromUtf8("\U0001F44D\U0001F3FD") + "z"
            << QString(116, QLatin1Char('a')) + QString::fromUtf8("\U0001F44D\U0001F3FD");
        // 66 of them are 198 bytes: the name still fits ext4's 255 with its ending.
        QTest::newRow("wide characters are cut by bytes")
            << QString::fromUtf8("\u65e5").repeated(100) << QString::fromUtf8("\u65e5").repeated(66);
    }
    // Beyond the expected name, every result is checked against both limits: 120 UTF-16 units and
    // 200 UTF-8 bytes.
    void titleName()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        const QString got = MediaRecognizer::TitleName(title);
        QCOMPARE(got, name);
        // A 67th three-byte U+65E5 would make 201 bytes, past the 200 checked here, which is why
        // 66 remain.
        QVERIFY(got.size() <= 120 && got.toUtf8().size() <= 200);
    }

    // The title line of a text reaches a stream's offer, however the stream
    // was seen; a text without one keeps the old name.
    void streamOfferTakesItsPageTitle_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("title");  // empty: no title line
        QTest::addColumn<QString>("name");
        // The colon in the title becomes an underscore.
        QTest::newRow("request") << "request" << "Holiday: the film" << "Holiday_ the film";
        QTest::newRow("request, no title") << "request" << "" << "";
        // " ../.. " is trimmed, its slash becomes an underscore and its leading dots go, so "_.."
        // is left: only dots at the front are removed.
        QTest::newRow("request, title of dots") << "request" << " ../.. " << "_..";
        // A title that is all controls leaves an empty name, as if there were no title line.
        QTest::newRow("request, title of controls only") << "request" << QString::fromUtf8("\u202e\x07") << "";
        // Angle brackets become underscores, while the accented letter is kept.
        QTest::newRow("answer known by its type") << "answer" << QString::fromUtf8("Caf\u00e9 <live>") << QString::fromUtf8("Caf\u00e9 _live_");
        QTest::newRow("answer, no title") << "answer" << "" << "";
        QTest::newRow("redirect") << "redirect" << "Concert" << "Concert";
    }
    // The playlist is served under a path holding the site word, and the same stream is shown as a
    // request, as an answer naming its URL and type, or as a redirect to it.
    void streamOfferTakesItsPageTitle()
    {
        QFETCH(QString, form);
        QFETCH(QString, title);
        QFETCH(QString, name);
        testing::HttpServer server;
        server.files.insert(QStringLiteral("/dailymotion/v/index.m3u8"), kPlaylist);
        const QString url = server.url(QStringLiteral("/dailymotion/v/index.m3u8"));
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        QString text;
        // The answer form names the stream on a ":url:" line and marks it by its playlist
        // Content-Type; the redirect form points Location at it.
        if (form == QLatin1String("request"))
            text = request(QStringLiteral("/dailymotion/v/index.m3u8"), host);
        else if (form == QLatin1String("answer"))
            text = QStringLiteral("HTTP/1.1 200 OK\r\n:url: ") + url
                   + QStringLiteral("\r\nContent-Type: application/vnd.apple.mpegurl\r\n\r\n");
        else
            text = QStringLiteral("HTTP/1.1 302 Found\r\nLocation: ") + url + QStringLiteral("\r\n\r\n");
        // An empty title means no title line is added, so those rows cover the text without one.
        if (!title.isEmpty())
            text = titled(text, title);
        auto f = make();
        QSignalSpy open(f->r.get(), &MediaRecognizer::OpenDownloadWindow);
        f->r->OnHookPacket(text);
        // The playlist is fetched from the local server before the offer is made, hence the long
        // wait.
        QTRY_COMPARE_WITH_TIMEOUT(open.size(), 1, 20000);
        QCOMPARE(open.at(0).at(0).toString(), url);
        // The offer's details are kept in the context, keyed by the stream's URL.
        const OfferDetails details = f->ctx.Offers.value(url);
        QVERIFY(details.isStream);
        QCOMPARE(details.titleName, name);
    }

    // Segments kept two folders below their playlist, as CDNs do, are the
    // stream's: once it is offered they open no offers of their own.
    void deepSegmentsAreTheStreams()
    {
        testing::HttpServer server;
        // Segment paths lie two folders below the playlist's own folder, under r0/v0 and r1/v0.
        const QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nr0/v0/s0.ts\n#EXTINF:10,\n"
                                    "r0/v0/s1.ts\n#EXTINF:10,\nr1/v0/s2.ts\n#EXT-X-ENDLIST\n";
        server.files.insert(QStringLiteral("/dailymotion/v/index.m3u8"), playlist);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        // Only ".ts" is a watched type, yet the playlist is still offered as a stream.
        auto f = make(QStringLiteral(".ts;"));
        QSignalSpy open(f->r.get(), &MediaRecognizer::OpenDownloadWindow);
        f->r->OnHookPacket(request(QStringLiteral("/dailymotion/v/index.m3u8"), host));
        QTRY_COMPARE_WITH_TIMEOUT(open.size(), 1, 20000);
        for (const char *segment : {"/dailymotion/v/r0/v0/s1.ts", "/dailymotion/v/r1/v0/s2.ts"}) {
            ++m_tick;
            f->r->OnHookPacket(request(QLatin1String(segment), host));
        }
        // A file elsewhere still is an offer: the rule is the stream's folders only.
        ++m_tick;
        f->r->OnHookPacket(request(QStringLiteral("/dailymotion/other/clip.ts"), host));
        // The clip outside the stream's folders is queried like any other file.
        QTRY_VERIFY_WITH_TIMEOUT(queries(*f->r).contains(server.url(QStringLiteral("/dailymotion/other/clip.ts"))), 20000);
        // The segments under the stream's folders never got a size query.
        QVERIFY(!queries(*f->r).contains(server.url(QStringLiteral("/dailymotion/v/r0/v0/s1.ts"))));
        QVERIFY(!queries(*f->r).contains(server.url(QStringLiteral("/dailymotion/v/r1/v0/s2.ts"))));
    }
};

QTEST_MAIN(TestRecognizer)
#include "tst_recognizer.moc"
