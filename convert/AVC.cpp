/*
 * Builds a converter command from codec settings, runs it through CDOSOutputs, and turns the
 * converter's output into progress signals. optionItems turns the setting strings into flag/value
 * pairs. From those pairs come both the displayed command text (OptionText, BuildCommandLine) and
 * the argument list that is actually started (OptionArguments), so both share one order.
 * ConvertMedia checks the file names and the converter file, then hands both forms to CDOSOutputs.
 * onReceiveOutputs reads "Duration: " once and "time=" from each chunk, emitting Converting, or
 * Cancelled once CancelConvert has run; onCommandOver emits Complete.
 */
#include "convert/AVC.h"

#include "convert/CDOSOutputs.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cmath>
#include <limits>

AVC::AVC(QObject *parent)
    : QObject(parent)
    , mDosOutputs(new CDOSOutputs(this))
{
    // Output chunks and the end of the command reach this class only through these two
    // connections.
    connect(mDosOutputs, &CDOSOutputs::ReceiveOutputs, this, &AVC::onReceiveOutputs);
    connect(mDosOutputs, &CDOSOutputs::CommandOver, this, &AVC::onCommandOver);
}

AVC::~AVC() = default;

// Only the option strings and the two switches are reset; the source and destination names,
// mCancel and the duration are left as they are.
void AVC::ClearCodecSettings()
{
    for (QString *s : {&mVideoCodec, &mVideoBitrate, &mVideoFrameRate, &mVideoSize,
                       &mVideoAspectRatio, &mVideoFourCCTag, &mVideoBitrateTolerance,
                       &mMaxVideoBitrate, &mVideoQuantiserScale, &mGroupOfPictureSize,
                       &mRateControlBuffer, &mForceFormat, &mTargetFormat, &mAudioCodec,
                       &mAudioFourCCTag, &mAudioBitrate, &mAudioSamples, &mAudioChannels})
        s->clear();
    mSameQuality = false;
    mDeInterlace = false;
}

// Order: -y, then the video items in table order, then -deinterlace and -sameq, then the audio
// items. For example, OverWrite with bitrate "800k" and codec "mpeg4" gives -y, -b 800k, -vcodec
// mpeg4.
QList<std::pair<QString, QString>> AVC::optionItems(bool OverWrite) const
{
    // A flag without a value is a switch; an empty value leaves the item out.
    const std::pair<const char *, const QString *> videoItems[] = {
        {"-b", &mVideoBitrate},          {"-r", &mVideoFrameRate},
        {"-s", &mVideoSize},             {"-vcodec", &mVideoCodec},
        {"-vtag", &mVideoFourCCTag},     {"-aspect", &mVideoAspectRatio},
        {"-bt", &mVideoBitrateTolerance}, {"-f", &mForceFormat},
        {"-target", &mTargetFormat},     {"-bufsize", &mRateControlBuffer},
        {"-g", &mGroupOfPictureSize},    {"-qscale", &mVideoQuantiserScale},
        {"-maxrate", &mMaxVideoBitrate},
    };
    const std::pair<const char *, const QString *> audioItems[] = {
        {"-acodec", &mAudioCodec}, {"-atag", &mAudioFourCCTag}, {"-ab", &mAudioBitrate},
        {"-ar", &mAudioSamples},   {"-ac", &mAudioChannels},
    };

    QList<std::pair<QString, QString>> items;
    if (OverWrite)
        items.append({QStringLiteral("-y"), QString()});
    for (const auto &item : videoItems)
        if (!item.second->isEmpty())
            items.append({QString::fromLatin1(item.first), *item.second});
    if (mDeInterlace)
        items.append({QStringLiteral("-deinterlace"), QString()});
    if (mSameQuality)
        items.append({QStringLiteral("-sameq"), QString()});
    for (const auto &item : audioItems)
        if (!item.second->isEmpty())
            items.append({QString::fromLatin1(item.first), *item.second});
    return items;
}

// Every flag and every non-empty value is followed by a space, e.g. "-y -b 800k ". This trailing
// space separates the options from the quoted destination in BuildCommandLine.
QString AVC::OptionText(bool OverWrite) const
{
    QString text;
    for (const auto &item : optionItems(OverWrite)) {
        text += item.first + QLatin1Char(' ');
        if (!item.second.isEmpty())
            text += item.second + QLatin1Char(' ');
    }
    return text;
}

