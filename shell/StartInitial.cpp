#include "shell/StartInitial.h"
#include "shell/frmMain.h"

#include "platform/AppInfo.h"
#include "platform/MessageBox.h"
#include "settings/frmOptions.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>

StartInitial::StartInitial(const QString &programFolder)
    : m_appPath(programFolder.endsWith(QLatin1Char('/')) ? programFolder
                                                         : programFolder + QLatin1Char('/'))
{
}

StartInitial::~StartInitial()
{
    // The main window refers to the dialog: it goes first.
    m_main.reset();
    m_options.reset();
}

QString StartInitial::DefaultMonitorFileTypes()
{
    return QStringLiteral(".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;"
                          ".mpg;.mpeg;.mp3;.wma;.mp3;.wav;");
}

StartInitial::Outcome StartInitial::Start()
{
    if (!QFile::exists(m_appPath + QStringLiteral("Core.dll"))) {
        platform::ShowMessage(nullptr, platform::MsgIcon::Error, platform::AppTitle(),
                              QStringLiteral("Missed requisite file!"));
        return Outcome::MissingCoreFile;
    }
    MonitorFileTypes = DefaultMonitorFileTypes();

    m_options = std::make_unique<frmOptions>(m_appPath);
    m_options->LoadSettings();

    if (!m_lock.TryLock())
        return Outcome::SecondInstance;

    // Line breaks typed into the box are not part of any type.
    QString types = m_options->Values()->Text(OptionValues::FileTypes);
    types.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    if (!types.isEmpty())
        MonitorFileTypes = types;

    m_main = std::make_unique<frmMain>(m_options.get(), m_appPath, MonitorFileTypes);
    if (!m_main->Load())
        return Outcome::InvalidSaveDirectory;
    return Outcome::Running;
}

int StartInitial::Main(QApplication &app)
{
    app.setApplicationName(platform::ExeBaseName());
    // Hiding to the tray or closing the options dialog must not end the run.
    app.setQuitOnLastWindowClosed(false);

    StartInitial start(QCoreApplication::applicationDirPath());
    switch (start.Start()) {
    case Outcome::SecondInstance:
        return 0;
    case Outcome::MissingCoreFile:
    case Outcome::InvalidSaveDirectory:
        return 1;
    case Outcome::Running:
        break;
    }
    QObject::connect(start.MainWindow(), &frmMain::Unloaded, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    return app.exec();
}
