/*
 * Builds every button picture at run time from SVG resources rather than from image files. A face
 * is an opaque blue fill, a state panel, a white SVG glyph tinted by SourceIn composition, and a
 * caption shrunk until it fits. NavButton and JobButton differ only in their FaceLayout numbers;
 * TitleButton draws close or minimize faces; Dress hands the four pixmaps to a PictureButton.
 * Renderers are cached by name in a static hash, and the resources are registered on the first
 * lookup.
 */
#include "ui/Pictures.h"

#include "ui/PictureButton.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QtMath>

#include <algorithm>
#include <memory>

// The pictures live in a static library: its resources must be registered
// by name, or the linker may leave them out.
static void initPictureResources()
{
    Q_INIT_RESOURCE(pictures);
}

namespace Pictures {

namespace {

const QColor kBlue(93, 142, 232);
const QColor kBlueDeep(52, 98, 190);
const QColor kInk(255, 255, 255);
const QColor kInkDisabled(214, 220, 232, 125);

enum class State { Normal, Hover, Pressed, Disabled };

qreal screenRatio()
{
    // Before a QGuiApplication exists this is 1.0, and a ratio below 1 is raised to 1.
    return qGuiApp ? qMax<qreal>(1.0, qGuiApp->devicePixelRatio()) : 1.0;
}

QPixmap canvas(QSize size, qreal dpr)
{
    // Backed in device pixels: 50x50 at a ratio of 2 gives a 100x100 pixmap that painters still
    // treat as 50x50.
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    return pm;
}

// name: a file in resources/pictures without ".svg"; an unknown name draws nothing.
QSvgRenderer &svg(const QString &name)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    // operator[] inserts an empty pointer for a new name, which is filled just below; a renderer
    // for an unknown name is cached too.
    auto &r = cache[name];
    if (!r) {
        // The static local runs the resource registration once, before the first renderer opens a
        // resource path.
        static const bool once = (initPictureResources(), true);
        Q_UNUSED(once);
        r = std::make_shared<QSvgRenderer>(QStringLiteral(":/pictures/%1.svg").arg(name));
    }
    return *r;
}

QFont uiFont(int pixels)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    return f;
}

// Shrinks the font until the text fits: captions must never be clipped.
QFont fitted(QFont f, const QString &text, qreal width)
{
    // Shrinking stops at 8 pixels whatever the width.
    while (f.pixelSize() > 8 && QFontMetrics(f).horizontalAdvance(text) > width)
        f.setPixelSize(f.pixelSize() - 1);
    return f;
}

QString glyphFor(const QString &kind)
{
    const QString k = kind.trimmed().toLower();
    // For example " Guide " becomes "nav-guide" and "add url" becomes "job-add"; any other kind
    // gets no glyph and a face with the caption alone.
    for (const char *nav : {"guide", "download", "convert", "options", "about", "sites"})
        if (k == QLatin1String(nav))
            return QStringLiteral("nav-") + k;
    for (const char *job : {"start", "stop", "delete", "location"})
        if (k == QLatin1String(job))
            return QStringLiteral("job-") + k;
    if (k == QLatin1String("add url"))
        return QStringLiteral("job-add");
    return {};
}

// The white picture alone, tinted, at its final size: one SVG serves every state.
QPixmap tinted(const QString &name, QSizeF size, const QColor &ink, qreal dpr)
{
    // The layer is rounded up to whole logical pixels: a side of 26.5 gives 27.
    QPixmap layer = canvas(QSize(qCeil(size.width()), qCeil(size.height())), dpr);
    QPainter p(&layer);
    svg(name).render(&p, QRectF(QPointF(0, 0), size));
    // SourceIn keeps the SVG's alpha but replaces its colour with ink, so one white SVG serves
    // every state and the shadow.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(QPointF(0, 0), layer.deviceIndependentSize()), ink);
    return layer;
}

void drawGlyph(QPainter &p, const QString &name, QRectF box, const QColor &ink)
{
    // The glyph is a square on the box's shorter side, centred in the box.
    const qreal side = qMin(box.width(), box.height());
    const QPointF at(box.center().x() - side / 2, box.center().y() - side / 2);
    // The painter's own device ratio keeps the glyph as sharp as the pixmap it lands on.
    p.drawPixmap(at, tinted(name, QSizeF(side, side), ink, p.device()->devicePixelRatioF()));
}

