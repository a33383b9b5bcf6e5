#include "convert/CDOSOutputs.h"

#include "platform/AppInfo.h"
#include "platform/MessageBox.h"

#include <QEventLoop>
#include <QPointer>
#include <QStringDecoder>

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

QString CDOSOutputs::ExecuteCommand(const QString &CommandLine)
{
    if (!CommandLine.isEmpty())
        setCommandLine(CommandLine);

    if (mCommandLine.isEmpty()) {
        showError(QStringLiteral("Command Line empty"));
        return QString();
    }

    QString program = mProgram;
    QStringList arguments = mArguments;
    if (!mHaveVector) {
        arguments = QProcess::splitCommand(mCommandLine);
        program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    }
    if (program.isEmpty()) {
        showError(QStringLiteral("File or command not found"));
        return QString();
    }

    auto *process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProgram(program);
    process->setArguments(arguments);
    process->start(QIODevice::ReadOnly);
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
        return QString();
    }

    // A run started from a handler of this run nests inside it.
    QProcess *const outer = mProcess;
    mProcess = process;
    mOutputs.clear();
    mExitCode = -1;
    mNormalExit = false;

    QPointer<CDOSOutputs> self(this);
    QEventLoop loop;
    QStringDecoder decoder(QStringDecoder::Utf8);
    auto drain = [this, process, &decoder]() {
        // Handlers run nested in here and may end the run or this object.
        QPointer<CDOSOutputs> guard(this);
        while (guard && process->bytesAvailable() > 0) {
            const QByteArray bytes = process->read(ChunkSize);
            if (bytes.isEmpty())
                break;
            const QString chunk = decoder.decode(bytes);
            mOutputs += chunk;
            emit ReceiveOutputs(chunk);
        }
    };
    connect(process, &QProcess::readyRead, &loop, drain);
    connect(process, &QProcess::finished, &loop,
            [this, &loop](int code, QProcess::ExitStatus status) {
                mExitCode = code;
                mNormalExit = (status == QProcess::NormalExit);
                loop.quit();
            });
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);

    if (process->state() != QProcess::NotRunning || process->bytesAvailable() > 0)
        drain();
    if (self && process->state() != QProcess::NotRunning)
        loop.exec();
    if (!self)
        return QString();

    drain();
    if (!self)
        return QString();
    mProcess = outer;
    process->disconnect();
    delete process;

    emit CommandOver();
    return self ? mOutputs : QString();
}
