/*
 * Holds the fixed table of conversion presets. Each row is a display name, an output extension and
 * an ordered list of setting/value pairs. ApplyTo copies a row into an AVC job by calling the
 * matching setter for each pair. The table is built on first use and returned by reference, so the
 * pointers Find hands out stay valid. Two separator rows, with no extension and no settings, split
 * the video rows, the device rows and the audio rows; Names lists them for combo boxes, and Find
 * skips them.
 */
#include "convert/ConvertPresets.h"

#include "convert/AVC.h"

namespace ConvertPresets {

QString Separator()
{
    // A row of 46 dashes, used as the name of both separator rows.
    return QString(46, QLatin1Char('-'));
}

const QList<Preset> &All()
{
    using S = Setting;
    // A function-local static, so the lambda runs once, on the first call, and later calls share
    // the same list.
    static const QList<Preset> rows = [] {
        // Setting lists shared by several rows below. They carry no video codec; each row adds its
        // own.
        const QList<std::pair<S, QString>> phone = {
            {S::VideoSize, "176x144"}, {S::VideoFrameRate, "15"}, {S::VideoBitrate, "256k"},
            {S::AudioCodec, "libamr_nb"}, {S::AudioChannels, "1"},
            {S::AudioBitrate, "12200"}, {S::AudioSamples, "8000"}};
        const QList<std::pair<S, QString>> flash = {
            {S::VideoCodec, "flv"}, {S::VideoFrameRate, "15"},
            {S::AudioCodec, "libmp3lame"}, {S::AudioChannels, "2"}};
        const QList<std::pair<S, QString>> ipod = {
            {S::VideoSize, "320x240"}, {S::VideoFrameRate, "25"},
            {S::VideoAspectRatio, "4:3"}, {S::VideoBitrate, "256k"},
            {S::AudioCodec, "libfaac"}, {S::AudioChannels, "2"}};
        const QList<std::pair<S, QString>> psp = {
            {S::VideoSize, "368x208"}, {S::VideoFrameRate, "29.97"}, {S::VideoBitrate, "256k"},
            {S::AudioCodec, "libfaac"}, {S::AudioChannels, "2"}};
        const QList<std::pair<S, QString>> zune = {
            {S::VideoSize, "320x240"}, {S::VideoFrameRate, "25"}, {S::VideoBitrate, "256k"},
            {S::AudioCodec, "libfaac"}, {S::AudioChannels, "2"}};
        // base is taken by value, so the shared lists stay unchanged. The row's own pairs come
        // first and the shared pairs after them.
        auto with = [](QList<std::pair<S, QString>> base,
                       const QList<std::pair<S, QString>> &more) {
            base += more;
            return base;
        };

        // Some values hold several blank-separated words, as "mpeg4 -vtag divx" does; AVC splits
        // option values on blanks, so such a value becomes a codec followed by a further option.
        // Names and extensions are plain text for display and for naming the output.
        return QList<Preset>{
            {"AVI - DivX Video (*.avi)", ".avi",
             {{S::VideoCodec, "mpeg4 -vtag divx"}, {S::AudioCodec, "libmp3lame"},
              {S::AudioChannels, "2"}}},
            {"AVI - XviD Video (*.avi)", ".avi",
             {{S::VideoAspectRatio, "16:9"}, {S::VideoCodec, "libxvid"},
              {S::AudioCodec, "libmp3lame"}, {S::AudioChannels, "2"}}},
            {"MPEG - MPEG-1 Video (*.mpg)", ".mpg",
             {{S::VideoFrameRate, "25"}, {S::VideoCodec, "mpeg1video"},
              {S::AudioCodec, "mp2"}, {S::AudioChannels, "2"}}},
            {"MPEG - MPEG-2 Video (*.mpg)", ".mpg",
             {{S::VideoFrameRate, "25"}, {S::VideoCodec, "mpeg2video"}, {S::AudioCodec, "mp2"}}},
            {"WMV - Windows Media Video (*.wmv)", ".wmv",
             {{S::VideoCodec, "wmv2"}, {S::AudioCodec, "wmav2"}, {S::AudioChannels, "2"}}},
            {"MOV - QuickTime (*.mov)", ".mov",
             {{S::AudioCodec, "libfaac"}, {S::AudioChannels, "2"}}},
            {"FLV - Flash Video (*.flv)", ".flv", flash},
            {"SWF - Shockwave Flash (*.swf)", ".swf", flash},
            {Separator(), QString(), {}},
            {"Mobile Phone 3GP Video (*.3gp)", ".3gp", with({{S::VideoCodec, "h263"}}, phone)},
            {"Mobile Phone 3G2 Video (*.3g2)", ".3g2", with({{S::VideoCodec, "mpeg4"}}, phone)},
            {"iPhone MPEG-4 video (*.mp4)", ".mp4",
             {{S::VideoCodec, "mpeg4"}, {S::VideoSize, "480x320"}, {S::VideoAspectRatio, "4:3"},
              {S::VideoFrameRate, "25"}, {S::VideoBitrate, "256k"},
              {S::AudioCodec, "libfaac"}, {S::AudioChannels, "2"}}},
            {"iPod MPEG-4 Video (*.mp4)", ".mp4", with({{S::VideoCodec, "mpeg4"}}, ipod)},
            {"iPod MPEG-4 AVC Video (*.mp4)", ".mp4", with({{S::VideoCodec, "libx264"}}, ipod)},
            {"iPod 5.5G MPEG-4 AVC Video (*.mp4)", ".mp4",
             {{S::VideoCodec, "libx264"}, {S::VideoSize, "640x480"}, {S::VideoFrameRate, "25"},
              {S::VideoAspectRatio, "4:3"}, {S::VideoBitrate, "256k"},
              {S::AudioCodec, "libfaac"}, {S::AudioChannels, "2"}}},
            {"PSP MPEG-4 Video (*.mp4)", ".mp4", with({{S::VideoCodec, "mpeg4"}}, psp)},
            {"PSP MPEG-4 AVC Video (*.mp4)", ".mp4",
             with({{S::VideoCodec, "libx264"}, {S::MaxVideoBitrate, "1500k"}}, psp)},
            {"Zune MPEG-4 Video (*.mp4)", ".mp4", with({{S::VideoCodec, "mpeg4"}}, zune)},
            {"Zune MPEG-4 AVC Video(*.mp4)", ".mp4",
             with({{S::VideoCodec, "libx264"}, {S::GroupOfPictureSize, "250"},
                   {S::VideoQuantiserScale, "25"}, {S::MaxVideoBitrate, "1500k"}},
                  zune)},
            {"Zune WMV Windows Media Video (*.wmv)", ".wmv",
             {{S::VideoCodec, "wmv2"}, {S::VideoSize, "320x240"}, {S::VideoFrameRate, "25"},
              {S::VideoBitrate, "256k"}, {S::AudioCodec, "wmav2"}, {S::AudioChannels, "2"}}},
            {Separator(), QString(), {}},
            {"MP3 - MPEG Layer-3 Audio (*.mp3)", ".mp3",
             {{S::ForceFormat, "mp3"}, {S::AudioCodec, "libmp3lame"}, {S::AudioBitrate, "128k"},
              {S::AudioSamples, "44100"}}},
            {"WAV - Waveform Audio (*.wav)", ".wav",
             {{S::ForceFormat, "wav"}, {S::AudioCodec, "pcm_s16le"}, {S::AudioChannels, "2"}}},
            {"AAC - Advanced Audio Coding (*.aac)", ".aac",
             {{S::ForceFormat, "aac"}, {S::AudioCodec, "libfaac"}, {S::AudioChannels, "2"},
              {S::AudioBitrate, "128k"}, {S::AudioSamples, "48000"}}},
            {"AC3 - Dolby Digital AC-3 (*.ac3)", ".ac3",
             {{S::ForceFormat, "ac3"}, {S::AudioCodec, "ac3"}, {S::AudioChannels, "2"},
              {S::AudioBitrate, "128k"}, {S::AudioSamples, "48000"}}},
        };
    }();
    return rows;
}

QStringList Names()
{
    QStringList names;
    // Separator rows are included, in table order, so combo boxes show the groups.
    for (const Preset &p : All())
        names << p.Name;
    return names;
}

QStringList AudioNames()
{
    // The audio rows are the last four: indices 21 to 24 of the 25 rows, right after the separator
    // at index 20. Adding or moving a row shifts this offset.
    return Names().mid(21);
}

const Preset *Find(const QString &name)
{
    // A linear search in table order; the first row with the name wins, and a separator's name
    // gives nullptr.
    for (const Preset &p : All())
        if (!p.IsSeparator() && p.Name == name)
            return &p;
    return nullptr;
}

void ApplyTo(const Preset &preset, AVC &job)
{
    // Pairs are applied in list order, so when two pairs name the same setting, the later one
    // wins. Nothing is cleared here: settings the preset lacks keep the job's earlier values
    // unless the caller cleared them first, as AVCCTL does.
    for (const auto &[setting, value] : preset.Settings) {
        switch (setting) {
        case Setting::VideoCodec: job.setVideoCodec(value); break;
        case Setting::VideoBitrate: job.setVideoBitrate(value); break;
        case Setting::VideoFrameRate: job.setVideoFrameRate(value); break;
        case Setting::VideoSize: job.setVideoSize(value); break;
        case Setting::VideoAspectRatio: job.setVideoAspectRatio(value); break;
        case Setting::MaxVideoBitrate: job.setMaxVideoBitrate(value); break;
        case Setting::VideoQuantiserScale: job.setVideoQuantiserScale(value); break;
        case Setting::GroupOfPictureSize: job.setGroupOfPictureSize(value); break;
        case Setting::ForceFormat: job.setForceFormat(value); break;
        case Setting::AudioCodec: job.setAudioCodec(value); break;
        case Setting::AudioBitrate: job.setAudioBitrate(value); break;
        case Setting::AudioSamples: job.setAudioSamples(value); break;
        case Setting::AudioChannels: job.setAudioChannels(value); break;
        }
    }
}

} // namespace ConvertPresets
