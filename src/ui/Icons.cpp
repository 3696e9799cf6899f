#include "ui/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace veltar {

namespace {

// One palette for every picture.
const QColor Outline(0x37, 0x47, 0x4f);
const QColor Body(0x60, 0x7d, 0x8b);
const QColor BodyLight(0xb0, 0xbe, 0xc5);
const QColor Paper(0xff, 0xff, 0xff);
const QColor Blue(0x1e, 0x88, 0xe5);
const QColor Green(0x43, 0xa0, 0x47);
const QColor Red(0xe5, 0x39, 0x35);
const QColor Amber(0xfb, 0x8c, 0x00);
const QColor Ink(0x26, 0x32, 0x38);

using Drawer = std::function<void(QPainter &)>;

QPen outlinePen(qreal width = 2.0) { return QPen(Outline, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Every glyph is drawn on a 48x48 grid and scaled to the pixmap size.
QIcon renderIcon(const Drawer &draw)
{
    QIcon icon;
    for (int size : {16, 24, 32, 40, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 48.0, size / 48.0);
        draw(p);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void drawPrinter(QPainter &p)
{
    // Paper coming out of the top.
    p.setPen(outlinePen(1.5));
    p.setBrush(Paper);
    p.drawRect(QRectF(13, 4, 22, 20));
    p.setPen(QPen(BodyLight, 1.5));
    for (qreal y : {10.0, 14.0, 18.0})
        p.drawLine(QPointF(17, y), QPointF(31, y));
    // Printer body.
    p.setPen(outlinePen());
    p.setBrush(Body);
    p.drawRoundedRect(QRectF(5, 20, 38, 20), 4, 4);
    // Paper slot and ready lamp.
    p.setPen(Qt::NoPen);
    p.setBrush(Ink);
    p.drawRoundedRect(QRectF(11, 25, 26, 3), 1.5, 1.5);
    p.setBrush(Green);
    p.drawEllipse(QPointF(36, 34), 2.5, 2.5);
    // Feet.
    p.setBrush(Outline);
    p.drawRect(QRectF(9, 40, 6, 3));
    p.drawRect(QRectF(33, 40, 6, 3));
}

void drawPort(QPainter &p)
{
    // Cable.
    p.setPen(QPen(Outline, 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath cable;
    cable.moveTo(24, 34);
    cable.cubicTo(24, 42, 10, 40, 8, 46);
    p.drawPath(cable);
    // Connector shell (a trapezoid as on a serial plug).
    QPainterPath shell;
    shell.moveTo(5, 8);
    shell.lineTo(43, 8);
    shell.lineTo(38, 28);
    shell.lineTo(10, 28);
    shell.closeSubpath();
    p.setPen(outlinePen());
    p.setBrush(Blue);
    p.drawPath(shell);
    // Pins: five on top, four below.
    p.setPen(Qt::NoPen);
    p.setBrush(Paper);
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(12 + i * 6, 14), 2, 2);
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(15 + i * 6, 21), 2, 2);
    // Back of the plug.
    p.setPen(outlinePen());
    p.setBrush(Body);
    p.drawRoundedRect(QRectF(18, 28, 12, 7), 2, 2);
}

void drawMonitor(QPainter &p)
{
    p.setPen(outlinePen());
    p.setBrush(Body);
    p.drawRoundedRect(QRectF(4, 6, 40, 29), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(Ink);
    p.drawRect(QRectF(8, 10, 32, 21));
    // Pulse line.
    QPainterPath pulse;
    pulse.moveTo(9, 22);
    pulse.lineTo(16, 22);
    pulse.lineTo(19, 14);
    pulse.lineTo(24, 28);
    pulse.lineTo(28, 18);
    pulse.lineTo(30, 22);
    pulse.lineTo(39, 22);
    p.setPen(QPen(Green, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(pulse);
    // Stand.
    p.setPen(outlinePen());
    p.setBrush(Body);
    p.drawRect(QRectF(20, 35, 8, 5));
    p.drawRoundedRect(QRectF(13, 40, 22, 4), 2, 2);
}

void drawConsole(QPainter &p)
{
    p.setPen(outlinePen());
    p.setBrush(Body);
    p.drawRoundedRect(QRectF(4, 6, 40, 36), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(Ink);
    p.drawRect(QRectF(7, 13, 34, 26));
    // Title bar dots.
    p.setBrush(Paper);
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(9 + i * 4, 9.5), 1.3, 1.3);
    // Prompt ">_".
    p.setPen(QPen(Green, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(12, 19), QPointF(18, 24), QPointF(12, 29)}));
    p.drawLine(QPointF(21, 31), QPointF(30, 31));
}

void drawCheckMark(QPainter &p)
{
    // A paper strip with a black mark.
    p.setPen(outlinePen(1.5));
    p.setBrush(Paper);
    p.drawRect(QRectF(8, 3, 24, 42));
    p.setPen(Qt::NoPen);
    p.setBrush(Ink);
    p.drawRect(QRectF(8, 18, 24, 8));
    p.setPen(QPen(BodyLight, 1.5));
    for (qreal y : {9.0, 13.0, 33.0, 38.0})
        p.drawLine(QPointF(12, y), QPointF(28, y));
    // A green tick over it.
    p.setPen(QPen(Paper, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPolygonF tick({QPointF(22, 30), QPointF(29, 38), QPointF(43, 16)});
    p.drawPolyline(tick);
    p.setPen(QPen(Green, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(tick);
}

void drawDownload(QPainter &p)
{
    // Tray.
    p.setPen(outlinePen());
    p.setBrush(Body);
    QPainterPath tray;
    tray.moveTo(5, 30);
    tray.lineTo(5, 43);
    tray.lineTo(43, 43);
    tray.lineTo(43, 30);
    tray.lineTo(36, 30);
    tray.lineTo(36, 36);
    tray.lineTo(12, 36);
    tray.lineTo(12, 30);
    tray.closeSubpath();
    p.drawPath(tray);
    // Arrow down into it.
    QPainterPath arrow;
    arrow.moveTo(19, 3);
    arrow.lineTo(29, 3);
    arrow.lineTo(29, 17);
    arrow.lineTo(37, 17);
    arrow.lineTo(24, 33);
    arrow.lineTo(11, 17);
    arrow.lineTo(19, 17);
    arrow.closeSubpath();
    p.setPen(QPen(Green.darker(140), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Green);
    p.drawPath(arrow);
}

void drawEeprom(QPainter &p)
{
    // Pins on both long sides.
    p.setPen(Qt::NoPen);
    p.setBrush(BodyLight.darker(115));
    for (int i = 0; i < 4; ++i) {
        p.drawRect(QRectF(5, 11 + i * 8, 7, 3.5));
        p.drawRect(QRectF(36, 11 + i * 8, 7, 3.5));
    }
    // Package.
    p.setPen(outlinePen());
    p.setBrush(Ink);
    p.drawRoundedRect(QRectF(11, 6, 26, 38), 2, 2);
    // Notch and pin-1 dot.
    p.setPen(Qt::NoPen);
    p.setBrush(Body);
    p.drawPie(QRectF(20, 2, 8, 8), 180 * 16, 180 * 16);
    p.setBrush(Amber);
    p.drawEllipse(QPointF(16, 13), 2, 2);
    // Label "E".
    p.setPen(QPen(Amber, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(29, 18), QPointF(20, 18), QPointF(20, 36), QPointF(29, 36)}));
    p.drawLine(QPointF(20, 27), QPointF(27, 27));
}

void drawExit(QPainter &p)
{
    // Door frame and open door.
    p.setPen(outlinePen());
    p.setBrush(BodyLight);
    p.drawRect(QRectF(6, 4, 24, 40));
    QPainterPath door;
    door.moveTo(6, 4);
    door.lineTo(20, 9);
    door.lineTo(20, 47);
    door.lineTo(6, 44);
    door.closeSubpath();
    p.setBrush(Body);
    p.drawPath(door);
    p.setPen(Qt::NoPen);
    p.setBrush(Amber);
    p.drawEllipse(QPointF(16.5, 27), 1.8, 1.8);
    // Arrow out to the right.
    QPainterPath arrow;
    arrow.moveTo(24, 20);
    arrow.lineTo(34, 20);
    arrow.lineTo(34, 13);
    arrow.lineTo(46, 24);
    arrow.lineTo(34, 35);
    arrow.lineTo(34, 28);
    arrow.lineTo(24, 28);
    arrow.closeSubpath();
    p.setPen(QPen(Red.darker(140), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Red);
    p.drawPath(arrow);
}

} // namespace

QIcon ProgramIcon()
{
    return renderIcon(drawPrinter);
}

QIcon ToolbarIcon(const QString &name)
{
    static const struct {
        const char *name;
        void (*draw)(QPainter &);
    } glyphs[] = {
        {"port", drawPort},         {"monitor", drawMonitor}, {"console", drawConsole},
        {"checkmark", drawCheckMark}, {"download", drawDownload}, {"eeprom", drawEeprom},
        {"exit", drawExit},
    };
    for (const auto &glyph : glyphs) {
        if (name == QLatin1String(glyph.name))
            return renderIcon(glyph.draw);
    }
    return QIcon();
}

} // namespace veltar
