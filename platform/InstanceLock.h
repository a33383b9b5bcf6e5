#pragma once
#include <QString>
#include <memory>

class QLockFile;

namespace platform {

// One running instance per user: a lock file in the runtime folder.
class InstanceLock
{
public:
    InstanceLock();
    ~InstanceLock();
    // True when this process holds the lock (also when it already did).
    bool TryLock();

private:
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
};

} // namespace platform
