#pragma once
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs one console program, hands its merged stdout/stderr to the owner in
// chunks of at most 256 bytes, and returns once the child's output has ended.
// The wait is a nested event loop, so windows and timers keep running even
// while the child writes nothing.
class CDOSOutputs : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString CommandLine READ CommandLine WRITE setCommandLine)
    Q_PROPERTY(QString Outputs READ Outputs)

public:
    static constexpr int ChunkSize = 256;

    explicit CDOSOutputs(QObject *parent = nullptr);
    ~CDOSOutputs() override;

    QString CommandLine() const { return mCommandLine; }
    // Sets the text alone; the child is then started from that text split by
    // QProcess::splitCommand. Callers that pass file names use SetCommand.
    void setCommandLine(const QString &DOSCommand);
    // Sets the displayed text together with the argument vector that is
    // really started, so a file name never goes through any splitting.
    void SetCommand(const QString &DOSCommand, const QString &program,
                    const QStringList &arguments);

    QString Outputs() const { return mOutputs; }

    QString ExecuteCommand(const QString &CommandLine = QString());

    // The child of the running ExecuteCommand, nullptr when idle. Lets the
    // owner end exactly this run's process.
    QProcess *Process() const { return mProcess; }

    // Outcome of the last run that started: exit code, and whether the child
    // exited by itself (false when it was killed by a signal).
    int ExitCode() const { return mExitCode; }
    bool NormalExit() const { return mNormalExit; }

signals:
    void ReceiveOutputs(const QString &CommandOutputs);
    void CommandOver();

private:
    void readAvailable();

    QString mCommandLine;
    QString mProgram;
    QStringList mArguments;
    bool mHaveVector = false;
    QString mOutputs;
    QProcess *mProcess = nullptr;
    int mExitCode = -1;
    bool mNormalExit = false;
};
