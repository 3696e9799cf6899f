#include "status/Lamps.h"

#include <QPainter>
#include <QRadialGradient>

#include <array>

namespace veltar {

namespace {

QPixmap drawBall(const QColor &base)
{
    QPixmap pixmap(LampSize, LampSize);
    pixmap.fill(Qt::transparent);

    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ball(1.5, 1.5, LampSize - 3, LampSize - 3);

    // Body: light from the upper left, a dark rim.
    QRadialGradient body(ball.center() + QPointF(-5, -6), ball.width() * 0.75);
    body.setColorAt(0.0, base.lighter(150));
    body.setColorAt(0.55, base);
    body.setColorAt(1.0, base.darker(230));
    p.setPen(QPen(base.darker(260), 1.0));
    p.setBrush(body);
    p.drawEllipse(ball);

    // Gloss: a soft white highlight in the upper half.
    const QRectF gloss(ball.left() + 5, ball.top() + 2.5, ball.width() - 10, ball.height() * 0.42);
    QLinearGradient shine(gloss.topLeft(), gloss.bottomLeft());
    shine.setColorAt(0.0, QColor(255, 255, 255, 210));
    shine.setColorAt(1.0, QColor(255, 255, 255, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawEllipse(gloss);

    // A faint reflection at the bottom.
    QRadialGradient glow(QPointF(ball.center().x(), ball.bottom() - 5), 9);
    glow.setColorAt(0.0, QColor(255, 255, 255, 70));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setBrush(glow);
    p.drawEllipse(ball.adjusted(4, ball.height() * 0.55, -4, -2));
    return pixmap;
}

} // namespace

QPixmap LampPicture(LampColour colour)
{
    // Drawn on first use; kept for the life of the process (never destroyed
    // after the application object, which pixmaps must not outlive).
    static auto *pictures = new std::array<QPixmap, 3>;
    QPixmap &picture = (*pictures)[static_cast<std::size_t>(colour)];
    if (picture.isNull()) {
        switch (colour) {
        case LampColour::Red:
            picture = drawBall(QColor(220, 30, 25));
            break;
        case LampColour::Green:
            picture = drawBall(QColor(30, 185, 40));
            break;
        case LampColour::Grey:
            picture = drawBall(QColor(150, 150, 150));
            break;
        }
    }
    return picture;
}

} // namespace veltar
