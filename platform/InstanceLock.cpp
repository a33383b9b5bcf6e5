/*
 * Takes a per-user lock file in the runtime folder, or marks the instance unguarded when that
 * folder cannot be had.
 */
#include "platform/InstanceLock.h"
#include "platform/Registry.h"

#include <QLockFile>

namespace platform {

InstanceLock::InstanceLock() = default;
InstanceLock::~InstanceLock() = default;

bool InstanceLock::TryLock()
{
    if (m_held || m_unguarded)
        return true;
    const QString dir = RuntimeDir();
    if (dir.isEmpty()) {
        m_unguarded = true;
        return true;
    }
    m_lock = std::make_unique<QLockFile>(dir + QStringLiteral("/strimble.lock"));
    // A stale time of 0 turns off the age test, so an old lock is never taken over for its age
    // alone.
    m_lock->setStaleLockTime(0);
    // A timeout of 0 never waits: another instance's lock gives false at once.
    m_held = m_lock->tryLock(0);
    return m_held;
}

} // namespace platform
