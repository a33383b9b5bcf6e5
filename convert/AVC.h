#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>

class CDOSOutputs;
class QProcess;

// One conversion job: turns its settings into the converter's command line,
// runs the converter and reports progress in whole seconds of media time.
// One object serves one conversion.
class AVC : public QObject
{
    Q_OBJECT

public:
    static QString ConverterName() { return QStringLiteral("avformat.dll"); }

    explicit AVC(QObject *parent = nullptr);
    ~AVC() override;

    // Program folder holding the converter. Empty (the default) means the
    // folder of the running executable.
    void setAppPath(const QString &path) { mAppPathOverride = path; }

    void setSourceFile(const QString &StrValue) { mSourceFile = StrValue; }
    void setDestFile(const QString &StrValue) { mDestFile = StrValue; }
    void setVideoCodec(const QString &StrValue) { mVideoCodec = StrValue; }
    void setVideoBitrate(const QString &StrValue) { mVideoBitrate = StrValue; }
    void setVideoFrameRate(const QString &StrValue) { mVideoFrameRate = StrValue; }
    void setVideoSize(const QString &StrValue) { mVideoSize = StrValue; }
    void setVideoAspectRatio(const QString &StrValue) { mVideoAspectRatio = StrValue; }
    void setVideoFourCCTag(const QString &StrValue) { mVideoFourCCTag = StrValue; }
    void setVideoBitrateTolerance(const QString &StrValue) { mVideoBitrateTolerance = StrValue; }
    void setMaxVideoBitrate(const QString &StrValue) { mMaxVideoBitrate = StrValue; }
    void setVideoQuantiserScale(const QString &StrValue) { mVideoQuantiserScale = StrValue; }
    void setGroupOfPictureSize(const QString &StrValue) { mGroupOfPictureSize = StrValue; }
    void setRateControlBuffer(const QString &StrValue) { mRateControlBuffer = StrValue; }
    void setForceFormat(const QString &StrValue) { mForceFormat = StrValue; }
    void setTargetFormat(const QString &StrValue) { mTargetFormat = StrValue; }
    void setAudioCodec(const QString &StrValue) { mAudioCodec = StrValue; }
    void setAudioFourCCTag(const QString &StrValue) { mAudioFourCCTag = StrValue; }
    void setAudioBitrate(const QString &StrValue) { mAudioBitrate = StrValue; }
    void setAudioSamples(const QString &StrValue) { mAudioSamples = StrValue; }
    void setAudioChannels(const QString &StrValue) { mAudioChannels = StrValue; }
    void setSameQuality(bool value) { mSameQuality = value; }
    void setDeInterlace(bool value) { mDeInterlace = value; }

    // Empties every codec setting and flag (source and destination stay), so
    // that a preset applied to a used job sets exactly its own options.
    void ClearCodecSettings();

    void ConvertMedia(bool OverWrite);
    void CancelConvert();

    // The option text of the current settings: each item followed by one blank.
    QString OptionText(bool OverWrite) const;
    // The same items as separate arguments. Option values are program-made
    // texts and are split on blanks; file names never pass through here.
    QStringList OptionArguments(bool OverWrite) const;

    // The converter's command line for the current settings, as displayed.
    // Names of files that do not exist (yet) show as empty quoted names.
    QString BuildCommandLine(bool OverWrite) const;
    // The converter's command line of the last ConvertMedia (as displayed).
    QString CommandLine() const;
    // The argument vector that was really started (program first).
    QStringList StartedArguments() const { return mStartedArguments; }

    // Result of the last run: the converter's exit code, -1 when it did not
    // exit by itself (ended by a signal) or never ran.
    int ExitCode() const;

    CDOSOutputs *Runner() const { return mDosOutputs; }
    QProcess *ConverterProcess() const;

    // Progress parsing, exposed for the owner's and tests' use.
    static double ReadNumber(const QString &text);
    static int RoundHalfEven(double value);
    static int TimeToSeconds(const QString &text);
    // Short path form: the path itself when the file exists, else "".
    static QString GetShortName(const QString &path);

signals:
    void Converting(qint32 lDuration, qint32 lProgress);
    void Complete();
    void Cancelled();
    void ErrorEvent(const QString &ErrorMessage);

private:
    void onReceiveOutputs(const QString &CommandOutputs);
    void onCommandOver();
    QString resolvedAppPath() const;
    QList<std::pair<QString, QString>> optionItems(bool OverWrite) const;

    CDOSOutputs *mDosOutputs;
    QString mAppPathOverride;
    QString mAppPath;
    qint32 mDuration = 0;
    bool mDurationSeen = false;
    bool mCancel = false;
    QStringList mStartedArguments;

    QString mSourceFile, mDestFile;
    QString mVideoCodec, mVideoBitrate, mVideoFrameRate, mVideoSize, mVideoAspectRatio,
        mVideoFourCCTag, mVideoBitrateTolerance, mMaxVideoBitrate, mVideoQuantiserScale,
        mGroupOfPictureSize, mRateControlBuffer, mForceFormat, mTargetFormat;
    QString mAudioCodec, mAudioFourCCTag, mAudioBitrate, mAudioSamples, mAudioChannels;
    bool mSameQuality = false;
    bool mDeInterlace = false;
};
