/*
 * Draws the program icon with QPainter at whatever edge length is asked for, instead of loading a
 * stored picture. LoadIconResource is the only entry point: it filters the id and size and hands
 * valid requests to DrawProgramIcon, which builds a fresh pixmap on each call.
 */
#include "interface/ui/Resources.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace {

// A calendar page with two arrows chasing each other: a calendar kept in step.
QPixmap DrawProgramIcon(int size)
{
    // Without a running GUI application, for example in a console test, qGuiApp cannot be used, so
    // the ratio falls back to 1.0.
    const qreal ratio =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? qGuiApp->devicePixelRatio() : 1.0;
    // The pixmap holds physical pixels while drawing uses logical ones: size 32 at ratio 2 gives a
    // 64 by 64 pixmap whose coordinates still run from 0 to 32.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QRectF page(s * 0.06, s * 0.10, s * 0.88, s * 0.84);
    const qreal radius = s * 0.12;
    QPainterPath outline;
    outline.addRoundedRect(page, radius, radius);
    p.fillPath(outline, QColor(0xFF, 0xFF, 0xFF));
    // The page's top band.
    QPainterPath band;
    band.addRect(QRectF(page.left(), page.top(), page.width(), page.height() * 0.28));
    p.fillPath(outline.intersected(band), QColor(0x1E, 0x6F, 0xD9));
    p.setPen(QPen(QColor(0x3C, 0x4A, 0x5C), std::max(1.0, s / 24.0)));
    p.drawPath(outline);
    // Two rings holding the page.
    p.setPen(QPen(QColor(0x3C, 0x4A, 0x5C), std::max(1.0, s / 16.0), Qt::SolidLine, Qt::RoundCap));
    for (qreal x : {0.32, 0.68})
        p.drawLine(QPointF(s * x, s * 0.04), QPointF(s * x, s * 0.18));
    // The arrows.
    const QRectF circle(s * 0.30, s * 0.47, s * 0.40, s * 0.36);
    const qreal pen = std::max(1.5, s / 11.0);
    const QColor green(0x2E, 0x9E, 0x4F);
    p.setPen(QPen(green, pen, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(circle, 30 * 16, 140 * 16);
    p.drawArc(circle, 210 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    const qreal head = s * 0.11;
    // Each head is the tip plus two base corners, set back by head along (dx, dy) and out by 0.7
    // head on either side. With (0, 1) they sit at (x plus or minus 0.7 head, y minus head), so
    // that head points down.
    auto arrowHead = [&](QPointF tip, qreal dx, qreal dy) {
        QPolygonF triangle;
        triangle << tip << QPointF(tip.x() - dx * head + dy * head * 0.7, tip.y() - dy * head - dx * head * 0.7)
                 << QPointF(tip.x() - dx * head - dy * head * 0.7, tip.y() - dy * head + dx * head * 0.7);
        p.drawPolygon(triangle);
    };
    arrowHead(QPointF(circle.left() + s * 0.01, circle.center().y() + s * 0.03), 0.0, 1.0);
    arrowHead(QPointF(circle.right() - s * 0.01, circle.center().y() - s * 0.03), 0.0, -1.0);
    return pixmap;
}

}  // namespace

QPixmap LoadIconResource(int id, int size)
{
    if (id != IDI_PROGRAM || size <= 0)
        return {};
    return DrawProgramIcon(size);
}
