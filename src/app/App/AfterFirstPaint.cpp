/*
 * Delivers a callback at most once, just after a window's first exposure or when a fallback delay
 * has passed, whichever comes first. A watcher object, owned by the window, filters the native
 * window's events and deletes itself after firing. If the window is destroyed earlier, the watcher
 * and its timers go with it and the work is dropped.
 */
#include "App/AfterFirstPaint.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QWidget *window, std::function<void(bool)> work, int fallbackMs)
        : QObject(window), m_work(std::move(work))
    {
        window->winId(); // makes the native window, so its exposure can be watched
        m_handle = window->windowHandle();
        if (m_handle)
            m_handle->installEventFilter(this);
        // A window that is already on screen may get no further expose event, so its present state
        // is checked once.
        if (m_handle && m_handle->isExposed())
            queue(true);
        QTimer::singleShot(fallbackMs, this, [this] { fire(false); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the exposure before the window paints for it; the
        // queued timer runs once that paint is done.
        if (watched == m_handle && event->type() == QEvent::Expose && m_handle->isExposed())
            queue(true);
        return false;
    }

private:
    void queue(bool painted)
    {
        if (m_queued)
            return;
        m_queued = true;
        if (m_handle)
            m_handle->removeEventFilter(this);
        QTimer::singleShot(0, this, [this, painted] { fire(painted); });
    }

    void fire(bool painted)
    {
        if (m_done)
            return;
        m_done = true;
        if (m_handle)
            m_handle->removeEventFilter(this);
        // The work is moved to a local and deletion is only posted, so the call stays valid even
        // if it destroys the window and this watcher with it.
        auto work = std::move(m_work);
        deleteLater();
        work(painted);
    }

    std::function<void(bool)> m_work;
    QPointer<QWindow> m_handle;
    bool m_queued = false;
    bool m_done = false;
};

} // namespace

namespace AfterFirstPaint {
void run(QWidget *window, std::function<void(bool painted)> work, int fallbackMs)
{
    new FirstPaintWatch(window, std::move(work), fallbackMs);
}
} // namespace AfterFirstPaint
