#pragma once
// Images of the application drawn in code: the status item's two states and
// the window icon.

#include <QIcon>

namespace AppIcons {
// "icon_Vemora_normal" / "icon_Vemora_active", 21 by 18 points.
QIcon statusIcon(bool active);
QIcon applicationIcon();
} // namespace AppIcons
