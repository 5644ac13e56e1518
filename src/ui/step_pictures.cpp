#include "ui/step_pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace mailstow {

namespace {

QPixmap Canvas() {
    QPixmap pm(kStepPictureSize, kStepPictureSize);
    pm.fill(Qt::transparent);
    return pm;
}

} // namespace

QPixmap WaitingPicture() {
    QPixmap pm = Canvas();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(128, 128, 128), 1));
    p.setBrush(QColor(200, 200, 200));
    p.drawEllipse(QRectF(4.5, 4.5, 7, 7));
    return pm;
}

QPixmap ArrowPicture(int frame) {
    QPixmap pm = Canvas();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double x = 1 + 2.5 * (((frame % kArrowFrames) + kArrowFrames) % kArrowFrames);
    QPainterPath path;
    path.moveTo(x, 6);
    path.lineTo(x + 6, 6);
    path.lineTo(x + 6, 3);
    path.lineTo(x + 11, 8);
    path.lineTo(x + 6, 13);
    path.lineTo(x + 6, 10);
    path.lineTo(x, 10);
    path.closeSubpath();
    p.setPen(QPen(QColor(0, 60, 140), 1));
    p.setBrush(QColor(40, 110, 220));
    p.drawPath(path);
    return pm;
}

QPixmap TickPicture() {
    QPixmap pm = Canvas();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 140, 40), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
    return pm;
}

} // namespace mailstow
