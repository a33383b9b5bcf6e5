#include "platform/ShellOpen.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace platform {

void OpenFile(const QString &path)
{
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return;
    // No association: let the user pick a program, then run it with the file
    // as its one argument (never through a shell).
    const QString program = QFileDialog::getOpenFileName(
        nullptr, QStringLiteral("Open With"), QStringLiteral("/usr/bin"));
    if (!program.isEmpty() && QFileInfo(program).isExecutable())
        QProcess::startDetached(program, {path});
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
