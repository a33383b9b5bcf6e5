#pragma once
#include "detection/HostRegistration.h"

#include <QObject>
#include <QPointer>
#include <QString>

class frmMessage;

// The browser hook monitor: switches the hook library on and off and raises
// OnHookPacket for every change of its message window's text box.
//
// The message window and its channel exist from construction, so a text
// sent into the channel reaches OnHookPacket whether or not the hook is on;
// the hook only decides whether the capture helper is feeding it.
class SnifferVC : public QObject
{
    Q_OBJECT
public:
    explicit SnifferVC(QObject *parent = nullptr);
    ~SnifferVC() override;

    // appPath: the program folder, ending in "/", that holds Core.dll.
    void SetAppPath(const QString &appPath) { m_appPath = appPath; }
    bool Sniffing() const { return m_sniffing; }
    // Stores the flag, then calls the library's StartHook(getpid()) when
    // true, EndHook() when false, on every assignment. Results are ignored;
    // a missing library just means no texts arrive. The browser extension's
    // host is registered and switched on and off along with it.
    void SetSniffing(bool on);
    // Restores the flag without calling the library.
    void LoadSniffing(bool on) { m_sniffing = on; }
    void StartHook() { SetSniffing(true); }
    void EndHook() { SetSniffing(false); }

    // What the hook library says of its capture helper.
    enum class HookStatus { Off, Running, NoPermission, Ended, CapabilitiesKept, CouldNotStart };
    HookStatus HookState();
    // Why the helper could not start or ended, in words; empty otherwise.
    QString HookReason();

    frmMessage *mfrmMessage() const { return m_message; }

signals:
    void OnHookPacket(const QString &cPacket);

private:
    void *Library();

    QString m_appPath;
    void *m_library = nullptr;
    bool m_sniffing = false;
    QPointer<frmMessage> m_message;
    HostRegistration m_browserHost;
};
