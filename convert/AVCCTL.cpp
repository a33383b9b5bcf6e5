/*
 * Drives one conversion at a time for a job window. It looks up a preset, derives a free output
 * name, reserves that name in a set that other controls can share, and hands the settings to its
 * AVC job, which runs the converter. The job's signals come back through onConverting,
 * onCancelled, onComplete and onErrorEvent, which forward Progress and Status. onComplete moves
 * the finished work file onto the reserved name through commitTarget, and discardWork then removes
 * whatever work file is left and drops the reservations. Panel values are read from the per-user
 * store on construction and written back on destruction.
 */
#include "convert/AVCCTL.h"

#include "convert/AVC.h"
#include "convert/ConvertPresets.h"
#include "platform/MessageBox.h"
#include "platform/NoReplace.h"
#include "platform/UserStore.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSet>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when the name cannot be used. A successful lstat means something stands there, a dangling
// link included. Any failure other than ENOENT, such as no search right on the folder, also counts
// as taken, so the name is skipped rather than risked.
bool standsOnDisk(const QString &path)
{
    struct stat st;
    // A dangling link still takes the name.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

// Bounds both the "C(n)" candidates tried by claimTarget and the rename retries in commitTarget;
// when the bound is reached, both return false.
constexpr int kMaxNameTries = 100000;

} // namespace

AVCCTL::AVCCTL(QObject *parent, const QString &appPath)
    : QObject(parent)
    , AVC1(new AVC(this))
{
    AVC1->setAppPath(appPath);
    connect(AVC1, &AVC::Converting, this, &AVCCTL::onConverting);
    connect(AVC1, &AVC::Cancelled, this, &AVCCTL::onCancelled);
    connect(AVC1, &AVC::Complete, this, &AVCCTL::onComplete);
    connect(AVC1, &AVC::ErrorEvent, this, &AVCCTL::onErrorEvent);
    // Runs after the fields are initialised, so any key missing from the store keeps its
    // PanelValues default.
    loadPanel();
}

