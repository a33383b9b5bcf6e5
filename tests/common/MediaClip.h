#pragma once
// A small real media file made by ffmpeg: two seconds of test picture and a
// tone, MPEG-4 video with AAC sound.
#include <QProcess>
#include <QString>

namespace testing {

inline bool MakeClip(const QString &path)
{
    QProcess ff;
    ff.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2",
                                        "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-shortest",
                                        "-c:v", "mpeg4", "-c:a", "aac", path});
    return ff.waitForFinished(60000) && ff.exitStatus() == QProcess::NormalExit && ff.exitCode() == 0;
}

} // namespace testing