QStringList AVC::OptionArguments(bool OverWrite) const
{
    // Because values are split on spaces, a value holding spaces always becomes several arguments
    // after its flag.
    QStringList args;
    for (const auto &item : optionItems(OverWrite)) {
        args << item.first;
        // A value may carry further options of its own ("mpeg4 -vtag divx").
        args << item.second.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return args;
}

// The trailing slash is guaranteed so that ConverterName() can be appended directly.
QString AVC::resolvedAppPath() const
{
    QString path = mAppPathOverride.isEmpty() ? QCoreApplication::applicationDirPath()
                                              : mAppPathOverride;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// Returns the path unchanged when it exists, and an empty string when it is empty or missing, so a
// missing file turns into an empty argument.
QString AVC::GetShortName(const QString &path)
{
    // "\" is an ordinary file-name character here, not a separator.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return QString();
    return path;
}

QString AVC::BuildCommandLine(bool OverWrite) const
{
    // Source and destination are quoted but the converter path is not; each part goes through
    // GetShortName, so a missing file leaves an empty part.
    return GetShortName(resolvedAppPath() + ConverterName()) + QLatin1String(" -i ") + QLatin1Char('"')
        + GetShortName(mSourceFile) + QLatin1Char('"') + QLatin1Char(' ')
        + OptionText(OverWrite) + QLatin1Char('"') + GetShortName(mDestFile) + QLatin1Char('"');
}

void AVC::ConvertMedia(bool OverWrite)
{
    mAppPath = resolvedAppPath();

    if (mSourceFile.isEmpty()) {
        emit ErrorEvent(QStringLiteral("No source filename defined"));
        return;
    }
    if (mDestFile.isEmpty()) {
        emit ErrorEvent(QStringLiteral("No destination filename defined"));
        return;
    }

    // The short name of the destination exists only for an existing file.
    const QString destPath = mDestFile;
    // If the destination cannot be created here, GetShortName returns empty for it and the last
    // argument is empty.
    if (!QFileInfo::exists(destPath)) {
        QFile f(destPath);
        if (f.open(QIODevice::WriteOnly))
            f.close();
    }

    const QString converter = mAppPath + ConverterName();
    const QString commandLine = BuildCommandLine(OverWrite);

    // isFile rejects a folder of that name as well as a missing file.
    if (!QFileInfo(converter).isFile()) {
        emit ErrorEvent(QStringLiteral("Unable to locate ") + ConverterName());
        return;
    }

    // Started from the same pieces as the text, one argument per item.
    QStringList args;
    args << QStringLiteral("-i") << GetShortName(mSourceFile) << OptionArguments(OverWrite)
         << GetShortName(mDestFile);
    // Records the program and its arguments exactly as they are handed over to be started.
    mStartedArguments = QStringList(converter) + args;
    mDosOutputs->SetCommand(commandLine, converter, args);
    mDosOutputs->ExecuteCommand(QString());
}

void AVC::CancelConvert()
{
    // mCancel is never cleared in the shown code, so from now on every progress chunk emits
    // Cancelled instead of Converting.
    mCancel = true;
    QProcess *process = mDosOutputs->Process();
    if (!process)
        return;
    // The converter ends its ffmpeg on SIGTERM; a converter that hangs is
    // killed outright a little later.
    process->terminate();
    // The timer's context is the process object, so if that object is destroyed first the kill is
    // never called.
    QTimer::singleShot(2000, process, [process]() { process->kill(); });
}

QString AVC::CommandLine() const
{
    return mDosOutputs->CommandLine();
}

int AVC::ExitCode() const
{
    // -1 unless NormalExit() holds, so a crashed or killed converter never reports a real exit
    // code.
    return mDosOutputs->NormalExit() ? mDosOutputs->ExitCode() : -1;
}

QProcess *AVC::ConverterProcess() const
{
    return mDosOutputs->Process();
}

// Skips blanks, collects digits and at most one point, and stops at the first other character:
// "12.5x" gives 12.5, "1.2.3" gives 1.2, " 3 4" gives 34, and "" or "ab" gives 0.
double AVC::ReadNumber(const QString &text)
{
    QString digits;
    bool point = false;
    for (const QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n'))
            continue;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits += c;
        } else if (c == QLatin1Char('.') && !point) {
            point = true;
            digits += c;
        } else {
            break;
        }
    }
    bool ok = false;
    const double v = digits.toDouble(&ok);
    return ok ? v : 0.0;
}

int AVC::RoundHalfEven(double value)
{
    // Clamped to the qint32 range afterwards. For example, 2.5 becomes 2 and 3.5 becomes 4.
    const double r = std::nearbyint(value); // default rounding: halves to even
    if (r >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (r <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return int(r);
}

int AVC::TimeToSeconds(const QString &text)
{
    // "00:01:30.50" gives 0*3600 + 1*60 + 30.5 = 90.5, which rounds to 90; fewer than three parts
    // give 0.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 3)
        return 0;
    return RoundHalfEven(ReadNumber(parts[0]) * 3600 + ReadNumber(parts[1]) * 60
                         + ReadNumber(parts[2]));
}

void AVC::onReceiveOutputs(const QString &CommandOutputs)
{
    QString chunk = CommandOutputs;
    // NUL characters are removed before any search.
    chunk.remove(QChar(0));

    // The duration is parsed only once; the 8 characters after "Duration: " are taken, so
    // "00:02:05.33" is read as "00:02:05", which gives 125.
    if (!mDurationSeen && mDuration == 0) {
        const int at = chunk.indexOf(QLatin1String("Duration: "));
        mDurationSeen = at >= 0;
        if (mDurationSeen)
            mDuration = TimeToSeconds(chunk.mid(at + 10, 8));
    }

    const int at = chunk.indexOf(QLatin1String("time="));
    if (at < 0)
        return;
    // Only the first "time=" in the chunk is used, with up to 8 characters after it: "time=12.34
    // bitrate" gives "12.34 bi", which reads as 12.34.
    const double position = ReadNumber(chunk.mid(at + 5, 8));
    // A zero position emits nothing, neither progress nor a cancel notice.
    if (position == 0)
        return;
    if (mCancel)
        emit Cancelled();
    else
        emit Converting(mDuration, RoundHalfEven(position));
}

void AVC::onCommandOver()
{
    emit Complete();
}
