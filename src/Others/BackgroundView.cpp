#include "Others/BackgroundView.h"

#include <QLinearGradient>
#include <QPainter>

void BackgroundView::paintEvent(QPaintEvent *)
{
    // Our drawing of "ic_background_normal": a soft vertical wash.
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(246, 248, 253));
    g.setColorAt(1, QColor(234, 238, 248));
    p.fillRect(rect(), g);
}
