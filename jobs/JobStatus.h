#pragma once
#include <QString>

// The status texts of the job list and the tests every reader applies to
// them. Readers call these; nobody re-types the conditions.
namespace JobStatus {

inline QString Connecting() { return QStringLiteral("Connectting..."); }
inline QString Pending() { return QStringLiteral("Pending..."); }
inline QString Waiting() { return QStringLiteral("Waitting..."); }
inline QString Preparing() { return QStringLiteral("Preparing..."); }
inline QString Finished() { return QStringLiteral("Finished! "); }
inline QString Cancelled() { return QStringLiteral("Cancelled!"); }
QString Downloading(int percent);
QString Converting(int percent);
// A live stream being recorded: "Recording m:ss".
QString Recording(qint64 seconds);

// "Recording m:ss": a live stream being recorded.
bool IsRecording(const QString &status);
// Contains "%" or is a recording: a transfer or conversion under way.
bool IsTransferring(const QString &status);
// Contains "%", or is empty or blanks only.
bool IsRunning(const QString &status);
// Contains "Pending": waits for the scheduler.
bool IsPending(const QString &status);
// Contains "Pending..." or "%": unfinished at exit.
bool IsUnfinishedAtExit(const QString &status);
// Contains "Finished" or "Cancelled": the job window is gone or idle.
bool IsIdle(const QString &status);
// Equals "Cancelled!": the file may be incomplete.
bool IsCancelled(const QString &status);
// Contains "ing": a double-click means Stop.
bool DoubleClickMeansStop(const QString &status);

} // namespace JobStatus

namespace JobStatus {

enum class DoubleClickCommand { Stop, Play, Start };
// What a double-click on a row with this status runs.
DoubleClickCommand ForDoubleClick(const QString &status);

} // namespace JobStatus

namespace JobStatus {

// A job whose transfer or conversion failed: "Failed! " and the reason. It
// counts as stopped everywhere: not running, not waiting, not unfinished.
QString Failed(const QString &reason);
bool IsFailed(const QString &status);

} // namespace JobStatus
