#include "ui/Pictures.h"

#include "ui/PictureButton.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <algorithm>
#include <functional>

namespace Pictures {

namespace {

const QColor kBlue(93, 142, 232);
const QColor kBlueDeep(52, 98, 190);
const QColor kInk(255, 255, 255);
const QColor kInkDisabled(214, 220, 232, 125);
const QColor kText(44, 52, 70);

enum class State { Normal, Hover, Pressed, Disabled };

// A glyph is drawn in white on a 32 x 32 grid; holes are punched with
// DestinationOut so that the glyph can be tinted afterwards as one shape.
using Glyph = std::function<void(QPainter &)>;

qreal screenRatio()
{
    return qGuiApp ? qMax<qreal>(1.0, qGuiApp->devicePixelRatio()) : 1.0;
}

QPixmap canvas(QSize size, qreal dpr)
{
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    return pm;
}

QFont uiFont(int pixels, bool bold = false)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Shrinks the font until the text fits: captions must never be clipped.
QFont fitted(QFont f, const QString &text, qreal width)
{
    while (f.pixelSize() > 8 && QFontMetrics(f).horizontalAdvance(text) > width)
        f.setPixelSize(f.pixelSize() - 1);
    return f;
}

void punch(QPainter &p)
{
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
}

QPen roundPen(qreal w, const QColor &c = Qt::white)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// ---- glyphs (32 x 32 grid) -------------------------------------------------

void glyphBook(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPainterPath left;
    left.moveTo(2.5, 7);
    left.quadTo(9, 6, 15, 9.5);
    left.lineTo(15, 27.5);
    left.quadTo(9, 24.5, 2.5, 25);
    left.closeSubpath();
    QPainterPath right;
    right.moveTo(29.5, 7);
    right.quadTo(23, 6, 17, 9.5);
    right.lineTo(17, 27.5);
    right.quadTo(23, 24.5, 29.5, 25);
    right.closeSubpath();
    p.drawPath(left);
    p.drawPath(right);
    punch(p);
    p.setPen(roundPen(1.6));
    for (qreal y : {12.5, 16.5, 20.5}) {
        p.drawLine(QPointF(5.5, y - 1.2), QPointF(12, y));
        p.drawLine(QPointF(20, y), QPointF(26.5, y - 1.2));
    }
}

void glyphDownload(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPainterPath a;
    a.moveTo(12.5, 2.5);
    a.lineTo(19.5, 2.5);
    a.lineTo(19.5, 12);
    a.lineTo(25, 12);
    a.lineTo(16, 22);
    a.lineTo(7, 12);
    a.lineTo(12.5, 12);
    a.closeSubpath();
    p.drawPath(a);
    p.setPen(roundPen(3.2));
    p.setBrush(Qt::NoBrush);
    QPolygonF tray;
    tray << QPointF(4, 19.5) << QPointF(4, 27.5) << QPointF(28, 27.5) << QPointF(28, 19.5);
    p.drawPolyline(tray);
}

void arrowHead(QPainter &p, QPointF tip, qreal angleDeg, qreal size)
{
    // angleDeg: direction the head points to, in screen degrees (y down).
    const qreal a = qDegreesToRadians(angleDeg);
    const QPointF dir(qCos(a), qSin(a));
    const QPointF side(-dir.y(), dir.x());
    QPolygonF tri;
    tri << tip + dir * (size * 0.55) << tip - dir * (size * 0.45) + side * (size * 0.6)
        << tip - dir * (size * 0.45) - side * (size * 0.6);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(tri);
}

void glyphConvert(QPainter &p)
{
    const QRectF ring(5, 5, 22, 22);
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(3.0));
    // Two arcs chasing each other; Qt angles are counter-clockwise in 1/16 deg.
    p.drawArc(ring, 25 * 16, 125 * 16);
    p.drawArc(ring, 205 * 16, 125 * 16);
    const qreal r = 11;
    const QPointF c(16, 16);
    auto at = [&](qreal deg) {
        const qreal a = qDegreesToRadians(deg);
        return QPointF(c.x() + r * qCos(a), c.y() - r * qSin(a));
    };
    // Heads at the counter-clockwise ends, pointing along the turn.
    arrowHead(p, at(150), 270 - 150, 8.5);
    arrowHead(p, at(330), 270 - 330, 8.5);
    // A small play mark: it is media being turned into media.
    QPolygonF play;
    play << QPointF(13.5, 11.5) << QPointF(21, 16) << QPointF(13.5, 20.5);
    p.setPen(roundPen(1.2));
    p.setBrush(Qt::white);
    p.drawPolygon(play);
}

void glyphGear(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.save();
    p.translate(16, 16);
    for (int i = 0; i < 8; ++i) {
        p.drawRoundedRect(QRectF(-3.2, -15, 6.4, 8), 1.2, 1.2);
        p.rotate(45);
    }
    p.restore();
    p.drawEllipse(QPointF(16, 16), 10.5, 10.5);
    punch(p);
    p.drawEllipse(QPointF(16, 16), 4.6, 4.6);
}

void glyphInfo(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(16, 16), 13.5, 13.5);
    punch(p);
    p.drawEllipse(QPointF(16, 9.5), 2.4, 2.4);
    p.drawRoundedRect(QRectF(13.8, 13.5, 4.4, 11.5), 1.2, 1.2);
    p.drawRect(QRectF(11.5, 22.5, 9, 2.5));
    p.drawRect(QRectF(11.5, 13.5, 4, 2.2));
}

