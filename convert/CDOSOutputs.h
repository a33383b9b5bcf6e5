#pragma once
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QStringDecoder>

// Runs one console program and hands its merged stdout/stderr to the owner in
// chunks of at most 256 bytes, then CommandOver once the child has exited.
// ExecuteCommand only starts the child: a nested wait would make runs of
// different jobs end in stack order, so a short run waited for a longer one.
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

    // Starts the child; false (after the message box) when it could not
    // start or a run of this object is still going. Outputs() holds the
    // whole output once CommandOver is raised.
    bool ExecuteCommand(const QString &CommandLine = QString());
    bool IsRunning() const { return mProcess != nullptr; }

    // The running child, nullptr when idle. Lets the owner end exactly this
    // run's process.
    QProcess *Process() const { return mProcess; }

    // Outcome of the last run that started: exit code, and whether the child
    // exited by itself (false when it was killed by a signal).
    int ExitCode() const { return mExitCode; }
    bool NormalExit() const { return mNormalExit; }

signals:
    void ReceiveOutputs(const QString &CommandOutputs);
    void CommandOver();

private:
    void drain();
    void onFinished(int code, QProcess::ExitStatus status);

    QString mCommandLine;
    QString mProgram;
    QStringList mArguments;
    bool mHaveVector = false;
    QString mOutputs;
    QProcess *mProcess = nullptr;
    QStringDecoder mDecoder{QStringDecoder::Utf8};
    int mExitCode = -1;
    bool mNormalExit = false;
};
