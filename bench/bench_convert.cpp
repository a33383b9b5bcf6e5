// One conversion through AVCCTL and the converter program, timed from the
// call to the "Done" status, as convert_bench.sh compares it with ffmpeg.
#include "convert/AVCCTL.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: %s program-folder/ preset source output-folder/\n", argv[0]);
        return 2;
    }
    platform::SetMessageHandler([](auto, auto, auto, auto) { return platform::MsgResult::Ok; });
    AVCCTL control(nullptr, args.at(1));
    QElapsedTimer clock;
    int rc = 1;
    QObject::connect(&control, &AVCCTL::Status, &app, [&](const QString &status) {
        const qint64 ms = clock.elapsed();
        if (status == QLatin1String("Done") && control.LastSucceeded()) {
            std::printf("seconds=%.3f\nbytes=%lld\n", ms / 1000.0, QFileInfo(control.TargetFile).size());
            rc = 0;
        } else {
            std::fprintf(stderr, "conversion ended: %s\n", qPrintable(status));
        }
        app.quit();
    });
    // Started from the event loop, as a job window's timer starts it.
    QTimer::singleShot(0, &app, [&] {
        clock.start();
        control.ConvertFLV(args.at(2), args.at(3), args.at(4));
    });
    app.exec();
    return rc;
}
