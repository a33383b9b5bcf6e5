// Writes the program's mark as <folder>/<size>/strimble.png for each size given.
#include "ui/Pictures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char **argv)
{
    // Without a runtime folder Qt makes /tmp/runtime-<user>, which a build
    // must not leave behind.
    QTemporaryDir runtime;
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <size>...\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        const QString dir = folder + QLatin1Char('/') + QString::number(size);
        if (size <= 0 || !QDir().mkpath(dir) ||
            !Pictures::AppMark(size).save(dir + QStringLiteral("/strimble.png"))) {
            std::fprintf(stderr, "cannot write the %s pixel icon in %s\n", argv[i], argv[1]);
            return 1;
        }
    }
    return 0;
}
