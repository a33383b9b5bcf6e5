#pragma once
// A small real media file made by ffmpeg: two seconds (or as asked) of test
// picture and a tone, MPEG-4 video with AAC sound.
#include <QProcess>
#include <QString>

namespace testing {

inline bool MakeClip(const QString &path, int seconds = 2, const QString &size = QStringLiteral("160x120"))
{
    const QString s = QString::number(seconds);
    QProcess ff;
    ff.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=10:duration=" + s,
                                        "-f", "lavfi", "-i", "sine=frequency=440:duration=" + s, "-shortest",
                                        "-c:v", "mpeg4", "-c:a", "aac", path});
    return ff.waitForFinished(60000) && ff.exitStatus() == QProcess::NormalExit && ff.exitCode() == 0;
}

} // namespace testing