void glyphGlobe(QPainter &p)
{
    const QPointF c(16, 16);
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(2.4));
    p.drawEllipse(c, 13, 13);
    p.setPen(roundPen(1.8));
    p.drawEllipse(c, 5.5, 13);
    p.drawLine(QPointF(16, 3), QPointF(16, 29));
    QPainterPath clip;
    clip.addEllipse(c, 13, 13);
    p.save();
    p.setClipPath(clip);
    p.drawLine(QPointF(3, 16), QPointF(29, 16));
    QPainterPath lat;
    lat.moveTo(4, 10);
    lat.quadTo(16, 13, 28, 10);
    lat.moveTo(4, 22);
    lat.quadTo(16, 19, 28, 22);
    p.drawPath(lat);
    p.restore();
}

void glyphPlay(QPainter &p)
{
    QPolygonF t;
    t << QPointF(10, 5.5) << QPointF(26.5, 16) << QPointF(10, 26.5);
    p.setPen(roundPen(2.5));
    p.setBrush(Qt::white);
    p.drawPolygon(t);
}

void glyphStop(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(7, 7, 18, 18), 2.5, 2.5);
}

void glyphBin(QPainter &p)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(2.6));
    p.drawLine(QPointF(5.5, 8), QPointF(26.5, 8));
    p.setPen(roundPen(2.0));
    p.drawLine(QPointF(12.5, 7), QPointF(13.5, 4));
    p.drawLine(QPointF(13.5, 4), QPointF(18.5, 4));
    p.drawLine(QPointF(18.5, 4), QPointF(19.5, 7));
    QPainterPath body;
    body.moveTo(7.5, 11);
    body.lineTo(24.5, 11);
    body.lineTo(22.8, 27.5);
    body.quadTo(22.6, 29, 21, 29);
    body.lineTo(11, 29);
    body.quadTo(9.4, 29, 9.2, 27.5);
    body.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(body);
    punch(p);
    p.setPen(roundPen(2.0));
    for (qreal x : {12.8, 16.0, 19.2})
        p.drawLine(QPointF(x, 14.5), QPointF(x, 25.5));
}

void glyphFolder(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPainterPath f;
    f.moveTo(3, 8);
    f.quadTo(3, 6, 5, 6);
    f.lineTo(11.5, 6);
    f.lineTo(14.5, 9);
    f.lineTo(27, 9);
    f.quadTo(29, 9, 29, 11);
    f.lineTo(29, 25);
    f.quadTo(29, 27, 27, 27);
    f.lineTo(5, 27);
    f.quadTo(3, 27, 3, 25);
    f.closeSubpath();
    p.drawPath(f);
    punch(p);
    p.setPen(roundPen(1.8));
    p.drawLine(QPointF(3, 13), QPointF(29, 13));
}

Glyph glyphFor(const QString &kind)
{
    const QString k = kind.trimmed().toLower();
    if (k == QLatin1String("guide"))
        return glyphBook;
    if (k == QLatin1String("download"))
        return glyphDownload;
    if (k == QLatin1String("convert"))
        return glyphConvert;
    if (k == QLatin1String("options"))
        return glyphGear;
    if (k == QLatin1String("about"))
        return glyphInfo;
    if (k == QLatin1String("sites"))
        return glyphGlobe;
    if (k == QLatin1String("start"))
        return glyphPlay;
    if (k == QLatin1String("stop"))
        return glyphStop;
    if (k == QLatin1String("delete"))
        return glyphBin;
    if (k == QLatin1String("location"))
        return glyphFolder;
    return {};
}

// The glyph alone, tinted, at its final size.
QPixmap glyphLayer(const Glyph &g, qreal side, const QColor &ink, qreal dpr)
{
    const int px = qCeil(side);
    QPixmap layer = canvas(QSize(px, px), dpr);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / 32.0, side / 32.0);
    g(p);
    p.resetTransform();
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(0, 0, px, px), ink);
    return layer;
}

void drawGlyph(QPainter &p, const Glyph &g, QRectF box, const QColor &ink)
{
    const qreal side = qMin(box.width(), box.height());
    const QPointF at(box.center().x() - side / 2, box.center().y() - side / 2);
    p.drawPixmap(at, glyphLayer(g, side, ink, p.device()->devicePixelRatioF()));
}

// ---- button faces ----------------------------------------------------------

struct FaceLayout
{
    qreal glyphTop, glyphSide, captionTop, captionHeight;
    int captionPixels;
    qreal radius;
};

void drawPanel(QPainter &p, QRectF r, qreal radius, State st)
{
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
    p.fillRect(QRect(QPoint(0, 0), size), kBlue);
    const QRectF r = QRectF(0, 0, size.width(), size.height()).adjusted(1.5, 1.5, -1.5, -1.5);
    drawPanel(p, r, l.radius, st);

    const qreal shift = st == State::Pressed ? 1 : 0;
    const QColor ink = st == State::Disabled ? kInkDisabled : kInk;
    const Glyph g = glyphFor(kind);
    if (g) {
        QRectF box(0, l.glyphTop, l.glyphSide, l.glyphSide);
        box.moveLeft((size.width() - l.glyphSide) / 2);
        box.translate(shift, shift);
        if (st != State::Disabled)
            drawGlyph(p, g, box.translated(0, 1), QColor(20, 50, 130, 70));
        drawGlyph(p, g, box, ink);
    }

    const QFont f = fitted(uiFont(l.captionPixels), caption, size.width() - 4);
    p.setFont(f);
    QRectF tr(0, l.captionTop, size.width(), l.captionHeight);
    if (!g)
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
    return k.left(1).toUpper() + k.mid(1).toLower();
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
    const QPointF c(size.width() / 2.0 + shift, size.height() / 2.0 + shift);
    const qreal s = qMin(size.width(), size.height()) * 0.21;
    p.setPen(QPen(ink, 2.0, Qt::SolidLine, Qt::RoundCap));
    if (close) {
        p.drawLine(c + QPointF(-s, -s), c + QPointF(s, s));
        p.drawLine(c + QPointF(s, -s), c + QPointF(-s, s));
    } else {
        p.drawLine(c + QPointF(-s * 1.1, s * 0.9), c + QPointF(s * 1.1, s * 0.9));
    }
    return pm;
}

// ---- guide picture ---------------------------------------------------------

void drawBadge(QPainter &p, QPointF centre, int number)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 158, 48));
    p.drawEllipse(centre, 15, 15);
    p.setPen(Qt::white);
    p.setFont(uiFont(18, true));
    p.drawText(QRectF(centre.x() - 15, centre.y() - 15, 30, 30), Qt::AlignCenter,
               QString::number(number));
}

void drawPointer(QPainter &p, QPointF tip)
{
    QPolygonF arrow;
    arrow << QPointF(0, 0) << QPointF(0, 15) << QPointF(3.6, 11.6) << QPointF(6.2, 17.4)
          << QPointF(8.6, 16.3) << QPointF(6.1, 10.7) << QPointF(11, 10.7);
    arrow.translate(tip);
    p.setPen(QPen(Qt::black, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPolygon(arrow);
}

// The mark the program puts on things it caught: a blue disc with an arrow.
void drawCatchMark(QPainter &p, QPointF centre, qreal radius)
{
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(kBlueDeep);
    p.drawEllipse(centre, radius, radius);
    const qreal side = radius * 1.3;
    drawGlyph(p, glyphDownload, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side),
              Qt::white);
}

void sketchBrowser(QPainter &p, QRectF r)
{
    p.setPen(QPen(QColor(170, 178, 192), 1));
    p.setBrush(QColor(246, 247, 250));
    p.drawRoundedRect(r, 5, 5);
    // Tab strip and address bar.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(222, 226, 234));
    QPainterPath top;
    top.setFillRule(Qt::WindingFill);
    top.addRoundedRect(QRectF(r.left(), r.top(), r.width(), 22), 5, 5);
    top.addRect(QRectF(r.left(), r.top() + 12, r.width(), 10));
    p.drawPath(top.simplified());
    const QColor dots[3] = {QColor(236, 96, 90), QColor(244, 190, 80), QColor(98, 196, 98)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(dots[i]);
        p.drawEllipse(QPointF(r.left() + 9 + i * 9, r.top() + 11), 3, 3);
    }
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(190, 196, 208), 1));
    const QRectF address(r.left() + 38, r.top() + 4.5, r.width() - 46, 13);
    p.drawRoundedRect(address, 6.5, 6.5);
    p.setPen(QColor(120, 128, 142));
    p.setFont(uiFont(9));
    p.drawText(address.adjusted(7, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("video.example/watch"));

    // The player.
    const QRectF player(r.left() + 10, r.top() + 30, r.width() - 20, r.height() - 40);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(38, 42, 52));
    p.drawRoundedRect(player, 3, 3);
    QLinearGradient sky(player.topLeft(), player.bottomLeft());
    sky.setColorAt(0, QColor(70, 86, 120));
    sky.setColorAt(1, QColor(38, 42, 52));
    p.setBrush(sky);
    QPainterPath hills;
    hills.moveTo(player.left(), player.bottom() - 16);
    hills.quadTo(player.left() + player.width() * 0.3, player.top() + player.height() * 0.35,
                 player.left() + player.width() * 0.55, player.bottom() - 26);
    hills.quadTo(player.left() + player.width() * 0.8, player.bottom() - 44, player.right(),
                 player.bottom() - 22);
    hills.lineTo(player.right(), player.bottom() - 12);
    hills.lineTo(player.left(), player.bottom() - 12);
    hills.closeSubpath();
    p.drawPath(hills);
    const QPointF mid = player.center() - QPointF(0, 6);
    p.setBrush(QColor(255, 255, 255, 225));
    p.drawEllipse(mid, 16, 16);
    QPolygonF tri;
    tri << mid + QPointF(-5, -8) << mid + QPointF(9, 0) << mid + QPointF(-5, 8);
    p.setBrush(QColor(38, 42, 52));
    p.drawPolygon(tri);
    // Progress under the picture.
    const QRectF bar(player.left() + 8, player.bottom() - 8, player.width() - 16, 3);
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawRoundedRect(bar, 1.5, 1.5);
    p.setBrush(QColor(240, 80, 70));
    p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * 0.35, 3), 1.5, 1.5);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(bar.left() + bar.width() * 0.35, bar.center().y()), 3.5, 3.5);

    drawCatchMark(p, QPointF(player.right() - 4, player.top() + 4), 11);
}

void sketchDialog(QPainter &p, QRectF r)
{
    p.setPen(QPen(QColor(120, 140, 180), 1));
    p.setBrush(QColor(240, 241, 244));
    p.drawRoundedRect(r, 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    QPainterPath bar;
    bar.setFillRule(Qt::WindingFill);
    bar.addRoundedRect(QRectF(r.left(), r.top(), r.width(), 18), 4, 4);
    bar.addRect(QRectF(r.left(), r.top() + 10, r.width(), 8));
    p.drawPath(bar.simplified());
    p.setPen(Qt::white);
    p.setFont(uiFont(10, true));
    p.drawText(QRectF(r.left() + 7, r.top(), r.width(), 18), Qt::AlignVCenter,
               QStringLiteral("Creat New Download"));
    p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
    const QPointF x(r.right() - 10, r.top() + 9);
    p.drawLine(x + QPointF(-3, -3), x + QPointF(3, 3));
    p.drawLine(x + QPointF(3, -3), x + QPointF(-3, 3));

    const QFont small = uiFont(9);
    p.setFont(small);
    const qreal labelX = r.left() + 7;
    const qreal fieldX = r.left() + 58;
    const qreal fieldW = r.right() - 7 - fieldX;
    struct Row
    {
        const char *label, *value;
        bool combo;
    };
    const Row rows[3] = {{"Format:", "MP4 Video (*.mp4)", true},
                         {"Save  to:", "~/Downloads/", true},
                         {"File name:", "(Use Default Name)", false}};
    for (int i = 0; i < 3; ++i) {
        const qreal y = r.top() + 25 + i * 19;
        p.setPen(kText);
        p.drawText(QRectF(labelX, y, 50, 14), Qt::AlignVCenter, QString::fromLatin1(rows[i].label));
        const QRectF field(fieldX, y, fieldW, 14);
        p.setPen(QPen(QColor(160, 168, 182), 1));
        p.setBrush(Qt::white);
        p.drawRect(field);
        p.setPen(QColor(90, 96, 110));
        p.drawText(field.adjusted(3, 0, -12, 0), Qt::AlignVCenter,
                   QString::fromLatin1(rows[i].value));
        if (rows[i].combo) {
            QPolygonF down;
            const QPointF c(field.right() - 6, field.center().y() + 1);
            down << c + QPointF(-3, -2) << c + QPointF(3, -2) << c + QPointF(0, 2);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(90, 96, 110));
            p.drawPolygon(down);
        }
    }
    // "Download immediately", ticked.
    const qreal cy = r.top() + 84;
    const QRectF box(labelX, cy + 1, 11, 11);
    p.setPen(QPen(QColor(120, 128, 142), 1));
    p.setBrush(Qt::white);
    p.drawRect(box);
    p.setPen(QPen(kBlueDeep, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPolygonF tick;
    tick << box.topLeft() + QPointF(2.5, 5.5) << box.topLeft() + QPointF(4.8, 8.3)
         << box.topLeft() + QPointF(8.8, 2.8);
    p.drawPolyline(tick);
    p.setPen(kText);
    p.drawText(QRectF(labelX + 16, cy, 120, 13), Qt::AlignVCenter,
               QStringLiteral("Download immediately"));

    // The two buttons; Download is the one to press.
    const qreal by = r.bottom() - 27;
    const QRectF cancel(r.right() - 62, by, 55, 20);
    const QRectF download(cancel.left() - 70, by, 64, 20);
    p.setPen(QPen(QColor(150, 158, 172), 1));
    p.setBrush(QColor(228, 230, 236));
    p.drawRoundedRect(cancel, 3, 3);
    p.setPen(QPen(QColor(255, 158, 48), 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(download.adjusted(-3, -3, 3, 3), 5, 5);
    p.setPen(QPen(kBlueDeep, 1));
    p.setBrush(kBlue);
    p.drawRoundedRect(download, 3, 3);
    p.setFont(uiFont(10, true));
    p.setPen(Qt::white);
    p.drawText(download, Qt::AlignCenter, QStringLiteral("Download"));
    p.setFont(uiFont(10));
    p.setPen(kText);
    p.drawText(cancel, Qt::AlignCenter, QStringLiteral("Cancel"));
    drawPointer(p, download.center() + QPointF(22, 3));
}

void sketchJobList(QPainter &p, QRectF r)
{
    // The job buttons above the list, as they look on the window.
    const char *kinds[4] = {"start", "stop", "delete", "location"};
    const QRectF strip(r.right() - 4 * 27 + 2, r.top(), 4 * 27 - 2, 27);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(strip.adjusted(-4, -2, 2, 2), 4, 4);
    for (int i = 0; i < 4; ++i)
        drawGlyph(p, glyphFor(QString::fromLatin1(kinds[i])),
                  QRectF(strip.left() + i * 27 + 2, strip.top() + 3, 21, 21), Qt::white);

    const QRectF list(r.left(), r.top() + 34, r.width(), r.height() - 34);
    p.setPen(QPen(QColor(170, 178, 192), 1));
    p.setBrush(Qt::white);
    p.drawRect(list);
    const QRectF head(list.left(), list.top(), list.width(), 17);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(228, 232, 240));
    p.drawRect(head.adjusted(0.5, 0.5, -0.5, 0));
    const qreal split = list.left() + list.width() * 0.47;
    p.setPen(QColor(70, 78, 96));
    p.setFont(uiFont(10, true));
    p.drawText(QRectF(list.left() + 6, head.top(), 80, 17), Qt::AlignVCenter, QStringLiteral("Name"));
    p.drawText(QRectF(split + 4, head.top(), 90, 17), Qt::AlignVCenter, QStringLiteral("Status"));
    p.setPen(QColor(200, 205, 215));
    p.drawLine(QPointF(split, head.top() + 3), QPointF(split, head.bottom() - 3));

    struct Job
    {
        const char *name, *status;
        qreal done;
    };
    const Job jobs[4] = {{"holiday.mp4", "Finished! ", 1.0},
                         {"concert.flv", "Downloading (45%)", 0.45},
                         {"lecture.mp3", "Pending...", 0.0},
                         {"trailer.mp4", "Finished! ", 1.0}};
    p.setFont(uiFont(10));
    for (int i = 0; i < 4; ++i) {
        const QRectF row(list.left() + 1, head.bottom() + 2 + i * 19, list.width() - 2, 18);
        if (row.bottom() > list.bottom())
            break;
        const bool selected = i == 1;
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(51, 120, 230));
            p.drawRect(row);
        }
        p.setPen(selected ? Qt::white : kText);
        p.drawText(QRectF(row.left() + 5, row.top(), split - row.left() - 8, row.height()),
                   Qt::AlignVCenter, QString::fromLatin1(jobs[i].name));
        p.drawText(QRectF(split + 4, row.top(), row.right() - split - 4, row.height()),
                   Qt::AlignVCenter, QString::fromLatin1(jobs[i].status));
    }
    drawPointer(p, QPointF(split - 14, head.bottom() + 2 + 19 + 7));
}

void drawStep(QPainter &p, QRectF card, int number, const QString &title, const QString &hint,
              const std::function<void(QPainter &, QRectF)> &sketch)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 60, 140, 70));
    p.drawRoundedRect(card.translated(2, 3), 10, 10);
    p.setBrush(Qt::white);
    p.drawRoundedRect(card, 10, 10);

    drawBadge(p, card.topLeft() + QPointF(26, 26), number);
    p.setPen(kText);
    p.setFont(uiFont(14, true));
    p.drawText(QRectF(card.left() + 48, card.top() + 8, card.width() - 54, 38),
               Qt::AlignVCenter | Qt::TextWordWrap, title);

    sketch(p, QRectF(card.left() + 12, card.top() + 54, card.width() - 24, 138));

    p.setPen(QColor(96, 104, 120));
    p.setFont(uiFont(11));
    p.drawText(QRectF(card.left() + 10, card.bottom() - 38, card.width() - 20, 34),
               Qt::AlignCenter | Qt::TextWordWrap, hint);
}

void drawStepArrow(QPainter &p, QPointF centre)
{
    QPolygonF a;
    a << QPointF(-9, -5) << QPointF(1, -5) << QPointF(1, -11) << QPointF(11, 0) << QPointF(1, 11)
      << QPointF(1, 5) << QPointF(-9, 5);
    a.translate(centre);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPolygon(a);
}

// ---- marks for the icons ---------------------------------------------------

// Drawn on a 16-unit grid so that the 16 and 22 pixel tray sizes stay crisp.
QPixmap trayMark(bool active)
{
    const int size = 32;
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    p.setPen(Qt::NoPen);
    p.setBrush(active ? QColor(34, 168, 74) : QColor(138, 140, 146));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    QPainterPath a;
    a.moveTo(6.2, 2.8);
    a.lineTo(9.8, 2.8);
    a.lineTo(9.8, 7.2);
    a.lineTo(12.4, 7.2);
    a.lineTo(8, 12.4);
    a.lineTo(3.6, 7.2);
    a.lineTo(6.2, 7.2);
    a.closeSubpath();
    p.setBrush(active ? Qt::white : QColor(222, 223, 226));
    p.drawPath(a);
    if (!active) {
        // The "off" slash, outlined so that it reads on any panel colour.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, 4.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.2, 3.2), QPointF(12.8, 12.8));
        p.setPen(QPen(QColor(214, 40, 40), 2.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.2, 3.2), QPointF(12.8, 12.8));
    }
    return pm;
}

