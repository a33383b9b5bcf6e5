#pragma once
#include <QString>
#include <memory>

class QLockFile;

namespace platform {

// One running instance per user: a lock file in the private runtime folder.
// Without that folder there is no place that another user could not take
// first, so there is no lock at all: Unguarded() then says so.
class InstanceLock
{
public:
    InstanceLock();
    ~InstanceLock();
    // True when this process holds the lock (also when it already did), or
    // when no lock can be had at all; false when another instance holds it.
    bool TryLock();
    bool Unguarded() const { return m_unguarded; }

private:
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
    bool m_unguarded = false;
};

} // namespace platform
