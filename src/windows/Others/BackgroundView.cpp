#include "Others/BackgroundView.h"

#include "Others/Theme.h"

#include <QLinearGradient>
#include <QPainter>

void BackgroundView::paintEvent(QPaintEvent *)
{
    // Our drawing of "ic_background_normal": a soft vertical wash.
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, Theme::kWindowBackground);
    g.setColorAt(1, Theme::kShade);
    p.fillRect(rect(), g);
}