QPixmap appMark(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QRectF tile(s * 0.03, s * 0.03, s * 0.94, s * 0.94);
    QLinearGradient g(tile.topLeft(), tile.bottomLeft());
    g.setColorAt(0, QColor(118, 164, 246));
    g.setColorAt(1, kBlueDeep);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(tile, s * 0.2, s * 0.2);
    if (size >= 32) {
        // Film perforations along the top: it is about video.
        p.setBrush(QColor(255, 255, 255, 80));
        for (int i = 0; i < 5; ++i)
            p.drawRoundedRect(QRectF(s * (0.17 + i * 0.14), s * 0.1, s * 0.08, s * 0.07), s * 0.015,
                              s * 0.015);
    }
    const qreal side = s * 0.66;
    const qreal dpr = 1.0;
    const QPixmap glyph = glyphLayer(glyphDownload, side, Qt::white, dpr);
    p.drawPixmap(QPointF((s - side) / 2, s * 0.22), glyph);
    return pm;
}

} // namespace

ButtonPictures NavButton(const QString &kind, QSize size)
{
    FaceLayout l;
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
    const bool close = k == QLatin1String("close") || k == QLatin1String("exit") ||
                       k == QLatin1String("x");
    return {titleFace(size, State::Normal, close), titleFace(size, State::Hover, close),
            titleFace(size, State::Pressed, close), titleFace(size, State::Disabled, close)};
}

void Dress(PictureButton *button, const ButtonPictures &pictures)
{
    if (button)
        button->SetPictures(pictures.normal, pictures.hover, pictures.pressed, pictures.disabled);
}

QPixmap GuidePicture()
{
    const QSize size(800, 286);
    QPixmap pm = canvas(size, screenRatio());
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.fillRect(QRect(QPoint(0, 0), size), kBlue);

    p.setFont(uiFont(18, true));
    p.setPen(QColor(20, 50, 130, 110));
    const QRectF heading(0, 5, size.width(), 28);
    const QString title = QStringLiteral("Catch a video in three steps");
    p.drawText(heading.translated(0, 1), Qt::AlignCenter, title);
    p.setPen(Qt::white);
    p.drawText(heading, Qt::AlignCenter, title);

    const qreal w = 232, top = 42, h = 236;
    const QRectF c1(20, top, w, h), c2(284, top, w, h), c3(548, top, w, h);
    drawStep(p, c1, 1, QStringLiteral("Play a video in your browser"),
             QStringLiteral("The program notices the video or music file as it plays."),
             sketchBrowser);
    drawStep(p, c2, 2, QStringLiteral("Confirm the offer"),
             QStringLiteral("Pick a format and a folder, then press Download."), sketchDialog);
    drawStep(p, c3, 3, QStringLiteral("Find it in the job list"),
             QStringLiteral("Watch it download; Start, Stop, Delete or open its folder."),
             sketchJobList);
    drawStepArrow(p, QPointF(268, top + h / 2));
    drawStepArrow(p, QPointF(532, top + h / 2));
    return pm;
}

QIcon AppIcon()
{
    QIcon icon;
    for (int s : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(appMark(s));
    return icon;
}

QPixmap TrayIconActive()
{
    return trayMark(true);
}

QPixmap TrayIconDeActive()
{
    return trayMark(false);
}

} // namespace Pictures