// ---- button faces ----------------------------------------------------------

struct FaceLayout
{
    // Logical pixels measured from the face's top.
    qreal glyphTop, glyphSide, captionTop, captionHeight;
    int captionPixels;
    qreal radius;
};

void drawPanel(QPainter &p, QRectF r, qreal radius, State st)
{
    // Normal and Disabled draw no panel and leave the blue fill showing.
    if (st == State::Hover) {
        p.setPen(QPen(QColor(255, 255, 255, 150), 1));
        p.setBrush(QColor(255, 255, 255, 48));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    } else if (st == State::Pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(kBlueDeep);
        p.drawRoundedRect(r, radius, radius);
        // Inset: a shadow along the top and left edges, light along the bottom.
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(r, radius, radius);
        p.setClipPath(clip);
        p.setPen(QPen(QColor(20, 50, 120, 150), 2.5));
        p.setBrush(Qt::NoBrush);
        // Clipped to r, a rect grown by 2 on the right and bottom keeps its stroke only along the
        // top and left, which reads as an inset shadow.
        p.drawRoundedRect(r.adjusted(0, 0, 2, 2), radius, radius);
        p.restore();
        p.setPen(QPen(QColor(255, 255, 255, 70), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
}

QPixmap face(QSize size, State st, const QString &kind, const QString &caption,
             const FaceLayout &l)
{
    const qreal dpr = screenRatio();
    QPixmap pm = canvas(size, dpr);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The opaque blue fill goes down first, so the rounded panel corners blend into it.
    p.fillRect(QRect(QPoint(0, 0), size), kBlue);
    const QRectF r = QRectF(0, 0, size.width(), size.height()).adjusted(1.5, 1.5, -1.5, -1.5);
    drawPanel(p, r, l.radius, st);

    // Pressed moves the glyph and the caption one pixel right and down.
    const qreal shift = st == State::Pressed ? 1 : 0;
    const QColor ink = st == State::Disabled ? kInkDisabled : kInk;
    const QString g = glyphFor(kind);
    if (!g.isEmpty()) {
        QRectF box(0, l.glyphTop, l.glyphSide, l.glyphSide);
        box.moveLeft((size.width() - l.glyphSide) / 2);
        box.translate(shift, shift);
        // A faint copy drawn one pixel lower serves as a shadow; disabled faces go without it.
        if (st != State::Disabled)
            drawGlyph(p, g, box.translated(0, 1), QColor(20, 50, 130, 70));
        drawGlyph(p, g, box, ink);
    }

    // Leaves two pixels of margin on each side.
    const QFont f = fitted(uiFont(l.captionPixels), caption, size.width() - 4);
    p.setFont(f);
    QRectF tr(0, l.captionTop, size.width(), l.captionHeight);
    // With no glyph the caption is centred over the whole face.
    if (g.isEmpty())
        tr = QRectF(0, 0, size.width(), size.height());
    tr.translate(shift, shift);
    if (st != State::Disabled) {
        p.setPen(QColor(20, 50, 130, 110));
        p.drawText(tr.translated(0, 1), Qt::AlignHCenter | Qt::AlignVCenter, caption);
    }
    p.setPen(ink);
    p.drawText(tr, Qt::AlignHCenter | Qt::AlignVCenter, caption);
    return pm;
}

QString captionOf(const QString &kind)
{
    const QString k = kind.trimmed();
    if (k.isEmpty())
        return k;
    // "Add URL" keeps its capitals; single words read as before.
    return k.contains(QLatin1Char(' ')) ? k : k.left(1).toUpper() + k.mid(1).toLower();
}

ButtonPictures buttonSet(const QString &kind, QSize size, const FaceLayout &l)
{
    const QString caption = captionOf(kind);
    return {face(size, State::Normal, kind, caption, l), face(size, State::Hover, kind, caption, l),
            face(size, State::Pressed, kind, caption, l),
            face(size, State::Disabled, kind, caption, l)};
}

QPixmap titleFace(QSize size, State st, bool close)
{
    const qreal dpr = screenRatio();
    QPixmap pm = canvas(size, dpr);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(QPoint(0, 0), size), kBlue);
    const QRectF r = QRectF(0, 0, size.width(), size.height()).adjusted(1, 1, -1, -1);
    QColor fill(255, 255, 255, 36);
    QColor border(255, 255, 255, 90);
    if (st == State::Hover) {
        // Close turns red on hover; minimize only brightens.
        fill = close ? QColor(224, 64, 60) : QColor(255, 255, 255, 80);
        border = QColor(255, 255, 255, 170);
    } else if (st == State::Pressed) {
        fill = close ? QColor(170, 36, 36) : kBlueDeep;
        border = QColor(20, 50, 120, 160);
    } else if (st == State::Disabled) {
        fill = Qt::transparent;
        border = QColor(255, 255, 255, 50);
    }
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);

    const QColor ink = st == State::Disabled ? kInkDisabled : kInk;
    const qreal shift = st == State::Pressed ? 1 : 0;
    // The glyph is rendered at the full button size, shifted one pixel when pressed.
    p.drawPixmap(QPointF(shift, shift),
                 tinted(close ? QStringLiteral("title-close") : QStringLiteral("title-minimize"),
                        size, ink, dpr));
    return pm;
}

QPixmap whole(const QString &name, QSize size, qreal dpr)
{
    QPixmap pm = canvas(size, dpr);
    QPainter p(&pm);
    svg(name).render(&p, QRectF(QPointF(0, 0), size));
    return pm;
}

} // namespace

ButtonPictures NavButton(const QString &kind, QSize size)
{
    FaceLayout l;
    // For an 80x70 button: side min(34, 35) = 34, top 7.7, caption at 43.7, caption height 70 -
    // 43.7 - 4 = 22.3.
    l.glyphSide = qMin<qreal>(34, size.height() * 0.5);
    l.glyphTop = size.height() * 0.11;
    l.captionTop = l.glyphTop + l.glyphSide + 2;
    l.captionHeight = size.height() - l.captionTop - 4;
    l.captionPixels = 12;
    l.radius = 6;
    return buttonSet(kind, size, l);
}

ButtonPictures JobButton(const QString &kind, QSize size)
{
    FaceLayout l;
    // The width term takes over on narrow buttons: 30 pixels wide gives a side of 18.
    l.glyphSide = std::min({26.0, size.height() * 0.47, size.width() - 12.0});
    l.glyphTop = size.height() * 0.1;
    l.captionTop = l.glyphTop + l.glyphSide + 1;
    l.captionHeight = size.height() - l.captionTop - 3;
    l.captionPixels = 11;
    l.radius = 5;
    return buttonSet(kind, size, l);
}

ButtonPictures TitleButton(const QString &kind, QSize size)
{
    const QString k = kind.trimmed().toLower();
    // Matched after trimming and lower-casing; every other kind gets the minimize face.
    const bool close = k == QLatin1String("close") || k == QLatin1String("exit") ||
                       k == QLatin1String("x");
    return {titleFace(size, State::Normal, close), titleFace(size, State::Hover, close),
            titleFace(size, State::Pressed, close), titleFace(size, State::Disabled, close)};
}

void Dress(PictureButton *button, const ButtonPictures &pictures)
{
    // A null button is ignored.
    if (button)
        button->SetPictures(pictures.normal, pictures.hover, pictures.pressed, pictures.disabled);
}

QPixmap GuidePicture()
{
    return whole(QStringLiteral("guide"), QSize(800, 286), screenRatio());
}

QImage AppMark(int size)
{
    // Below 32 pixels the film perforations would only blur.
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Below 32 pixels the small variant is used.
    svg(size < 32 ? QStringLiteral("app-small") : QStringLiteral("app"))
        .render(&p, QRectF(0, 0, size, size));
    return img;
}

QIcon AppIcon()
{
    QIcon icon;
    // One entry per size, each drawn from the SVG at that size.
    for (int s : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(AppMark(s)));
    return icon;
}

// 32 pixels: the tray scales them down to 16 or 22 and up on dense screens.
QPixmap TrayIconActive()
{
    // A ratio fixed at 1.0 gives 32x32 real pixels on any screen.
    return whole(QStringLiteral("tray-active"), QSize(32, 32), 1.0);
}

QPixmap TrayIconDeActive()
{
    return whole(QStringLiteral("tray-inactive"), QSize(32, 32), 1.0);
}

} // namespace Pictures
