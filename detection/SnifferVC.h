#pragma once
#include <QObject>
#include <QString>

// The browser hook monitor: switches the hook library on and off and raises
// OnHookPacket for every header text the library hands over.
class SnifferVC : public QObject
{
    Q_OBJECT
public:
    explicit SnifferVC(QObject *parent = nullptr);
    ~SnifferVC() override;

    // appPath: the program folder, ending in "/", that holds Core.dll.
    void SetAppPath(const QString &appPath) { m_appPath = appPath; }
    bool Sniffing() const { return m_sniffing; }
    // Errors are not reported: the monitor simply stays off.
    void StartHook();
    void EndHook();

signals:
    void OnHookPacket(const QString &text);

private:
    QString m_appPath;
    void *m_library = nullptr;
    bool m_sniffing = false;
};
