#include "Platform/SessionTimer.h"

#include <QTimer>

namespace {

class QtSessionTimer final : public SessionTimer {
public:
    QtSessionTimer()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The callback may stop or restart this timer, or end the session
            // that owns it: keep a copy of the callback while it runs.
            auto fire = m_fire;
            if (fire)
                fire();
        });
    }
    void startRepeating(double seconds, std::function<void()> fire) override { start(seconds, std::move(fire), false); }
    void startOneShot(double seconds, std::function<void()> fire) override { start(seconds, std::move(fire), true); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    void start(double seconds, std::function<void()> fire, bool once)
    {
        m_timer.stop();
        m_fire = std::move(fire);
        m_timer.setSingleShot(once);
        m_timer.start(static_cast<int>(seconds * 1000.0));
    }
    QTimer m_timer;
    std::function<void()> m_fire;
};

} // namespace

SessionTimerFactory mainThreadTimerFactory()
{
    return [](const std::string &) -> SessionTimerPtr { return std::make_unique<QtSessionTimer>(); };
}
