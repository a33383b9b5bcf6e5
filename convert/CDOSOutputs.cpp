/*
 * Starts one child program per ExecuteCommand and returns without waiting. drain decodes the
 * child's output as UTF-8 and passes it on in chunks through ReceiveOutputs. onFinished records
 * the exit result, frees the process and raises CommandOver. A program and argument vector given
 * through SetCommand are started as they are; otherwise the command text is split. A failed start
 * shows a message box and returns false.
 */
#include "convert/CDOSOutputs.h"

#include "platform/AppInfo.h"
#include "platform/MessageBox.h"

#include <QPointer>

#include <cerrno>

namespace {
void showError(const QString &text)
{
    platform::ShowMessage(nullptr, platform::MsgIcon::Error, platform::AppTitle(), text);
}
} // namespace

CDOSOutputs::CDOSOutputs(QObject *parent)
    : QObject(parent)
{
}

CDOSOutputs::~CDOSOutputs()
{
    // An owner that goes away mid-run takes its child with it.
    if (mProcess) {
        // Disconnected first, so no drain or onFinished runs into the object being destroyed; the
        // wait is capped at 2 s.
        mProcess->disconnect(this);
        mProcess->kill();
        mProcess->waitForFinished(2000);
    }
}

void CDOSOutputs::setCommandLine(const QString &DOSCommand)
{
    mCommandLine = DOSCommand;
    mHaveVector = false;
    mProgram.clear();
    mArguments.clear();
}

void CDOSOutputs::SetCommand(const QString &DOSCommand, const QString &program,
                             const QStringList &arguments)
{
    mCommandLine = DOSCommand;
    mProgram = program;
    mArguments = arguments;
    mHaveVector = true;
}

bool CDOSOutputs::ExecuteCommand(const QString &CommandLine)
{
    // A second start is refused while mProcess is set.
    if (mProcess)
        return false;
    if (!CommandLine.isEmpty())
        setCommandLine(CommandLine);

    if (mCommandLine.isEmpty()) {
        showError(QStringLiteral("Command Line empty"));
        return false;
    }

    QString program = mProgram;
    QStringList arguments = mArguments;
    if (!mHaveVector) {
        arguments = QProcess::splitCommand(mCommandLine);
        program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    }
    if (program.isEmpty()) {
        showError(QStringLiteral("File or command not found"));
        return false;
    }

    auto *process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Standard input is the null device, so a child that reads input gets end-of-file instead of
    // blocking.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProgram(program);
    process->setArguments(arguments);
    process->start(QIODevice::ReadOnly);
    // errno is taken right after start, before later calls can change it; it is shown only when
    // the failure looks like pipe trouble.
    const int startErrno = errno;
    if (!process->waitForStarted(30000)) {
        // Pipe trouble is reported by QProcess before it forks; everything
        // else (missing file, no execute permission) comes from exec.
        const bool pipeFailed =
            process->errorString().contains(QLatin1String("pipe"), Qt::CaseInsensitive);
        delete process;
        if (pipeFailed)
            showError(QStringLiteral("CreatePipe failed. Error: ") + QString::number(startErrno));
        else
            showError(QStringLiteral("File or command not found"));
        return false;
    }

    mProcess = process;
    mOutputs.clear();
    // A fresh decoder for each run keeps a byte sequence cut off at the end of one run from
    // carrying into the next. A character split between two chunks is held back until the
    // following read.
    mDecoder = QStringDecoder(QStringDecoder::Utf8);
    mExitCode = -1;
    mNormalExit = false;
    connect(process, &QProcess::readyRead, this, &CDOSOutputs::drain);
    connect(process, &QProcess::finished, this, &CDOSOutputs::onFinished);
    return true;
}

void CDOSOutputs::drain()
{
    // Handlers may end the run or this object between two chunks.
    QPointer<CDOSOutputs> guard(this);
    QPointer<QProcess> process(mProcess);
    // Each pass reads at most ChunkSize bytes. The loop stops when a handler deleted this object
    // or the process, or when a new run has replaced it.
    while (guard && process && process == mProcess && process->bytesAvailable() > 0) {
        const QByteArray bytes = process->read(ChunkSize);
        if (bytes.isEmpty())
            break;
        const QString chunk = mDecoder.decode(bytes);
        mOutputs += chunk;
        emit ReceiveOutputs(chunk);
    }
}

void CDOSOutputs::onFinished(int code, QProcess::ExitStatus status)
{
    QPointer<CDOSOutputs> self(this);
    // The exit values are stored before the last drain, so handlers of the final chunks already
    // see them.
    mExitCode = code;
    mNormalExit = (status == QProcess::NormalExit);
    drain();
    if (!self || !mProcess)
        return;
    QProcess *process = mProcess;
    // Cleared before CommandOver, so IsRunning is false and a handler may start the next run.
    mProcess = nullptr;
    process->disconnect(this);
    // We are inside its finished signal: let it return before it goes.
    process->deleteLater();
    emit CommandOver();
}
