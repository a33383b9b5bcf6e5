#pragma once
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class AVC;
class QComboBox;

// The conversion control a job window places (invisible) to convert one
// file: owns the preset list, names the output file, runs one AVC job and
// reports Progress and Status.
class AVCCTL : public QObject
{
    Q_OBJECT

public:
    // The values of the settings panel kept in the per-user store.
    struct PanelValues
    {
        QString Combo1 = QStringLiteral("AVI - DivX Video (*.avi)"); // preset
        QString Combo2 = QStringLiteral("mpeg4");  // video codec
        QString Combo3 = QStringLiteral("360");    // video bit rate
        QString Combo4 = QStringLiteral("mp3");    // audio codec
        QString Combo5 = QStringLiteral("128");    // audio bit rate
        QString Combo6 = QStringLiteral("44100");  // audio sample rate
        QString Combo7 = QStringLiteral("29.97");  // frame rate
        QString Combo8 = QStringLiteral("320x240"); // frame size
        int Check1 = 0;      // SameQuality
        int Check2 = 0;      // DeInterlace
        bool Option1 = false; // Mono
        bool Option2 = true;  // Stereo
        QString Combo9 = QStringLiteral(".avi");   // extension
    };

    static QString StoreApp() { return QStringLiteral("RevevadOV"); }
    static QString StoreSection() { return QStringLiteral("Options"); }

    // appPath: the program folder holding the converter; empty means the
    // folder of the running executable.
    explicit AVCCTL(QObject *parent = nullptr, const QString &appPath = QString());
    ~AVCCTL() override;
    // The output and work files of the program's conversions under way,
    // shared by every control: two that start at once must not both find a
    // name free. By default the control keeps its own.
    void SetClaimedNames(std::shared_ptr<QSet<QString>> shared)
    {
        if (shared)
            m_claimed = std::move(shared);
    }

    void setAppPath(const QString &appPath);

    void InitialParam(QComboBox *AllConvertType, bool IsAudio);
    void ConvertFLV(const QString &FormatType, const QString &SourceFileName,
                    const QString &OutputDirectory);
    void ConvertFLVStop();

    // The converted file's name, free when the conversion started on the
    // disk and among every conversion this program runs: the source's base
    // name with "C", then "C(1)", "C(2)", ... and the preset's extension.
    QString TargetFile;
    QString TargetFileName;
    // What the converter writes meanwhile, beside TargetFile with ".part"
    // before the extension (which tells the converter the format). Only a
    // successful conversion puts it under TargetFile, never over a file that
    // stands there; any other end removes it.
    QString WorkFile;

    // Whether the last conversion really produced its file: set before its
    // final Status. False for a cancelled run, a converter that exited with
    // an error, and an output that is missing or empty.
    bool LastSucceeded() const { return mLastSucceeded; }
    bool IsBusy() const { return mBusy; }
    // Whether the converter of the last ConvertFLV runs now. ConvertFLV
    // returns once it has started; its Status comes when it ends.
    bool IsConverting() const;

    const PanelValues &Panel() const { return mPanel; }
    QString InputVideo() const { return mInputVideo; }
    QString OutputDirectory() const { return mOutputDirectory; }
    AVC *Job() const { return AVC1; }

    // The preset list as the windows and the job commands need it.
    static QStringList PresetNames();      // all 25 rows
    static QStringList AudioPresetNames(); // the four audio presets
    static bool IsPreset(const QString &name);
    static QString PresetExtension(const QString &name); // "" when not a preset

signals:
    void Progress(qint32 GrossTime, qint32 CurrentTime);
    void Status(const QString &StatusText);

private:
    void onConverting(qint32 lDuration, qint32 lProgress);
    void onCancelled();
    void onComplete();
    void onErrorEvent(const QString &ErrorMessage);
    void loadPanel();
    void savePanel() const;
    bool claimTarget(bool withWorkFile);
    std::shared_ptr<QSet<QString>> m_claimed = std::make_shared<QSet<QString>>();
    bool commitTarget();
    void discardWork();
    void releaseClaims();

    AVC *AVC1;
    bool mBusy = false;
    bool mStopped = false;
    bool mLastSucceeded = false;
    QString mInputVideo;
    QString mOutputDirectory;
    QString mTargetBase, mTargetExtension;
    PanelValues mPanel;
};
