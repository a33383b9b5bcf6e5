#pragma once
#include <QIcon>
#include <QPixmap>

// The program's own pictures, drawn here so that nothing is borrowed.
namespace Pictures {

QIcon AppIcon();
QPixmap TrayIconActive();
QPixmap TrayIconDeActive();

} // namespace Pictures
