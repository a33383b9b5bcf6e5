#pragma once
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

class PictureButton;

// The program's own pictures: SVG files in resources/pictures, compiled in.
// Button pictures carry the screen's pixel ratio, so they stay sharp when the
// button paints them into its rectangle.
namespace Pictures {

struct ButtonPictures
{
    QPixmap normal, hover, pressed, disabled;
};

// kind: "Guide", "Download", "Convert", "Options", "About" or "Sites"
// (case does not matter). A glyph with the kind as its caption underneath.
ButtonPictures NavButton(const QString &kind, QSize size = QSize(80, 69));

// kind: "Start", "Stop", "Delete" or "Location".
ButtonPictures JobButton(const QString &kind, QSize size = QSize(50, 56));

// kind: "Minimize" (also "Minimise", "_") or "Close" (also "Exit", "x").
ButtonPictures TitleButton(const QString &kind, QSize size = QSize(22, 21));

// Hands the four pictures to the button.
void Dress(PictureButton *button, const ButtonPictures &pictures);

// 800 x 286: the three steps a new user takes, on the window's blue.
QPixmap GuidePicture();

QIcon AppIcon();
// The program's mark at one size, as the icon theme gets it too.
QImage AppMark(int size);
QPixmap TrayIconActive();
QPixmap TrayIconDeActive();

} // namespace Pictures
