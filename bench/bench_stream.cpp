// Runs the stream engine on one URL and prints how long it took and how much
// its resident memory grew: "seconds=", "rss_growth_kb=", "result=".
// usage: bench_stream URL output.mp4 [parallel]
#include "streams/StreamDownloader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

// Returns the number after a /proc/self/status field, in kB, or -1 when the file cannot be opened
// or the field is absent. The field must include its colon, because qstrlen(field) characters are
// skipped: "VmHWM:   10240 kB" gives 10240.
qint64 statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s URL output.mp4 [parallel]\n", argv[0]);
        return 2;
    }
    StreamDownloader engine;
    // Without a third argument 4 is used; a third argument that is not a number gives 0 from
    // toInt.
    engine.SetParallel(argc > 3 ? QByteArray(argv[3]).toInt() : 4);
    QString result;
    // If neither signal fires, result stays empty and the exit code is 1.
    QObject::connect(&engine, &DownloadEngine::DownloadComplete, &app, [&] { result = QStringLiteral("ok"); app.quit(); });
    QObject::connect(&engine, &DownloadEngine::DownloadError, &app, [&](const QString &e) { result = e; app.quit(); });
    const qint64 rssBefore = statusKb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    engine.BeginDownload(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    // The event loop runs only while a transfer is under way; otherwise the figures are printed
    // straight away.
    if (engine.IsTransferring())
        app.exec();
    std::printf("seconds=%.2f\n", clock.elapsed() / 1000.0);
    std::printf("segments=%d\n", engine.SegmentCount());
    // VmHWM is the peak resident size, so this is the peak minus the resident size before the
    // start; a -1 from either read skews the figure.
    std::printf("rss_growth_kb=%lld\n", statusKb("VmHWM:") - rssBefore);
    std::printf("result=%s\n", qPrintable(result));
    return result == QLatin1String("ok") ? 0 : 1;
}
