/*
 * Turns a list of property name and text pairs into calls on an AVC job's setters, so table-driven
 * cases can give job settings as plain rows. The pairs are applied in list order, which lets a
 * case give settings in any order and check that the job's output puts them in its own.
 */
#pragma once
#include "convert/AVC.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QtTest>

#include <functional>
#include <utility>

// Job settings by their property names, for table-driven cases.
using Settings = QList<std::pair<QString, QString>>;
// Registered with the meta-type system so a QTest column can hold a Settings value and QFETCH can
// read it back.
Q_DECLARE_METATYPE(Settings)

inline void applySettings(AVC &job, const Settings &settings)
{
    // Built once per process. DeInterlace and SameQuality take a boolean, so their wrappers treat
    // exactly the text True as on and any other text, such as true or an empty text, as off.
    static const QHash<QString, std::function<void(AVC &, const QString &)>> setters = {
        {"VideoBitrate", &AVC::setVideoBitrate},
        {"VideoFrameRate", &AVC::setVideoFrameRate},
        {"VideoSize", &AVC::setVideoSize},
        {"VideoCodec", &AVC::setVideoCodec},
        {"VideoFourCCTag", &AVC::setVideoFourCCTag},
        {"VideoAspectRatio", &AVC::setVideoAspectRatio},
        {"VideoBitrateTolerance", &AVC::setVideoBitrateTolerance},
        {"ForceFormat", &AVC::setForceFormat},
        {"TargetFormat", &AVC::setTargetFormat},
        {"RateControlBuffer", &AVC::setRateControlBuffer},
        {"GroupOfPictureSize", &AVC::setGroupOfPictureSize},
        {"VideoQuantiserScale", &AVC::setVideoQuantiserScale},
        {"MaxVideoBitrate", &AVC::setMaxVideoBitrate},
        {"AudioCodec", &AVC::setAudioCodec},
        {"AudioFourCCTag", &AVC::setAudioFourCCTag},
        {"AudioBitrate", &AVC::setAudioBitrate},
        {"AudioSamples", &AVC::setAudioSamples},
        {"AudioChannels", &AVC::setAudioChannels},
        {"DeInterlace", [](AVC &j, const QString &v) { j.setDeInterlace(v == "True"); }},
        {"SameQuality", [](AVC &j, const QString &v) { j.setSameQuality(v == "True"); }},
    };
    for (const auto &[name, value] : settings) {
        // An unknown name fails the current test with the name as its message; QVERIFY2 returns
        // from this helper, so the settings after it are not applied.
        QVERIFY2(setters.contains(name), qPrintable(name));
        setters[name](job, value);
    }
}
