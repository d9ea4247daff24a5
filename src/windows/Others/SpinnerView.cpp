/*
 * Animates an angle and repaints on each change, so paintEvent draws the ring and its arc at the
 * current rotation. Stopping keeps the last angle, and the image stays visible at rest.
 */
#include "Others/SpinnerView.h"

#include "Others/Theme.h"

#include <QPainter>
#include <QVariantAnimation>

SpinnerView::SpinnerView(QWidget *parent) : QWidget(parent), m_rotation(new QVariantAnimation(this))
{
    setFixedSize(56, 56);
    // From pi to -pi in 1.2 s, for ever.
    m_rotation->setStartValue(180.0);
    // Both ends are the same orientation, so the loop restarts without a jump; falling angles turn
    // the arc counterclockwise.
    m_rotation->setEndValue(-180.0);
    m_rotation->setDuration(1200);
    m_rotation->setLoopCount(-1);
    connect(m_rotation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_angle = v.toDouble();
        update();
    });
}

void SpinnerView::startAnimation() { m_rotation->start(); }
void SpinnerView::stopAnimation() { m_rotation->stop(); }
bool SpinnerView::isSpinning() const { return m_rotation->state() == QAbstractAnimation::Running; }

void SpinnerView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With the origin at the centre, the rotation turns the ring in place.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(m_angle);
    p.setPen(QPen(Theme::kTrack, 5));
    p.drawEllipse(QPointF(0, 0), 22, 22);
    p.setPen(QPen(Theme::kAccent, 5, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, so this spans 100 degrees.
    p.drawArc(QRectF(-22, -22, 44, 44), 0, 100 * 16);
}
