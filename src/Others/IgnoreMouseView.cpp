/*
 * Covers an area with a see-through widget that takes mouse presses, releases and double clicks
 * and does nothing with them.
 */
#include "Others/IgnoreMouseView.h"

#include <QMouseEvent>
#include <QPainter>

IgnoreMouseView::IgnoreMouseView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName("IgnoreMouseView");
}

void IgnoreMouseView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Clear mode wipes the pixels to full transparency; in the default mode, painting a
    // transparent colour would change nothing.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillRect(rect(), Qt::transparent);
}

// Accepting the events keeps them from reaching the widgets underneath.
void IgnoreMouseView::mousePressEvent(QMouseEvent *event) { event->accept(); }
void IgnoreMouseView::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
void IgnoreMouseView::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }
