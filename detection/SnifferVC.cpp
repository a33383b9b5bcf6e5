#include "detection/SnifferVC.h"

#include "detection/frmMessage.h"

#include <QFile>
#include <dlfcn.h>
#include <unistd.h>

SnifferVC::SnifferVC(QObject *parent) : QObject(parent)
{
    // Top-level and never shown: the window only carries the text box and
    // the channel; an off-screen window could still surface under some
    // window managers.
    m_message = new frmMessage;
    connect(m_message, &frmMessage::mOnPacket, this, &SnifferVC::OnHookPacket);
}

SnifferVC::~SnifferVC()
{
    if (m_sniffing)
        SetSniffing(false);
    delete m_message;
    if (m_library)
        dlclose(m_library);
}

void *SnifferVC::Library()
{
    if (!m_library) {
        const QByteArray path = QFile::encodeName(m_appPath + QStringLiteral("Core.dll"));
        m_library = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    }
    return m_library;
}

void SnifferVC::SetSniffing(bool on)
{
    m_sniffing = on;
    if (on && m_message)
        m_message->Listen(); // a name that was busy at creation may be free now
    if (on)
        m_browserHost.Enable(m_appPath, getpid());
    else
        m_browserHost.Disable();
    void *library = Library();
    if (!library)
        return;
    if (on) {
        using StartFn = int (*)(int);
        if (auto start = reinterpret_cast<StartFn>(dlsym(library, "StartHook")))
            start(static_cast<int>(getpid()));
    } else {
        using EndFn = int (*)();
        if (auto end = reinterpret_cast<EndFn>(dlsym(library, "EndHook")))
            end();
    }
}

SnifferVC::HookStatus SnifferVC::HookState()
{
    // An older library without the call reports nothing either way.
    using StateFn = int (*)();
    void *library = m_sniffing ? Library() : nullptr;
    auto state = library ? reinterpret_cast<StateFn>(dlsym(library, "HookState")) : nullptr;
    switch (state ? state() : 0) {
    case 1: return HookStatus::Running;
    case 2: return HookStatus::NoPermission;
    case 3: return HookStatus::Ended;
    case 4: return HookStatus::CapabilitiesKept;
    case 5: return HookStatus::CouldNotStart;
    default: return HookStatus::Off;
    }
}

QString SnifferVC::HookReason()
{
    using ReasonFn = const char *(*)();
    void *library = m_sniffing ? Library() : nullptr;
    auto reason = library ? reinterpret_cast<ReasonFn>(dlsym(library, "HookReason")) : nullptr;
    const char *text = reason ? reason() : nullptr;
    // The library's words reach a tooltip: one short line.
    return text ? QString::fromLocal8Bit(text).simplified().left(200) : QString();
}
