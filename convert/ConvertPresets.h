#pragma once
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

class AVC;

// The output presets offered to the user: 23 named presets and two
// separator rows, in the order the lists show them.
namespace ConvertPresets {

enum class Setting {
    VideoCodec, VideoBitrate, VideoFrameRate, VideoSize, VideoAspectRatio,
    MaxVideoBitrate, VideoQuantiserScale, GroupOfPictureSize,
    ForceFormat, AudioCodec, AudioBitrate, AudioSamples, AudioChannels,
};

struct Preset
{
    QString Name;
    QString Extension; // empty for a separator row
    QList<std::pair<Setting, QString>> Settings;
    bool IsSeparator() const { return Extension.isEmpty(); }
};

QString Separator(); // 46 hyphens

const QList<Preset> &All();       // the 25 rows
QStringList Names();              // the 25 row texts
QStringList AudioNames();         // the four audio presets, in order
const Preset *Find(const QString &name); // nullptr for separators and unknown names
void ApplyTo(const Preset &preset, AVC &job);

} // namespace ConvertPresets
