// Links the user gives by hand (the "Add URL" dialog, Ctrl+V in the job
// list, a drop on the window) take the monitor's way to an offer: a real size
// query to a server on 127.0.0.1, or a probe for a stream, then the offer
// queue. No site list, monitored type or advertising filter has a say, and
// the browser's headers stay home but for its Cookie to the same origin.
#include "common/HttpServer.h"
#include "common/MainWindowHarness.h"

#include "detection/MediaRecognizer.h"
#include "download/DownloaderIII.h"
#include "download/frmDownload.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStatus.h"
#include "platform/MessageBox.h"
#include "settings/frmOptions.h"
#include "shell/OfferQueue.h"
#include "shell/frmMain.h"
#include "ui/PictureButton.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

namespace {

// The ways links are given: the dialog by button with OK or Cancel, the dialog by Ctrl+N with OK,
// Ctrl+V with plain text or a URL list on the clipboard, and a drop as text/uri-list or as plain
// text. Data rows store a Route as an int and cast it back.
enum Route { DialogOk, DialogCancel, ShortcutOk, PasteText, PasteUrlList, DropUriList, DropText };

// Thirty seconds in three segments.
const QByteArray kPlaylist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\ns0.ts\n#EXTINF:10,\ns1.ts\n"
                             "#EXTINF:10,\ns2.ts\n#EXT-X-ENDLIST\n";

QByteArray pathOf(const QByteArray &head)
{
    return head.split(' ').value(1);
}

} // namespace

// One main window is started in initTestCase and shared by every test. cleanup closes any open
// offer windows and clears the records after each test or row. m_shown is filled from
// OfferQueue::Show.
class TestAddUrl : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Set by StartMainWindow. The cookie test joins it with a job's Name to find and remove the
    // downloaded file.
    QString m_target;
    std::unique_ptr<frmOptions> m_options;
    std::unique_ptr<frmMain> m_main;
    testing::HttpServer m_server;
    testing::HttpServer m_other; // another origin
    // Size reported by each Show, keyed by URL. A repeated Show for the same URL overwrites its
    // entry, so each URL is listed once.
    QHash<QString, qint64> m_shown; // offer windows opened, by URL

    AppContext &ctx() { return m_main->Context(); }
    // The server URL for an empty path. givenLinks puts it in place of every "@" in a row's text
    // and expected list.
    QString base() const { return m_server.url(QString()); }

    // Returns the visible offer window that is not downloading and whose URL label shows exactly
    // this URL, or null if none does.
    frmDownload *offerWindow(const QString &url) const
    {
        for (frmDownload *w : m_main->findChildren<frmDownload *>())
            if (w->isVisible() && !w->IsDownloading && w->lblURL->text() == url)
                return w;
        return nullptr;
    }

    // What was offered once every size query the action started has been
    // answered; the queries start with the action itself.
    QStringList offered()
    {
        // Waits up to 60 s for the recognizer's count of queries in flight for given links to
        // reach zero. On timeout it returns a one-item message list, which differs from every
        // expected list, so the caller's QCOMPARE fails and shows the message.
        if (!QTest::qWaitFor([&] { return m_main->Recognizer()->GivenInFlight() == 0; }, 60000))
            return {QStringLiteral("size queries never answered")};
        // Sorted so the comparison does not depend on the order of arrival. The expected lists in
        // the data rows are already sorted.
        QStringList urls = m_shown.keys();
        urls.sort();
        return urls;
    }

    // Trims each line and drops blank ones. For the mixed text this keeps all nine non-blank
    // lines, junk included, so the URL-list routes carry the same junk as the text routes.
    static QStringList lines(const QString &text)
    {
        QStringList out;
        for (const QString &l : text.split(QLatin1Char('\n')))
            if (!l.trimmed().isEmpty())
                out << l.trimmed();
        return out;
    }

    // Sends a drag-enter to the main window at the list's centre; whether it is accepted must
    // match wanted. Only an accepted enter is followed by a drop, and that drop must be accepted
    // too.
    void drop(QMimeData &mime, bool wanted)
    {
        const QPoint at = m_main->listviewDownload->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_main.get(), &enter);
        QCOMPARE(enter.isAccepted(), wanted);
        if (!wanted)
            return;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_main.get(), &dropped);
        QVERIFY(dropped.isAccepted());
    }

    void viaDialog(const QString &text, Route route)
    {
        if (route == ShortcutOk) {
            // Offer windows took the focus before: the shortcut is the main window's.
            m_main->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(m_main.get()));
            QTest::keyClick(m_main->listviewDownload, Qt::Key_N, Qt::ControlModifier);
        }
        else
            m_main->BtnAddUrl->click();
        // A QPointer becomes null once the dialog is deleted. So the QTRY_VERIFY below waits until
        // the dialog is destroyed, not just hidden.
        QPointer<QDialog> d = m_main->findChild<QDialog *>(QStringLiteral("dlgAddUrl"));
        QVERIFY(d && d->isVisible());
        QCOMPARE(d->windowTitle(), QStringLiteral("Add URL"));
        auto *edit = d->findChild<QPlainTextEdit *>();
        auto *box = d->findChild<QDialogButtonBox *>();
        QVERIFY(edit && box);
        QCOMPARE(edit->accessibleName(), QStringLiteral("Links to download"));
        QCOMPARE(box->button(QDialogButtonBox::Ok)->accessibleName(), QStringLiteral("OK"));
        QCOMPARE(box->button(QDialogButtonBox::Cancel)->accessibleName(), QStringLiteral("Cancel"));
        edit->setPlainText(text);
        // Cancel is pressed only for DialogCancel; both other dialog routes press OK.
        box->button(route == DialogCancel ? QDialogButtonBox::Cancel : QDialogButtonBox::Ok)->click();
        QTRY_VERIFY(!d);
    }

