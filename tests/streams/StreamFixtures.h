#pragma once
// Streams that ffmpeg really writes, made from its test picture and tone in
// a temporary folder, and the way back from the URLs a parser hands out to
// the files in that folder.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace testing {

// The folder stands for this web location in the tests.
inline QUrl StreamBase()
{
    return QUrl(QStringLiteral("http://media.test/show/"));
}

// Six seconds, a key frame every second, so that 2-second segments come out
// even; args are ffmpeg's output options and output name.
inline bool WriteStream(const QString &dir, const QStringList &args, const QString &size = QStringLiteral("160x120"))
{
    QProcess ff;
    ff.setWorkingDirectory(dir);
    ff.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ff.start(QStringLiteral("ffmpeg"),
             QStringList{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=10:duration=6", "-f", "lavfi",
                         "-i", "sine=frequency=440:duration=6", "-shortest", "-c:v", "mpeg4", "-c:a", "aac", "-g", "10"}
                 + args);
    const bool done = ff.waitForFinished(120000);
    if (!done) {
        ff.kill();
        ff.waitForFinished();
    }
    return done && ff.exitStatus() == QProcess::NormalExit && ff.exitCode() == 0;
}

// The file in dir a URL below StreamBase() names; empty for any other URL.
inline QString LocalFile(const QString &dir, const QUrl &url)
{
    const QString base = StreamBase().toString();
    const QString s = url.toString();
    if (!s.startsWith(base) || url.hasQuery() || url.hasFragment())
        return QString();
    return QDir(dir).filePath(s.mid(base.size()));
}

inline qint64 FileSize(const QString &path)
{
    const QFileInfo fi(path);
    return fi.isFile() ? fi.size() : -1;
}

} // namespace testing
