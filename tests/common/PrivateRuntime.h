#pragma once
// Gives the test process a runtime folder of its own before the application
// object exists. Without XDG_RUNTIME_DIR, Qt makes /tmp/runtime-<user> and the
// program falls back to a folder in the user's cache; both would outlive the
// test. The folder goes when the process ends. Every test gets it. A test may still point XDG_RUNTIME_DIR
// elsewhere later.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace testing {

class PrivateRuntime
{
public:
    PrivateRuntime() : m_dir(QDir::tempPath() + QStringLiteral("/strimble-run-XXXXXX"))
    {
        if (m_dir.isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    }

private:
    QTemporaryDir m_dir;
};

inline PrivateRuntime privateRuntime;

} // namespace testing
