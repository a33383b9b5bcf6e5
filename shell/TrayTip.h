#pragma once
#include "detection/SnifferVC.h"

#include <QString>

class JobListModel;

// The tray icon's tooltip: the product, the jobs running and waiting, and
// the browser monitor's state. monitorNote, when set, replaces the plain
// monitor line with the reason the monitor cannot work.
QString TrayToolTip(const JobListModel &jobs, bool monitorOn, const QString &monitorNote);

// Why the monitor cannot catch, for the tooltip; empty while it can.
// listening: the channel of the browser extension and the helper is open.
QString MonitorNote(bool listening, SnifferVC::HookStatus state, const QString &reason);
