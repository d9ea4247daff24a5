#include "App/AppIcons.h"

#include "Others/Theme.h"
#include "Platform/Localized.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace AppIcons {

namespace {
// A screen with a cast wave: the shape of the status item. The panel's colour
// is unknown (light and dark panels alike), so the ink is drawn over a light
// halo: the ink shows on a light panel, the halo on a dark one.
QPixmap drawStatus(bool active, qreal scale, QColor ink = QColor(), bool halo = true)
{
    const QSize size(qRound(21 * scale), qRound(18 * scale));
    QPixmap pm(size);
    pm.setDevicePixelRatio(scale);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (!ink.isValid())
        ink = active ? Theme::kBrand : Theme::kTrayInk;
    QPainterPath lines;
    lines.addRoundedRect(QRectF(1.5, 1.5, 18, 12), 2, 2);
    lines.moveTo(7, 16.5);
    lines.lineTo(14, 16.5);
    lines.moveTo(5, 11);
    lines.arcTo(QRectF(5 - 4, 11 - 4, 8, 8), 90, -90);
    if (active) {
        lines.moveTo(5, 11);
        lines.arcTo(QRectF(5 - 7, 11 - 7, 14, 14), 90, -90);
    }
    QPainterPath dot;
    dot.addEllipse(QPointF(5.5, 10.5), 1.2, 1.2);
    if (halo) {
        QColor light = Theme::kSurface; // a halo that keeps the icon visible on dark panels
        light.setAlpha(235);
        p.setPen(QPen(light, 3.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(lines);
        p.setBrush(light);
        p.drawPath(dot);
    }
    p.setPen(QPen(ink, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(lines);
    p.setBrush(ink);
    p.drawPath(dot);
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
    p.drawPixmap(QRectF(11, 14, 42, 36), drawStatus(true, 2.0, Theme::kSurface, false), QRectF());
    return QIcon(pm);
}

QString signalToolTip(const QString &imageName)
{
    if (imageName == "ic_signal_green")
        return Localized("Signal_Good");
    if (imageName == "ic_signal_yellow")
        return Localized("Signal_Fair");
    if (imageName == "ic_signal_red")
        return Localized("Signal_Poor");
    return {};
}

QPixmap signalIcon(const QString &imageName)
{
    QColor colour;
    int strong = 0; // bars drawn in the colour; the others stay grey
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
        return {};
    }
    QPixmap pm(48, 48);
    pm.setDevicePixelRatio(2.0);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        const qreal h = 6 + i * 4.5;
        p.setBrush(i < strong ? colour : Theme::kSignalEmpty);
        p.drawRoundedRect(QRectF(3 + i * 5, 21 - h, 3.5, h), 1, 1);
    }
    return pm;
}

} // namespace AppIcons
