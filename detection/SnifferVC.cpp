#include "detection/SnifferVC.h"

#include <QFile>
#include <dlfcn.h>
#include <unistd.h>

SnifferVC::SnifferVC(QObject *parent) : QObject(parent) {}

SnifferVC::~SnifferVC()
{
    EndHook();
    if (m_library)
        dlclose(m_library);
}

void SnifferVC::StartHook()
{
    if (m_sniffing)
        return;
    if (!m_library) {
        const QByteArray path = QFile::encodeName(m_appPath + QStringLiteral("Core.dll"));
        m_library = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library)
            return;
    }
    using StartFn = int (*)(int);
    auto start = reinterpret_cast<StartFn>(dlsym(m_library, "StartHook"));
    if (!start)
        return;
    start(static_cast<int>(getpid()));
    m_sniffing = true;
}

void SnifferVC::EndHook()
{
    if (!m_sniffing || !m_library)
        return;
    using EndFn = int (*)();
    if (auto end = reinterpret_cast<EndFn>(dlsym(m_library, "EndHook")))
        end();
    m_sniffing = false;
}
