#pragma once
#include <QString>

namespace platform {

// The title used by message boxes and the base name of the executable.
inline QString AppTitle() { return QStringLiteral("Strimble"); }
inline QString ExeBaseName() { return QStringLiteral("strimble"); }
inline QString ProductName() { return QStringLiteral("Tarnwick Strimble"); }
constexpr int VersionMajor = 2;
constexpr int VersionMinor = 0;

} // namespace platform
