/*
 * Passes presses on to a delegate, choosing the call by the button's object name. Mouse presses
 * are delivered on the way down by mousePressEvent(), while clicked() brings in the other kinds;
 * both use deliver(). Two flags shared by all buttons of this class decide whether a mouse press
 * counts.
 */
#include "Others/ButtonExpand.h"

#include "Others/ButtonExpandOperator.h"

#include <QMouseEvent>

namespace {
bool g_firstClickTaken = false;
bool g_insideButtonExpand = false;
} // namespace

ButtonExpand::ButtonExpand(const QString &title, QWidget *parent) : QPushButton(title, parent)
{
    setAttribute(Qt::WA_Hover, true);
    setCursor(Qt::PointingHandCursor);
    // Keyboard and accessibility presses come through clicked().
    connect(this, &QPushButton::clicked, this, [this] {
        // Mouse presses never reach QPushButton, so clicked() comes from a key or from click(). It
        // is passed on only while the pointer is not over the button.
        if (!underMouse())
            deliver();
    });
}

void ButtonExpand::deliver()
{
    if (!m_delegate)
        return;
    // An unknown object name, like a missing delegate, makes the press do nothing.
    const QString id = objectName();
    if (id == QLatin1String("searchViewSetButton"))
        m_delegate->searchView_buttonExpand_mouseDownOperator();
    else if (id == QLatin1String("showViewSetButton"))
        m_delegate->showView_buttonExpand_mouseDownOperator();
    else if (id == QLatin1String("connectViewSetButton"))
        m_delegate->connectView_buttonExpand_mouseDownOperator();
    else if (id == QLatin1String("castViewSetButton"))
        m_delegate->castView_buttonExpand_mouseDownOperator();
}

void ButtonExpand::mousePressEvent(QMouseEvent *event)
{
    // The first press may come before any enter event, so it also sets the inside flag for the
    // presses that follow.
    if (!g_firstClickTaken) {
        g_firstClickTaken = true;
        g_insideButtonExpand = true;
    } else if (!g_insideButtonExpand) {
        return;
    }
    // The button's own click handling does not run: no highlight, no action.
    event->accept();
    deliver();
}

void ButtonExpand::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }

void ButtonExpand::enterEvent(QEnterEvent *event)
{
    g_insideButtonExpand = true;
    QPushButton::enterEvent(event);
}

void ButtonExpand::leaveEvent(QEvent *event)
{
    g_insideButtonExpand = false;
    QPushButton::leaveEvent(event);
}
