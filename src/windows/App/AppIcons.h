#pragma once
// Images of the application drawn in code: the status item's two states and
// the window icon.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace AppIcons {
// "icon_Vemora_normal" / "icon_Vemora_active", 21 by 18 points.
QIcon statusIcon(bool active);
QIcon applicationIcon();
// The connection-quality icons by image name: "ic_signal_green",
// "ic_signal_yellow", "ic_signal_red" (24 by 24 points); empty for others.
QPixmap signalIcon(const QString &imageName);
// What the signal icon of that name tells the user (its tooltip); empty for others.
QString signalToolTip(const QString &imageName);
} // namespace AppIcons