private slots:
    void initTestCase()
    {
        qputenv("HOME", m_tmp.path().toUtf8());
        // Every message box is answered Ok at once, so none blocks the shared window.
        platform::SetMessageHandler([](auto, auto, auto, auto) { return platform::MsgResult::Ok; });
        QVERIFY(testing::StartMainWindow(m_tmp, m_target, m_options, m_main));
        // No capture helper: the monitor's way is fed by hand where needed.
        m_main->tmrStart->stop();
        m_main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_main.get()));
        // Records every offer shown, with its size, for offered() and the size checks.
        connect(m_main->Offers(), &OfferQueue::Show, this,
                [this](const QString &url, qint64 size, bool, int) { m_shown.insert(url, size); });
        // Both paths serve the same playlist. "/live/feed" has no playlist extension, so only its
        // content type marks it as a stream.
        m_server.files[QStringLiteral("/hls/index.m3u8")] = kPlaylist;
        m_server.files[QStringLiteral("/live/feed")] = kPlaylist;
        m_server.types[QStringLiteral("/live/feed")] = "application/vnd.apple.mpegurl";
    }

    // Cancels each open offer window that is not downloading. It then waits until the queue has no
    // window open and no process is running before clearing the records, so the next row sees only
    // its own offers and requests.
    void cleanup()
    {
        for (frmDownload *w : m_main->findChildren<frmDownload *>())
            if (w->isVisible() && !w->IsDownloading)
                w->CmdCancelDownload->click();
        QTRY_COMPARE(m_main->Offers()->OpenCount(), 0);
        QTRY_COMPARE(ctx().ProcessCount, qint16(0));
        m_shown.clear();
        m_server.requests.clear();
        m_other.requests.clear();
        // Clears browser headers the cookie test learned, so later rows send no cookie.
        ctx().BrowserSent->Clear();
        ctx().Offers.clear();
    }

    void buttonAndShortcut()
    {
        QCOMPARE(m_main->BtnAddUrl->accessibleName(), QStringLiteral("Add URL"));
        QVERIFY(m_main->BtnAddUrl->isVisible());
        QCOMPARE(m_main->actAddUrl->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    }

    void givenLinks_data()
    {
        QTest::addColumn<int>("route");
        QTest::addColumn<QString>("text"); // "@" stands for the server's address
        QTest::addColumn<QStringList>("expected");

        // Blank lines, other schemes, bare hosts and sentences go; repeats once.
        const QString mixed = QStringLiteral("\n  @/f/3000/clip.mp4  \n\nftp://127.0.0.1/x.mp4\nnot a link\n"
                                             "www.example.com/a.mp4\nsee @/f/100/page.html\n@/f/100/page.html\n"
                                             "@/f/3000/clip.mp4\nfile:///tmp/a.mp4\n");
        const QStringList both{"@/f/100/page.html", "@/f/3000/clip.mp4"};
        QTest::newRow("dialog, OK") << int(DialogOk) << mixed << both;
        QTest::newRow("dialog, Cancel") << int(DialogCancel) << mixed << QStringList();
        QTest::newRow("dialog by Ctrl+N, OK") << int(ShortcutOk) << QStringLiteral("@/f/3000/clip.mp4")
                                              << QStringList{"@/f/3000/clip.mp4"};
        // Junk only: OK is still pressed, but nothing is offered and no query is sent.
        QTest::newRow("dialog, OK with junk only") << int(DialogOk) << QStringLiteral("hello\nftp://a/b.mp4") << QStringList();
        QTest::newRow("Ctrl+V, text") << int(PasteText) << mixed << both;
        QTest::newRow("Ctrl+V, URL list") << int(PasteUrlList) << mixed << both;
        QTest::newRow("drop, text/uri-list") << int(DropUriList) << mixed << both;
        QTest::newRow("drop, plain text") << int(DropText) << mixed << both;
        QTest::newRow("drop, junk only") << int(DropText) << QStringLiteral("hello\nftp://a/b.mp4") << QStringList();
    }
    void givenLinks()
    {
        QFETCH(int, route);
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        text.replace(QLatin1Char('@'), base());
        expected.replaceInStrings(QStringLiteral("@"), base());

        // Built from every non-blank line, junk included, for the routes that pass URLs instead of
        // text.
        QList<QUrl> urls;
        for (const QString &l : lines(text))
            urls << QUrl(l);
        switch (Route(route)) {
        case DialogOk:
        case DialogCancel:
        case ShortcutOk:
            viaDialog(text, Route(route));
            break;
        case PasteText:
            QGuiApplication::clipboard()->setText(text);
            m_main->listviewDownload->setFocus();
            QTest::keyClick(m_main->listviewDownload, Qt::Key_V, Qt::ControlModifier);
            break;
        case PasteUrlList: {
            // Allocated with new because the clipboard takes ownership of mime data given to
            // setMimeData.
            auto *mime = new QMimeData;
            mime->setUrls(urls);
            QGuiApplication::clipboard()->setMimeData(mime);
            QTest::keyClick(m_main->listviewDownload, Qt::Key_V, Qt::ControlModifier);
            break;
        }
        case DropUriList: {
            QByteArray list;
            for (const QUrl &u : urls)
                list += u.toEncoded() + "\r\n";
            QMimeData mime;
            mime.setData(QStringLiteral("text/uri-list"), list);
            // The drop should be accepted only when at least one link is expected to be offered.
            drop(mime, !expected.isEmpty());
            break;
        }
        case DropText: {
            QMimeData mime;
            mime.setText(text);
            drop(mime, !expected.isEmpty());
            break;
        }
        }
        // A failure inside drop or viaDialog returns only from that helper, so the test stops
        // here.
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(offered(), expected);
        for (const QString &url : std::as_const(expected)) {
            // A real size query, answered, and its window open with that size.
            QVERIFY(std::any_of(m_server.requests.cbegin(), m_server.requests.cend(),
                                [&](const QByteArray &h) { return pathOf(h) == QUrl(url).path().toLatin1(); }));
            // The shown size must be the number in the path. "/f/3000/clip.mp4" split on '/' gives
            // "", "f", "3000", so section 2 is 3000.
            QCOMPARE(m_shown.value(url), QUrl(url).path().section(QLatin1Char('/'), 2, 2).toLongLong());
            QVERIFY(offerWindow(url));
            QVERIFY(ctx().Offers.value(url).givenByHand);
        }
        // No request ever mentions the ftp or bare-host lines, so dropped lines never reach the
        // server.
        for (const QByteArray &head : std::as_const(m_server.requests))
            QVERIFY2(!head.contains("ftp") && !head.contains("example"), head.constData());
    }

    // The monitor drops this request (its host is not on the site list, its
    // name is no media type, it is too small for the advertising filter);
    // given by hand it is offered.
    void offeredWhateverTheMonitorsTests()
    {
        ctx().bEnableVideoMonitor = true;
        m_options->Check_adfilter->setChecked(true);
        // With the advertising filter on at this length, the 100 in the path is below it.
        m_options->txtFileSize->setText(QStringLiteral("60"));
        QVERIFY(!m_main->Recognizer()->SiteList().contains(QStringLiteral("127.0.0.1")));
        const QString path = QStringLiteral("/f/100/page.html");
        // A fake hooked GET for the path, with the server's own port as Host. The monitor must
        // start no size query for it.
        m_main->Recognizer()->OnHookPacket(QStringLiteral("GET %1 HTTP/1.1\r\nHost: 127.0.0.1:%2\r\n\r\n")
                                               .arg(path)
                                               .arg(m_server.port()));
        QCOMPARE(m_main->Recognizer()->nSizeQuery, 0);
        // The same URL given by hand is offered with size 100.
        m_main->AddUrls(m_server.url(path));
        QTRY_VERIFY(m_shown.contains(m_server.url(path)));
        QCOMPARE(m_shown.value(m_server.url(path)), 100);
        // Turns the filter back off so later tests are not affected.
        m_options->Check_adfilter->setChecked(false);
    }

    // A playlist is probed and offered as one stream, known by its path or by
    // its answer's type, even when shorter than the advertising filter's length.
    void streams_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("by its path") << "/hls/index.m3u8";
        QTest::newRow("by its answer's type") << "/live/feed";
    }
    // The offer must be marked as a stream and as given by hand, with 30 seconds read from the
    // playlist.
    void streams()
    {
        QFETCH(QString, path);
        m_options->Check_adfilter->setChecked(true);
        m_options->txtFileSize->setText(QStringLiteral("60"));
        const QString url = m_server.url(path);
        m_main->AddUrls(url);
        QTRY_VERIFY(m_shown.contains(url));
        const OfferDetails details = ctx().Offers.value(url);
        QVERIFY(details.isStream);
        QVERIFY(details.givenByHand);
        QCOMPARE(details.seconds, 30.0);
        QVERIFY(offerWindow(url));
        m_options->Check_adfilter->setChecked(false);
    }

    // The size query and the download carry the Cookie the browser sent to
    // the link's own origin, and nothing else of the browser's.
    void cookieOnlyFromTheSameOrigin_data()
    {
        QTest::addColumn<bool>("sameOrigin");
        QTest::newRow("the browser sent a cookie there") << true;
        QTest::newRow("the browser sent it elsewhere") << false;
    }
    void cookieOnlyFromTheSameOrigin()
    {
        QFETCH(bool, sameOrigin);
        // Headers are learned for a page on m_server's origin. Only the Cookie may travel, and
        // only to that origin.
        ctx().BrowserSent->Learn(QUrl(m_server.url(QStringLiteral("/watch"))),
                                 {{"Cookie", "sid=7"}, {"Referer", "http://page.test/watch"},
                                  {"User-Agent", "TestAgent/1"}, {"Origin", "http://page.test"}});
        testing::HttpServer &server = sameOrigin ? m_server : m_other;
        // The name differs between the two rows, so each row's requests can be told apart by path.
        const QString path = QStringLiteral("/f/5000/cookie%1.mp4").arg(sameOrigin);
        const QString url = server.url(path);
        m_main->AddUrls(url);
        QTRY_VERIFY(m_shown.contains(url));
        frmDownload *w = offerWindow(url);
        QVERIFY(w);
        // Download now, then Start. The new job is appended, so it is taken as the last row.
        w->Check_downloadnow->setChecked(true);
        w->CmdStartDownload->click();
        const int row = m_main->Jobs()->Count() - 1;
        QTRY_COMPARE(m_main->Jobs()->FieldAt(row, Status), JobStatus::Finished());

        int seen = 0;
        // Counts every request for this path, the size query and the download. Each must carry
        // "Cookie: sid=7" only in the same-origin row, and none may carry the agent, the Referer
        // or the page.test origin.
        for (const QByteArray &head : std::as_const(server.requests)) {
            if (pathOf(head) != path.toLatin1())
                continue;
            ++seen;
            QCOMPARE(head.contains("\r\nCookie: sid=7"), sameOrigin);
            for (const char *leak : {"TestAgent", "Referer", "page.test"})
                QVERIFY2(!head.contains(leak), head.constData());
        }
        QVERIFY(seen >= 2); // the size query and the download
        // Removes the downloaded file, so the next row starts without it in the download folder.
        QFile::remove(m_target + m_main->Jobs()->FieldAt(row, Name));
    }
};

QTEST_MAIN(TestAddUrl)
#include "tst_addurl.moc"
