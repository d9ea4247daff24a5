/*
 * Watches the events of the whole application through one filter object and moves a single ring
 * widget to the focused control. Focus reasons and mouse presses set m_keyboard, which tells
 * whether the user is moving by keyboard; place() reads it to show or hide the ring. Move and
 * resize events make the ring follow its target, while focus loss, hiding or a mouse press removes
 * it. The same filter turns Return and Enter on a focused button into a click, pairing the press
 * with its release through m_pressed.
 */
#include "Others/KeyboardFocus.h"

#include "Others/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace {

constexpr int kRingGap = 3; // pixels between the control and the ring

class FocusRing : public QWidget {
public:
    explicit FocusRing(QWidget *parent) : QWidget(parent)
    {
        // The ring lies on top of the control it marks, so mouse events have to pass through it to
        // that control.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }
    // Turns null by itself when the control is destroyed, which the filter's checks rely on.
    QPointer<QWidget> target;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::kAccent, 2));
        p.setBrush(Qt::NoBrush);
        // Half of the 2-pixel pen falls outside the path, so the rectangle is drawn in by 1 to
        // keep the stroke from being clipped at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.drawRoundedRect(r, 8, 8);
    }
};

class Filter : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn: {
            auto *w = qobject_cast<QWidget *>(watched);
            // Reasons other than these, such as the window becoming active, leave m_keyboard as it
            // was, so the ring can come back when the user returns to the window.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
                m_keyboard = true;
            else if (reason == Qt::MouseFocusReason)
                m_keyboard = false;
            if (w && w == QApplication::focusWidget())
                place(w);
            break;
        }
        case QEvent::FocusOut:
            if (m_ring && watched == m_ring->target.data())
                hideRing();
            break;
        case QEvent::MouseButtonPress:
            m_keyboard = false;
            hideRing();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // The target, or anything it lies in (the frame the ring goes
            // around, a layout that moved it), changed place.
            if (m_ring && m_ring->target && m_ring->isVisible()) {
                auto *w = qobject_cast<QWidget *>(watched);
                // place() moves the ring and so causes move and resize events for the ring itself;
                // it is neither the target nor an ancestor of it, so this test also stops endless
                // recursion. Windows are left out because the ring, as their child, moves along
                // with them.
                if (w && !w->isWindow() && (w == m_ring->target || w->isAncestorOf(m_ring->target)))
                    place(m_ring->target);
            }
            break;
        case QEvent::Hide:
            if (m_ring && watched == m_ring->target.data())
                hideRing();
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            // The press is taken and the button pressed at the release, the
            // moment a window's own Return handling would act: one action
            // for one key, and the release goes nowhere else.
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
                break;
            auto *button = qobject_cast<QAbstractButton *>(watched);
            if (!button || button != QApplication::focusWidget() || !button->isEnabled() || !button->isVisible())
                break;
            if (event->type() == QEvent::KeyPress) {
                // Repeats of a held key are swallowed without being recorded, so holding Return
                // still gives one click.
                if (!key->isAutoRepeat())
                    m_pressed = button;
            } else if (!key->isAutoRepeat() && m_pressed == button) {
                // Cleared before the click, because the button's handlers may run further events
                // through this filter.
                m_pressed = nullptr;
                button->click();
            }
            return true;
        }
        default: break;
        }
        return false;
    }

    QWidget *ringAround(const QWidget *target) const
    {
        return m_ring && m_ring->isVisible() && m_ring->target == target ? m_ring.data() : nullptr;
    }

private:
    void place(QWidget *w)
    {
        // The control must accept Tab focus and must not be a window itself, since the ring is a
        // child of the window around it.
        const bool wanted = m_keyboard && w->isVisible() && w->window() != w && (w->focusPolicy() & Qt::TabFocus);
        if (!wanted) {
            hideRing();
            return;
        }
        QWidget *top = w->window();
        // A frameless field sits in a styled frame of its own: the ring goes
        // around that frame.
        QWidget *around = w;
        if (auto *field = qobject_cast<QLineEdit *>(w); field && !field->hasFrame() && w->parentWidget() != top)
            around = w->parentWidget();
        // A child widget cannot be drawn outside its window, so focus moving to another window
        // needs a new ring there.
        if (!m_ring || m_ring->parentWidget() != top) {
            delete m_ring.data();
            m_ring = new FocusRing(top);
        }
        m_ring->target = w;
        // Coordinates are taken relative to the window, the ring's parent. A control at (20, 40)
        // sized 100 x 30 gets a ring at (17, 37) sized 106 x 36.
        const QPoint at = around->mapTo(top, QPoint(0, 0));
        m_ring->setGeometry(QRect(at, around->size()).adjusted(-kRingGap, -kRingGap, kRingGap, kRingGap));
        m_ring->show();
        m_ring->raise();
    }
    void hideRing()
    {
        if (m_ring) {
            m_ring->hide();
            m_ring->target = nullptr;
        }
    }

    // The window owns the ring and deletes it with its other children; the guarded pointer then
    // reads null and place() makes a new one.
    QPointer<FocusRing> m_ring;
    QPointer<QAbstractButton> m_pressed; // Return went down on it
    bool m_keyboard = false;
};

Filter *g_filter = nullptr;

} // namespace

namespace KeyboardFocus {

void install()
{
    if (g_filter || !qApp)
        return;
    g_filter = new Filter;
    // The application object owns the filter, so g_filter needs no deletion of its own.
    g_filter->setParent(qApp);
    qApp->installEventFilter(g_filter);
}

QWidget *ringAround(const QWidget *target) { return g_filter ? g_filter->ringAround(target) : nullptr; }

} // namespace KeyboardFocus
