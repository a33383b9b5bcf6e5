/*
 * Table-driven tests for the parsers in DownloadParse: Content-Range values, Retry-After values
 * against a fixed clock, part maps and their round trip through SerializePartMap, the URL a part
 * map records, and range merging in PartMap::addDone. Each _data slot lists inputs with the
 * expected outputs, and the matching slot checks one row. Rows that must fail check only the
 * returned flag, so their other columns are zeros.
 */
#include "download/DownloadParse.h"

#include <QtTest>

using namespace download;

class TestDownloadParse : public QObject
{
    Q_OBJECT
private slots:
    void contentRange_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("total");
        // A total of "*" comes back as -1.
        QTest::newRow("whole") << QByteArray("bytes 0-99/100") << true << qint64(0) << qint64(99) << qint64(100);
        QTest::newRow("middle, blanks around")
            << QByteArray("  bytes 10-19/100 ") << true << qint64(10) << qint64(19) << qint64(100);
        QTest::newRow("unit in capitals") << QByteArray("BYTES 0-0/1") << true << qint64(0) << qint64(0) << qint64(1);
        QTest::newRow("length unknown") << QByteArray("bytes 5-9/*") << true << qint64(5) << qint64(9) << qint64(-1);
        QTest::newRow("unsatisfied") << QByteArray("bytes */4096") << true << qint64(-1) << qint64(-1) << qint64(4096);
        QTest::newRow("past 4 GiB") << QByteArray("bytes 4294967296-4294967297/8589934592") << true
                                    << qint64(4294967296) << qint64(4294967297) << qint64(8589934592);
        // last must be below total; 100 of 100 is one past the end.
        QTest::newRow("last past the length") << QByteArray("bytes 0-100/100") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("last before first") << QByteArray("bytes 9-5/100") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("negative") << QByteArray("bytes -5-9/100") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("other unit") << QByteArray("items 0-1/2") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("two ranges") << QByteArray("bytes 0-1/10, 3-4/10") << false << qint64(0) << qint64(0) << qint64(0);
        // A total beyond qint64 is rejected rather than wrapped.
        QTest::newRow("overflow") << QByteArray("bytes 0-1/99999999999999999999") << false << qint64(0) << qint64(0)
                                  << qint64(0);
        QTest::newRow("no total") << QByteArray("bytes 0-1") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("unsatisfied without length") << QByteArray("bytes */*") << false << qint64(0) << qint64(0)
                                                    << qint64(0);
        QTest::newRow("empty") << QByteArray() << false << qint64(0) << qint64(0) << qint64(0);
    }
    void contentRange()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, ok);
        ContentRange r;
        QCOMPARE(ParseContentRange(value, &r), ok);
        // When parsing fails the fields of r are not examined.
        if (!ok)
            return;
        QTEST(r.first, "first");
        QTEST(r.last, "last");
        QTEST(r.total, "total");
    }

    // The result is milliseconds from now: seconds are multiplied by 1000, and dates are measured
    // from the fixed now in retryAfter, so a date 30 s after it gives 30000. Anything unreadable
    // gives -1, and a past date gives 0.
    void retryAfter_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("seconds") << QByteArray("120") << qint64(120000);
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        QTest::newRow("date ahead") << QByteArray("Sun, 01 Mar 2026 10:00:30 GMT") << qint64(30000);
        QTest::newRow("date in the past") << QByteArray("Sun, 01 Mar 2026 09:00:00 GMT") << qint64(0);
        QTest::newRow("obsolete date form") << QByteArray("Sunday, 01-Mar-26 10:01:00 GMT") << qint64(60000);
        QTest::newRow("asctime form") << QByteArray("Sun Mar  1 10:00:05 2026") << qint64(5000);
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        QTest::newRow("fraction") << QByteArray("1.5") << qint64(-1);
        QTest::newRow("words") << QByteArray("soon") << qint64(-1);
        QTest::newRow("empty") << QByteArray("") << qint64(-1);
        QTest::newRow("huge seconds are kept for the caller to cap")
            << QByteArray("9223372036854775807") << qint64(9223372036854775807LL);
    }
    void retryAfter()
    {
        QFETCH(QByteArray, value);
        // The clock is fixed in UTC, so the date rows do not depend on when or where the test
        // runs.
        const QDateTime now(QDate(2026, 3, 1), QTime(10, 0, 0), Qt::UTC);
        QTEST(ParseRetryAfter(value, now), "ms");
    }

    // A map is a header line, then etag, modified and total lines, then zero or more "done begin
    // end" lines, each ending in a newline. Version 2 adds a url line after the header.
    void partMap_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("doneBytes");
        QTest::addColumn<int>("gaps");
        const QByteArray head = "strimble-part-map 1\netag \"abc\"\nmodified \n";
        // Done [0,10) and [20,30) make 20 bytes. The gaps are [10,20) and [30,100), which makes 2.
        QTest::newRow("two ranges") << head + "total 100\ndone 0 10\ndone 20 30\n" << true << qint64(20) << 2;
        QTest::newRow("nothing done") << head + "total 100\n" << true << qint64(0) << 1;
        QTest::newRow("all done") << head + "total 100\ndone 0 100\n" << true << qint64(100) << 0;
        // With no known total there is no end to measure from, so no gaps are reported.
        QTest::newRow("length unknown") << head + "total -1\ndone 0 77\n" << true << qint64(77) << 0;
        QTest::newRow("other version") << QByteArray("strimble-part-map 3\nurl /\netag \nmodified \ntotal 1\n") << false
                                       << qint64(0) << 0;
        // The version before named no URL: such a map reads, with none.
        const QByteArray withUrl = "strimble-part-map 2\nurl http://h:8080/v/a.mp4\netag \"abc\"\nmodified \n";
        QTest::newRow("with its URL") << withUrl + "total 100\ndone 0 10\n" << true << qint64(10) << 1;
        // head.mid(20) drops head's first line, leaving a version-2 header followed directly by
        // etag with no url line.
        QTest::newRow("URL line missing") << QByteArray("strimble-part-map 2\n") + head.mid(20) + "total 100\n" << false
                                          << qint64(0) << 0;
        QTest::newRow("carriage return in the URL")
            << QByteArray("strimble-part-map 2\nurl http://h/a\rb\netag \nmodified \ntotal 1\n") << false << qint64(0) << 0;
        // Done ranges must be sorted, disjoint, non-touching, non-empty and within total; with an
        // unknown total only a range from 0 is accepted.
        QTest::newRow("overlapping") << head + "total 100\ndone 0 10\ndone 5 30\n" << false << qint64(0) << 0;
        QTest::newRow("adjacent not merged") << head + "total 100\ndone 0 10\ndone 10 30\n" << false << qint64(0) << 0;
        QTest::newRow("out of order") << head + "total 100\ndone 20 30\ndone 0 10\n" << false << qint64(0) << 0;
        QTest::newRow("past the length") << head + "total 100\ndone 90 101\n" << false << qint64(0) << 0;
        QTest::newRow("empty range") << head + "total 100\ndone 5 5\n" << false << qint64(0) << 0;
        QTest::newRow("unknown length, not from 0") << head + "total -1\ndone 5 9\n" << false << qint64(0) << 0;
        QTest::newRow("no final newline") << head + "total 100" << false << qint64(0) << 0;
        QTest::newRow("stray line") << head + "total 100\nhello\n" << false << qint64(0) << 0;
        QTest::newRow("carriage return in a validator")
            << QByteArray("strimble-part-map 1\netag a\rb\nmodified \ntotal 1\n") << false << qint64(0) << 0;
        QTest::newRow("empty") << QByteArray() << false << qint64(0) << 0;
    }
    void partMap()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        PartMap m;
        QCOMPARE(ParsePartMap(text, &m), ok);
        if (!ok)
            return;
        QTEST(m.doneBytes(), "doneBytes");
        QTEST(int(m.missing().size()), "gaps");
        // What is written reads back the same.
        PartMap again;
        // Serializing and parsing again must give back the same ranges, total, etag and url.
        QVERIFY(ParsePartMap(SerializePartMap(m), &again));
        QCOMPARE(again.done, m.done);
        QCOMPARE(again.total, m.total);
        QCOMPARE(again.etag, m.etag);
        QCOMPARE(again.url, m.url);
        // Only a version-2 map carries a URL; version 1 reads with an empty one.
        QCOMPARE(m.url, QByteArray(text.startsWith("strimble-part-map 2") ? "http://h:8080/v/a.mp4" : ""));
    }

    // What a .part records of its URL: the same for every spelling of one
    // file's place, different for another place, whatever the query says.
    void partMapUrl_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("another signature") << "https://cdn.example/v/a.mp4?sig=1&exp=2" << "https://cdn.example/v/a.mp4?sig=9&exp=3" << true;
        QTest::newRow("fragment and user") << "http://u:p@h.example/a.mp4#t=3" << "http://h.example/a.mp4" << true;
        QTest::newRow("case of scheme and host") << "HTTP://H.Example/a.mp4" << "http://h.example/a.mp4" << true;
        QTest::newRow("default port spelt out") << "http://h.example:80/a.mp4" << "http://h.example/a.mp4" << true;
        QTest::newRow("default https port") << "https://h.example:443/a.mp4" << "https://h.example/a.mp4" << true;
        QTest::newRow("no path") << "http://h.example" << "http://h.example/" << true;
        QTest::newRow("another path") << "http://h.example/a.mp4" << "http://h.example/b.mp4" << false;
        QTest::newRow("case of the path") << "http://h.example/a.mp4" << "http://h.example/A.mp4" << false;
        QTest::newRow("another host") << "http://h.example/a.mp4" << "http://g.example/a.mp4" << false;
        QTest::newRow("another port") << "http://h.example:8080/a.mp4" << "http://h.example:8081/a.mp4" << false;
        QTest::newRow("another scheme") << "http://h.example/a.mp4" << "https://h.example/a.mp4" << false;
    }
    void partMapUrl()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(PartMapUrl(QUrl(a)) == PartMapUrl(QUrl(b)), same);
        // The recorded form never keeps a query, so changing its signature parameters does not
        // change the result.
        QVERIFY(!PartMapUrl(QUrl(a)).contains('?'));
    }

    // Pairs are half-open [begin, end) ranges. Touching or overlapping ones merge, e.g. adding
    // [5,25) to [0,10) and [20,30) bridges them into [0,30).
    void addDone_data()
    {
        QTest::addColumn<QList<qint64>>("adds"); // begin, end pairs
        QTest::addColumn<QList<qint64>>("done");
        QTest::newRow("apart") << QList<qint64>{0, 10, 20, 30} << QList<qint64>{0, 10, 20, 30};
        QTest::newRow("touching merge") << QList<qint64>{0, 10, 10, 20} << QList<qint64>{0, 20};
        QTest::newRow("bridge") << QList<qint64>{0, 10, 20, 30, 5, 25} << QList<qint64>{0, 30};
        QTest::newRow("inside") << QList<qint64>{0, 100, 10, 20} << QList<qint64>{0, 100};
        QTest::newRow("before all") << QList<qint64>{50, 60, 0, 10} << QList<qint64>{0, 10, 50, 60};
        // An empty range such as [5,5) adds nothing.
        QTest::newRow("empty ignored") << QList<qint64>{5, 5} << QList<qint64>{};
    }
    void addDone()
    {
        QFETCH(QList<qint64>, adds);
        QFETCH(QList<qint64>, done);
        PartMap m;
        // Reads adds two at a time; an odd trailing value would be ignored.
        for (int i = 0; i + 1 < adds.size(); i += 2)
            m.addDone(adds[i], adds[i + 1]);
        // Flattens the stored ranges into begin, end pairs to compare against the row.
        QList<qint64> flat;
        for (const ByteRange &r : m.done)
            flat << r.begin << r.end;
        QCOMPARE(flat, done);
    }
};

QTEST_GUILESS_MAIN(TestDownloadParse)
#include "tst_downloadparse.moc"
