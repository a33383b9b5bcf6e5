/*
 * Runs the program's start and its event loop. Start checks for the core file, loads the options
 * hidden, takes the single-instance lock, reads the monitored file types and loads the main
 * window, stopping at the first failing step with its Outcome. Main turns that outcome into an
 * exit code, quits the application once the main window has unloaded, and routes stop signals
 * through a self-pipe to the main window's Terminate.
 */
#include "shell/StartInitial.h"
#include "shell/frmMain.h"

#include "platform/AppInfo.h"
#include "platform/MessageBox.h"
#include "settings/frmOptions.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGTERM, SIGINT and SIGHUP end the program the way Exit does. A handler
// may do next to nothing, so it only wakes the event loop through a pipe.
int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    // errno is saved and restored so the write cannot disturb the code the signal interrupted.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
    errno = saved;
}

bool CatchStopSignals()
{
    // The pipe is made once; close-on-exec keeps it from spawned programs, and non-blocking keeps
    // the handler from stalling on a full pipe.
    if (g_stopPipe[0] < 0 && ::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of making them fail.
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
    return true;
}

} // namespace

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
    if (m_lock.Unguarded())
        platform::ShowMessage(nullptr, platform::MsgIcon::Warning, platform::AppTitle(),
                              QStringLiteral("No private runtime folder could be made ($XDG_RUNTIME_DIR or "
                                             "~/.cache/strimble-runtime, owned by you and closed to others).\r\n"
                                             "The browser monitor stays off, and a second copy of the program "
                                             "is not prevented."));

    // Line breaks typed into the box are not part of any type.
    QString types = m_options->Values()->Text(OptionValues::FileTypes);
    // Example: "\r\n.mp4;.avi;" becomes ".mp4;.avi;"; a result left empty keeps the default list.
    types.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    if (!types.isEmpty())
        MonitorFileTypes = types;

    m_main = std::make_unique<frmMain>(m_options.get(), m_appPath, MonitorFileTypes);
    // Load fails only when the save folder is missing and cannot be made.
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
    // A second copy exits quietly with 0; the two failed starts exit with 1.
    case Outcome::SecondInstance:
        return 0;
    case Outcome::MissingCoreFile:
    case Outcome::InvalidSaveDirectory:
        return 1;
    case Outcome::Running:
        break;
    }
    // Queued, so quitting runs only after unload has returned to the event loop.
    QObject::connect(start.MainWindow(), &frmMain::Unloaded, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (CatchStopSignals()) {
        auto *stop = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(stop, &QSocketNotifier::activated, start.MainWindow(), [&start] {
            char drain[32];
            // The non-blocking read drains every byte, so one notifier activation answers any
            // number of signals.
            while (::read(g_stopPipe[0], drain, sizeof(drain)) > 0) {
            }
            start.MainWindow()->Terminate();
        });
    }
    return app.exec();
}
