#pragma once
// A real main window and options dialog for tests of the job windows: the
// built program folder (its converter is used), settings and downloads in
// the test's own temporary folder. HOME must point there already.
#include "common/PrivateRuntime.h"
#include "settings/frmOptions.h"
#include "shell/frmMain.h"

#include <QLineEdit>
#include <QTemporaryDir>

#include <memory>

namespace testing {

inline bool StartMainWindow(const QTemporaryDir &tmp, QString &target, std::unique_ptr<frmOptions> &options,
                            std::unique_ptr<frmMain> &main)
{
    qputenv("XDG_CONFIG_HOME", tmp.filePath(QStringLiteral("config")).toUtf8());
    const QString app = qEnvironmentVariable("STRIMBLE_APP_DIR") + QLatin1Char('/');
    options = std::make_unique<frmOptions>(app);
    options->mINI.Path = tmp.filePath(QStringLiteral("setting.ini"));
    target = tmp.path() + QStringLiteral("/Downloads/");
    options->txtDownloadPath->setText(target);
    main = std::make_unique<frmMain>(options.get(), app, QString());
    return main->Load();
}

} // namespace testing
