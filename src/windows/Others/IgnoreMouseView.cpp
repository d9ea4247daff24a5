#include "Others/IgnoreMouseView.h"

#include <QMouseEvent>

IgnoreMouseView::IgnoreMouseView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName("IgnoreMouseView");
}

// Draws nothing: the window underneath stays as it is. (Clearing the area
// would erase the window's own pixels, which shows black on a desktop.)
void IgnoreMouseView::paintEvent(QPaintEvent *) {}

// Accepting the events keeps them from reaching the widgets underneath.
void IgnoreMouseView::mousePressEvent(QMouseEvent *event) { event->accept(); }
void IgnoreMouseView::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
void IgnoreMouseView::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }
