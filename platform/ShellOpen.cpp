#include "platform/ShellOpen.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QUrl>

namespace platform {

namespace {

// xdg-mime is a shell script that may walk many folders; it never takes long
// unless something is wrong.
constexpr int kQueryTimeoutMs = 5000;

OpenWithPicker &pickerSlot()
{
    static OpenWithPicker picker;
    return picker;
}

enum class Association { Known, None, Unknown };

Association queryDefault(const QString &path, QString *program)
{
    const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
    if (mime.isEmpty())
        return Association::Unknown;
    QProcess query;
    query.setProcessChannelMode(QProcess::SeparateChannels);
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mime});
    if (!query.waitForStarted(kQueryTimeoutMs))
        return Association::Unknown;
    if (!query.waitForFinished(kQueryTimeoutMs)) {
        query.kill();
        query.waitForFinished();
        return Association::Unknown;
    }
    if (query.exitStatus() != QProcess::NormalExit)
        return Association::Unknown;
    *program = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    return program->isEmpty() ? Association::None : Association::Known;
}

QString pickProgram(const QString &path)
{
    if (pickerSlot())
        return pickerSlot()(path);
    return QFileDialog::getOpenFileName(nullptr, QStringLiteral("Open With"), QStringLiteral("/usr/bin"));
}

void openWithPicked(const QString &path)
{
    // The program gets the file as its one argument, never through a shell.
    const QString program = pickProgram(path);
    if (!program.isEmpty() && QFileInfo(program).isExecutable())
        QProcess::startDetached(program, {path});
}

} // namespace

QString DefaultProgramFor(const QString &path)
{
    QString program;
    queryDefault(path, &program);
    return program;
}

OpenWithPicker SetOpenWithPicker(OpenWithPicker picker)
{
    OpenWithPicker old = std::move(pickerSlot());
    pickerSlot() = std::move(picker);
    return old;
}

void OpenFile(const QString &path)
{
    QString program;
    if (queryDefault(path, &program) == Association::None) {
        openWithPicked(path);
        return;
    }
    // A default program, or no way to ask: the desktop opens it, and the
    // picker comes only when it cannot. A platform plugin without desktop
    // services still has xdg-open.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return;
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {path}))
        openWithPicked(path);
}

void OpenFolder(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void OpenUrl(const QString &address)
{
    const QUrl url = QUrl::fromUserInput(address);
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

} // namespace platform
