#pragma once
// Gives the test process a runtime folder of its own before the application
// object exists. Without XDG_RUNTIME_DIR, Qt makes /tmp/runtime-<user> and the
// program falls back to a folder in the user's cache; both would outlive the
// test. The folder goes when the process ends. Every test gets it. A test may still point XDG_RUNTIME_DIR
// elsewhere later.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace testing {

class PrivateRuntime
{
public:
    PrivateRuntime()
    {
        // A test that runs itself as a child (which may be killed, or become
        // another user) leaves the runtime folder to the parent it came from.
        if (qEnvironmentVariableIsSet(kMarker))
            return;
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/strimble-run-XXXXXX"));
        if (m_dir->isValid()) {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir->path()));
            qputenv(kMarker, "1");
        }
    }

private:
    static constexpr const char *kMarker = "STRIMBLE_TEST_RUNTIME_SET";
    std::unique_ptr<QTemporaryDir> m_dir;
};

inline PrivateRuntime privateRuntime;

} // namespace testing