AVCCTL::~AVCCTL()
{
    // A control that goes mid-run (its job deleted, the program closing)
    // ends its converter the way Stop does, so that the converter has ended
    // its ffmpeg before the unfinished file is removed.
    AVC1->disconnect(this);
    // The job's signals were cut off first, so the ending run's Complete cannot reach onComplete
    // and commit a half-written file during teardown. Only after the converter has ended does
    // discardWork delete the file it was writing.
    if (QProcess *process = AVC1->ConverterProcess()) {
        process->terminate();
        // terminate allows up to 3 s; kill then allows up to another 3 s.
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    discardWork();
    delete AVC1;
    AVC1 = nullptr;
    // Runs after the job is gone because it reads only mPanel.
    savePanel();
}

void AVCCTL::setAppPath(const QString &appPath)
{
    AVC1->setAppPath(appPath);
}

QStringList AVCCTL::PresetNames()
{
    return ConvertPresets::Names();
}

QStringList AVCCTL::AudioPresetNames()
{
    return ConvertPresets::AudioNames();
}

bool AVCCTL::IsPreset(const QString &name)
{
    return ConvertPresets::Find(name) != nullptr;
}

QString AVCCTL::PresetExtension(const QString &name)
{
    const ConvertPresets::Preset *p = ConvertPresets::Find(name);
    return p ? p->Extension : QString();
}

void AVCCTL::InitialParam(QComboBox *AllConvertType, bool IsAudio)
{
    if (!AllConvertType)
        return;
    // Only the full list yields to the event loop between rows. The widget can be destroyed
    // meanwhile; the QPointer then turns null and the loop stops before it touches a deleted box.
    QPointer<QComboBox> list(AllConvertType);
    list->clear();
    if (IsAudio) {
        list->addItems(ConvertPresets::AudioNames());
        return;
    }
    for (const QString &row : ConvertPresets::Names()) {
        QCoreApplication::processEvents();
        if (!list)
            return;
        list->addItem(row);
    }
}

void AVCCTL::ConvertFLV(const QString &FormatType, const QString &SourceFileName,
                        const QString &OutputDirectory)
{
    if (mBusy)
        return;
    // Set before anything is emitted, so a reentrant call from a Progress receiver returns at
    // once. An unknown FormatType returns without starting and leaves mBusy set.
    mBusy = true;
    mLastSucceeded = false;
    mInputVideo = SourceFileName;
    mOutputDirectory = OutputDirectory;

    QPointer<AVCCTL> self(this);
    // A receiver may delete this control; the QPointer detects that before any member is used
    // again.
    emit Progress(0, 1);
    if (!self)
        return;

    const ConvertPresets::Preset *preset = ConvertPresets::Find(FormatType);
    if (!preset) {
        platform::ShowMessage(nullptr, platform::MsgIcon::Warning, QStringLiteral("Not Supported"),
                              QStringLiteral("Error: ") + FormatType
                                  + QStringLiteral(" is not defined."));
        return;
    }
    // Cleared first so the job carries exactly the preset's options and none left from an earlier
    // run.
    AVC1->ClearCodecSettings();
    ConvertPresets::ApplyTo(*preset, *AVC1);

    // Only "/" separates folders; "\" belongs to the file name.
    const QString &source = SourceFileName;
    // Example: "/v/clip.x.flv" gives fileName "clip.x.flv", the first dot is at 4 and the base is
    // "clip". When there is no "/", lastIndexOf gives -1 and the whole text is used. A name with
    // no dot gives an empty base and a target such as "C.avi".
    const QString fileName = source.mid(source.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = fileName.indexOf(QLatin1Char('.'));
    mTargetBase = dot >= 0 ? fileName.left(dot) : QString();
    mTargetExtension = preset->Extension;
    claimTarget(true);

    AVC1->setSourceFile(SourceFileName);
    AVC1->setDestFile(WorkFile);
    // OverWrite is true because claimTarget has just created WorkFile empty, and the converter
    // must write over that placeholder.
    AVC1->ConvertMedia(true);
}

// Picks the first free name; with withWorkFile, also creates the work file
// beside it, exclusively, which holds that name against other programs too.
bool AVCCTL::claimTarget(bool withWorkFile)
{
    // A candidate is skipped when any control sharing this set has reserved it or when it stands
    // on disk.
    QSet<QString> &claimed = *m_claimed;
    for (int n = 0; n < kMaxNameTries; ++n) {
        const QString stem = mTargetBase + QLatin1Char('C')
            + (n == 0 ? QString() : QLatin1Char('(') + QString::number(n) + QLatin1Char(')'));
        // mOutputDirectory is joined with no separator, so it must end in "/". With base "clip"
        // and ".avi", n = 0 gives "clipC.avi", and n = 2 gives "clipC(2).avi" with the work file
        // "clipC(2).part.avi".
        const QString target = mOutputDirectory + stem + mTargetExtension;
        if (claimed.contains(target) || standsOnDisk(target))
            continue;
        if (withWorkFile) {
            const QString work = mOutputDirectory + stem + QStringLiteral(".part") + mTargetExtension;
            if (claimed.contains(work))
                continue;
            // O_CREAT with O_EXCL fails with EEXIST when anything took the name after the checks
            // above. O_NOFOLLOW keeps a link from being followed.
            const int fd = ::open(QFile::encodeName(work).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && errno == EEXIST)
                continue;
            // Any other failure (no such folder, no right to write) is the
            // converter's to report; the names are still this job's.
            if (fd >= 0)
                ::close(fd);
            WorkFile = work;
            claimed.insert(work);
        }
        TargetFileName = stem + mTargetExtension;
        TargetFile = target;
        claimed.insert(target);
        return true;
    }
    return false;
}

// Puts the finished work file under its name; a name taken meanwhile (by
// another program or a download) gives way to the next free one.
bool AVCCTL::commitTarget()
{
    for (int tries = 0; tries < kMaxNameTries; ++tries) {
        // RenameNoReplace returns 0 or an errno value. EEXIST means the target was taken after
        // claimTarget, so its reservation is dropped, claimTarget(false) picks the next free name
        // without a new work file, and the same WorkFile is tried again. Any other error returns
        // false and leaves the work file to discardWork.
        const int err = platform::RenameNoReplace(WorkFile, TargetFile);
        if (err == 0) {
            m_claimed->remove(WorkFile);
            // Cleared so that the discardWork that follows deletes nothing.
            WorkFile.clear();
            return true;
        }
        if (err != EEXIST)
            return false;
        m_claimed->remove(TargetFile);
        if (!claimTarget(false))
            return false;
    }
    return false;
}

void AVCCTL::discardWork()
{
    if (!WorkFile.isEmpty())
        QFile::remove(WorkFile);
    releaseClaims();
}

void AVCCTL::releaseClaims()
{
    if (!WorkFile.isEmpty())
        m_claimed->remove(WorkFile);
    if (!TargetFile.isEmpty())
        m_claimed->remove(TargetFile);
    // TargetFile keeps its text for callers reading the result, although it has left the shared
    // set.
    WorkFile.clear();
}

bool AVCCTL::IsConverting() const
{
    return AVC1->ConverterProcess() != nullptr;
}

void AVCCTL::ConvertFLVStop()
{
    // Marks the run as stopped, so onComplete reports "Cancelled" and never commits, whatever exit
    // code the converter gives.
    mStopped = true;
    AVC1->CancelConvert();
}

void AVCCTL::onConverting(qint32 lDuration, qint32 lProgress)
{
    emit Progress(lDuration, lProgress);
}

void AVCCTL::onCancelled()
{
    emit Status(QStringLiteral("Cancelled"));
}

void AVCCTL::onComplete()
{
    const QFileInfo work(WorkFile);
    // Success needs no stop, exit code 0, and a regular work file with at least one byte; only
    // then is it renamed onto the target.
    bool succeeded = !mStopped && AVC1->ExitCode() == 0 && work.isFile() && work.size() > 0;
    if (succeeded)
        succeeded = commitTarget();
    discardWork();
    // Set before Status, so a Status receiver reads this run's result. The QPointer below keeps
    // mBusy untouched when that receiver deleted the control.
    mLastSucceeded = succeeded;

    QPointer<AVCCTL> self(this);
    emit Status(mStopped ? QStringLiteral("Cancelled") : QStringLiteral("Done"));
    if (self)
        mBusy = false;
}

void AVCCTL::onErrorEvent(const QString &ErrorMessage)
{
    // The control stays busy after a failed start; callers rely on that.
    discardWork();
    emit Status(ErrorMessage);
}

void AVCCTL::loadPanel()
{
    const QString app = StoreApp();
    const QString section = StoreSection();
    // Each reader passes the field's current value as the default, so a missing key keeps it.
    auto text = [&](const char *key, QString &field) {
        field = platform::UserStore::Read(app, section, QLatin1String(key), field);
    };
    auto checkState = [&](const char *key, int &field) {
        bool ok = false;
        const int v = platform::UserStore::Read(app, section, QLatin1String(key),
                                                QString::number(field))
                          .trimmed()
                          .toInt(&ok);
        // Only 0, 1 or 2 is accepted; any other number or text keeps the field.
        if (ok && v >= 0 && v <= 2)
            field = v;
    };
    auto flag = [&](const char *key, bool &field) {
        const QString v = platform::UserStore::Read(app, section, QLatin1String(key),
                                                    field ? QStringLiteral("True")
                                                          : QStringLiteral("False"))
                              .trimmed();
        bool isNumber = false;
        const int n = v.toInt(&isNumber);
        // A number means true when it is not zero, and "True"/"False" are matched in any case.
        // Example: "1" and "TRUE" give true, while "yes" leaves the field as it was.
        if (isNumber)
            field = n != 0;
        else if (v.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            field = true;
        else if (v.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            field = false;
    };

    // Read in the panel's own order of restoring.
    QString preset = mPanel.Combo1;
    text("Op1", preset);
    // A stored preset that is no longer a row name is dropped to empty.
    mPanel.Combo1 = ConvertPresets::Names().contains(preset) ? preset : QString();
    text("Op2", mPanel.Combo2);
    text("Op3", mPanel.Combo3);
    text("Op7", mPanel.Combo7);
    text("Op8", mPanel.Combo8);
    text("Op4", mPanel.Combo4);
    text("Op5", mPanel.Combo5);
    text("Op6", mPanel.Combo6);
    checkState("Op9", mPanel.Check1);
    checkState("Op10", mPanel.Check2);
    flag("Op11", mPanel.Option1);
    flag("Op12", mPanel.Option2);
    text("Op13", mPanel.Combo9);
    // An empty stored extension falls back to ".avi".
    if (mPanel.Combo9.isEmpty())
        mPanel.Combo9 = QStringLiteral(".avi");
}

void AVCCTL::savePanel() const
{
    const QString app = StoreApp();
    const QString section = StoreSection();
    auto write = [&](const char *key, const QString &value) {
        platform::UserStore::Write(app, section, QLatin1String(key), value);
    };
    // Booleans are written as "True"/"False" and check states as numbers, the forms loadPanel's
    // readers accept.
    auto boolText = [](bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); };
    write("Op1", mPanel.Combo1);
    write("Op2", mPanel.Combo2);
    write("Op3", mPanel.Combo3);
    write("Op4", mPanel.Combo4);
    write("Op5", mPanel.Combo5);
    write("Op6", mPanel.Combo6);
    write("Op7", mPanel.Combo7);
    write("Op8", mPanel.Combo8);
    write("Op9", QString::number(mPanel.Check1));
    write("Op10", QString::number(mPanel.Check2));
    write("Op11", boolText(mPanel.Option1));
    write("Op12", boolText(mPanel.Option2));
    write("Op13", mPanel.Combo9);
}
