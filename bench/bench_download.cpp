// Downloads one URL with an engine and prints its throughput and the
// process's resident memory, as key=value lines for the bench scripts.
// usage: bench_download URL target-file [connections]
// Without connections the single-connection engine runs; with N, the
// engine that fetches pieces over N connections.
#include "download/DownloaderIII.h"
#include "download/MultiDownloader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

namespace {

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

qint64 peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 4) {
        std::fprintf(stderr, "usage: %s URL target-file [connections]\n", argv[0]);
        return 2;
    }

    std::unique_ptr<DownloadEngine> owned;
    if (args.size() == 4) {
        auto multi = std::make_unique<MultiDownloader>();
        multi->SetConnections(args.at(3).toInt());
        owned = std::move(multi);
    } else {
        owned = std::make_unique<DownloaderIII>();
    }
    DownloadEngine &engine = *owned;
    // A leftover .part of an earlier run would be resumed, not measured.
    DownloadEngine::RemovePartial(args.at(2));
    const qint64 baseline = residentKiB();
    QElapsedTimer clock;
    int rc = 1;
    QObject::connect(&engine, &DownloadEngine::DownloadComplete, &app, [&](qint64 bytes) {
        const qint64 ms = qMax<qint64>(1, clock.elapsed());
        std::printf("bytes=%lld\nseconds=%.3f\nbytes_per_second=%.0f\n", bytes, ms / 1000.0,
                    bytes * 1000.0 / ms);
        std::printf("baseline_rss_kib=%lld\npeak_rss_kib=%lld\n", baseline, peakResidentKiB());
        if (auto *multi = qobject_cast<MultiDownloader *>(&engine))
            std::printf("connections=%d\n", multi->PeakConnections());
        rc = 0;
        app.quit();
    });
    QObject::connect(&engine, &DownloadEngine::DownloadError, &app, [&](const QString &text) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(text));
        app.quit();
    });

    clock.start();
    engine.BeginDownload(args.at(1), args.at(2));
    if (engine.IsTransferring())
        app.exec();
    return rc;
}
