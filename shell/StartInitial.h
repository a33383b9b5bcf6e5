#pragma once
#include "platform/InstanceLock.h"

#include <QString>
#include <memory>

class QApplication;
class frmMain;
class frmOptions;

// The start procedure: checks, the options dialog loaded hidden, the single
// instance, then the main window.
class StartInitial
{
public:
    enum class Outcome { Running, MissingCoreFile, SecondInstance, InvalidSaveDirectory };

    // programFolder: the folder of the executable; "/" is appended when missing.
    explicit StartInitial(const QString &programFolder);
    ~StartInitial();

    Outcome Start();
    frmMain *MainWindow() const { return m_main.get(); }
    frmOptions *Options() const { return m_options.get(); }
    QString AppPath() const { return m_appPath; }
    QString MonitorFileTypes;

    static QString DefaultMonitorFileTypes();
    // The program's entry: returns the exit code.
    static int Main(QApplication &app);

private:
    QString m_appPath;
    platform::InstanceLock m_lock;
    std::unique_ptr<frmOptions> m_options;
    std::unique_ptr<frmMain> m_main;
};
