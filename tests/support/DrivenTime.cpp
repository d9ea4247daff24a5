#include "DrivenTime.h"

#include "TestSupport.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

namespace {
std::int64_t toNs(double seconds) { return std::int64_t(std::llround(seconds * 1e9)); }
// A repeating timer of no interval would fire forever within one advance.
constexpr std::int64_t kMinRepeatNs = 1000000;
} // namespace

class DrivenTime::Clock final : public Platform::MonotonicClock {
public:
    // Starts an hour after the epoch, as a steady clock that has run a while:
    // code that compares with a zero time stamp sees a long gap, as it would.
    TimePoint now() const override { return TimePoint(std::chrono::hours(1)) + std::chrono::nanoseconds(ns.load()); }
    std::atomic<std::int64_t> ns{0};
};

DrivenTime::DrivenTime() : m_clock(std::make_shared<Clock>()) {}

Platform::MonotonicClockPtr DrivenTime::clock() const { return m_clock; }

double DrivenTime::elapsed() const { return double(m_clock->ns.load()) / 1e9; }

SessionTimerFactory DrivenTime::factory()
{
    return [this](const std::string &name) -> SessionTimerPtr {
        struct Timer final : SessionTimer {
            DrivenTime *time = nullptr;
            std::shared_ptr<State> s;
            // A released timer never fires again.
            ~Timer() override
            {
                s->active = false;
                s->callback = nullptr;
            }
            void start(double sec, std::function<void()> f, bool repeating)
            {
                s->active = true;
                s->repeating = repeating;
                s->seconds = sec;
                s->dueNs = time->m_clock->ns.load() + std::max<std::int64_t>(0, toNs(sec));
                s->order = ++time->m_starts;
                s->callback = std::move(f);
            }
            void startRepeating(double sec, std::function<void()> f) override { start(sec, std::move(f), true); }
            void startOneShot(double sec, std::function<void()> f) override { start(sec, std::move(f), false); }
            void stop() override { s->active = false; }
            bool isActive() const override { return s->active; }
        };
        auto t = std::make_unique<Timer>();
        t->time = this;
        t->s = std::make_shared<State>();
        m_byName[name] = t->s;
        m_all.push_back(t->s);
        return t;
    };
}

void DrivenTime::fireState(const std::shared_ptr<State> &state)
{
    if (state->repeating)
        state->dueNs = m_clock->ns.load() + std::max(kMinRepeatNs, toNs(state->seconds));
    else
        state->active = false;
    // The callback may restart, stop or release its own timer.
    auto callback = state->callback;
    if (callback)
        callback();
}

void DrivenTime::advance(double seconds)
{
    const std::int64_t target = m_clock->ns.load() + std::max<std::int64_t>(0, toNs(seconds));
    for (;;) {
        std::shared_ptr<State> next;
        m_all.erase(std::remove_if(m_all.begin(), m_all.end(), [](const auto &w) { return w.expired(); }), m_all.end());
        for (const auto &weak : m_all) {
            auto s = weak.lock();
            if (!s || !s->active || s->dueNs > target)
                continue;
            if (!next || s->dueNs < next->dueNs || (s->dueNs == next->dueNs && s->order < next->order))
                next = s;
        }
        if (!next)
            break;
        m_clock->ns.store(std::max(m_clock->ns.load(), next->dueNs));
        fireState(next);
    }
    m_clock->ns.store(target);
}

bool DrivenTime::advanceUntil(const std::function<bool()> &predicate, double step, double limit)
{
    for (double moved = 0; moved <= limit; moved += step) {
        // A short wall-clock wait per step: the socket and thread work that
        // the timers set off needs the event loop and real time to happen.
        if (waitUntil(predicate, std::chrono::milliseconds(20)))
            return true;
        advance(step);
    }
    return waitUntil(predicate, std::chrono::milliseconds(20));
}

bool DrivenTime::fire(const std::string &name)
{
    auto it = m_byName.find(name);
    if (it == m_byName.end() || !it->second->active)
        return false;
    auto state = it->second;
    fireState(state);
    return true;
}

bool DrivenTime::isActive(const std::string &name) const
{
    auto it = m_byName.find(name);
    return it != m_byName.end() && it->second->active;
}

double DrivenTime::interval(const std::string &name) const
{
    auto it = m_byName.find(name);
    return it == m_byName.end() ? -1 : it->second->seconds;
}

} // namespace testsupport
