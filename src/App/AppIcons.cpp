/*
 * Paints the icons with QPainter at run time, so no image files are loaded. drawStatus holds the
 * shared shape: statusIcon renders it at two scales, and applicationIcon lays it over a rounded
 * tile. signalIcon stands apart and turns an image name into a colour and a number of lit bars.
 * QPixmap needs a running GUI application, so none of this may be called before one exists.
 */
#include "App/AppIcons.h"

#include "Others/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace AppIcons {

namespace {
// A screen with a cast wave: the shape of the status item.
QPixmap drawStatus(bool active, qreal scale, QColor ink = QColor())
{
    const QSize size(qRound(21 * scale), qRound(18 * scale));
    QPixmap pm(size);
    // Set before the painter opens, so the drawing below stays in 21 by 18 points: at scale 2 the
    // pixmap has 42 by 36 pixels.
    pm.setDevicePixelRatio(scale);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A valid ink from the caller overrides the colour of the state.
    if (!ink.isValid())
        ink = active ? Theme::kBrand : Theme::kTrayInk;
    p.setPen(QPen(ink, 1.6));
    p.drawRoundedRect(QRectF(1.5, 1.5, 18, 12), 2, 2);
    p.drawLine(QPointF(7, 16.5), QPointF(14, 16.5));
    QPainterPath wave;
    wave.moveTo(5, 11);
    // Qt counts angles anticlockwise from three o'clock, so 90 with a sweep of -90 runs from the
    // top (5, 7) to the right (9, 11).
    wave.arcTo(QRectF(5 - 4, 11 - 4, 8, 8), 90, -90);
    p.drawPath(wave);
    p.setBrush(ink);
    p.drawEllipse(QPointF(5.5, 10.5), 1.2, 1.2);
    if (active) {
        QPainterPath outer;
        outer.moveTo(5, 11);
        outer.arcTo(QRectF(5 - 7, 11 - 7, 14, 14), 90, -90);
        // The brush set for the dot would otherwise fill the outer wave.
        p.setBrush(Qt::NoBrush);
        p.drawPath(outer);
    }
    return pm;
}
} // namespace

QIcon statusIcon(bool active)
{
    QIcon icon;
    icon.addPixmap(drawStatus(active, 1.0));
    icon.addPixmap(drawStatus(active, 2.0));
    return icon;
}

QIcon applicationIcon()
{
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Theme::kBrand);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    // The target matches the 42 by 36 pixels of the drawing at scale 2, so nothing is resampled.
    // The null source rectangle means the whole pixmap.
    p.drawPixmap(QRectF(11, 14, 42, 36), drawStatus(true, 2.0, Theme::kSurface), QRectF());
    return QIcon(pm);
}

QPixmap signalIcon(const QString &imageName)
{
    QColor colour;
    int strong = 0;  // bars drawn in the colour; the others stay grey
    if (imageName == "ic_signal_green") {
        colour = Theme::kSignalGood;
        strong = 4;
    } else if (imageName == "ic_signal_yellow") {
        colour = Theme::kSignalFair;
        strong = 2;
    } else if (imageName == "ic_signal_red") {
        colour = Theme::kSignalPoor;
        strong = 1;
    } else {
        // An unknown name gives a null pixmap.
        return {};
    }
    QPixmap pm(48, 48);
    pm.setDevicePixelRatio(2.0);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        // Heights are 6, 10.5, 15 and 19.5 points, and each bar stands on y = 21.
        const qreal h = 6 + i * 4.5;
        p.setBrush(i < strong ? colour : Theme::kSignalEmpty);
        p.drawRoundedRect(QRectF(3 + i * 5, 21 - h, 3.5, h), 1, 1);
    }
    return pm;
}

} // namespace AppIcons
