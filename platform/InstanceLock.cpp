#include "platform/InstanceLock.h"
#include "platform/Registry.h"

#include <QDir>
#include <QLockFile>

namespace platform {

InstanceLock::InstanceLock() = default;
InstanceLock::~InstanceLock() = default;

bool InstanceLock::TryLock()
{
    if (m_held)
        return true;
    QString dir = RuntimeDir();
    if (dir.isEmpty())
        dir = QDir::tempPath();
    m_lock = std::make_unique<QLockFile>(dir + QStringLiteral("/strimble.lock"));
    m_lock->setStaleLockTime(0);
    m_held = m_lock->tryLock(0);
    return m_held;
}

} // namespace platform
