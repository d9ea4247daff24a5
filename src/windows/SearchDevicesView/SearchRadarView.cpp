#include "SearchDevicesView/SearchRadarView.h"

#include "Others/Theme.h"

#include <QConicalGradient>
#include <QEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QWindow>

SearchRadarView::SearchRadarView(QWidget *parent) : QWidget(parent) { setFixedSize(kSide, kSide); }

void SearchRadarView::startTurning()
{
    m_wanted = true;
    updateTimer();
}

void SearchRadarView::stopTurning()
{
    m_wanted = false;
    updateTimer();
}

void SearchRadarView::followWindow()
{
    QWidget *w = window();
    if (w != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = w;
        if (w != this)
            w->installEventFilter(this);
    }
    QWindow *handle = w->windowHandle();
    if (handle != m_handle) {
        if (m_handle)
            m_handle->removeEventFilter(this);
        m_handle = handle;
        if (m_handle)
            m_handle->installEventFilter(this);
    }
}

bool SearchRadarView::canBeSeen() const
{
    // A window that is mapped but not exposed (unmapped by the window
    // manager, on a display that shows nothing of it) paints nothing either.
    const QWidget *w = window();
    return isVisible() && !(w->windowState() & Qt::WindowMinimized) && (!m_handle || m_handle->isExposed());
}

void SearchRadarView::updateTimer()
{
    if (m_wanted && canBeSeen()) {
        if (!m_timer.isActive()) {
            m_clock.start();
            m_timer.start(1000 / kFramesPerSecond, Qt::CoarseTimer, this);
        }
    } else if (m_timer.isActive()) {
        m_timer.stop();
        m_turnOffsetMs = (m_turnOffsetMs + m_clock.elapsed()) % kTurnMs;
    }
}

void SearchRadarView::advance()
{
    const qint64 phase = (m_turnOffsetMs + m_clock.elapsed()) % kTurnMs;
    m_angle = 180.0 - 360.0 * double(phase) / kTurnMs;
    update();
}

void SearchRadarView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer.timerId())
        advance();
    else
        QWidget::timerEvent(event);
}

void SearchRadarView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followWindow();
    updateTimer();
}

void SearchRadarView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

void SearchRadarView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Shown as a window of its own, the image gets its state changes directly.
    if (event->type() == QEvent::WindowStateChange)
        updateTimer();
}

bool SearchRadarView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_handle && event->type() == QEvent::Expose) {
        updateTimer();
    } else if (watched == m_window) {
        switch (event->type()) {
        case QEvent::WindowStateChange:
        case QEvent::Show:
        case QEvent::Hide: updateTimer(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SearchRadarView::makePictures()
{
    const qreal ratio = devicePixelRatioF();
    auto blank = [ratio] {
        QPixmap pm(QSize(kSide, kSide) * ratio);
        pm.setDevicePixelRatio(ratio);
        pm.fill(Qt::transparent);
        return pm;
    };
    const QPointF centre(kSide / 2.0, kSide / 2.0);

    m_rings = blank();
    {
        QPainter p(&m_rings);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(centre);
        p.setPen(QPen(Theme::kRing, 2));
        p.setBrush(Qt::NoBrush);
        for (int r : {70, 50, 30})
            p.drawEllipse(QPointF(0, 0), r, r);
    }

    m_beam = blank();
    {
        QPainter p(&m_beam);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(centre);
        QConicalGradient g(0, 0, 0);
        QColor beam = Theme::kAccent;
        beam.setAlpha(160);
        g.setColorAt(0, beam);
        beam.setAlpha(0);
        g.setColorAt(0.25, beam);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawPie(QRectF(-70, -70, 140, 140), 0, 90 * 16);
        // The centre dot lies on the axis of the turn: it turns with the beam unchanged.
        p.setBrush(Theme::kAccent);
        p.drawEllipse(QPointF(0, 0), 6, 6);
    }
}

void SearchRadarView::paintEvent(QPaintEvent *)
{
    if (m_rings.isNull() || m_rings.devicePixelRatio() != devicePixelRatioF())
        makePictures();
    QPainter p(this);
    p.drawPixmap(0, 0, m_rings);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(m_angle);
    // In bands of fewer lines than Qt's raster engine hands to its thread
    // pool: a turned picture of the full height would wake two pooled threads
    // every frame, which costs more than the drawing itself.
    const QTransform turned = p.transform();
    for (int top = 0; top < height(); top += kBandLines) {
        p.resetTransform(); // the band is in the widget's own coordinates
        p.setClipRect(QRect(0, top, width(), kBandLines).intersected(rect()), Qt::ReplaceClip);
        p.setTransform(turned);
        p.drawPixmap(QPointF(-kSide / 2.0, -kSide / 2.0), m_beam);
    }
}
