/*
 * Runs the engine switches of a room-camera session as tasks on one executor thread, while
 * commands and getters go straight to the engine in use under m_lock. init and unInit raise the
 * generation under m_lock and then queue the matching task; engine reports come back through
 * byomStateChangedCallback, which queues the fall-back or the release and passes the state on to
 * the delegate. Tasks move engines out of the members under m_lock and stop them after letting it
 * go. Where both locks are needed, m_taskLock is taken before m_lock, so post must not be called
 * with m_lock held.
 */
#include "BYOM/Control/ByomController.h"
#include "Platform/ThreadName.h"

#include "BYOM/Control/VELog.h"

#include <algorithm>
#include <chrono>
#include <future>

ByomController *ByomController::getInstance()
{
    // The instance is never deleted, so the destructor, with its join of the executor, does not
    // run for it at process exit.
    static ByomController *controller = new ByomController;
    return controller;
}

ByomController::ByomController()
{
    BYOM_TRACE(kByomTag70, "%s", std::string(92, '-').c_str());
    // The thread starts in the constructor's body, when the lock, the queue and the other members
    // it uses are already built.
    m_executor = std::thread([this] {
        Platform::nameCurrentThread("com.vemora.VemoraPub.byomExec");
        executorLoop();
    });
}

ByomController::~ByomController()
{
    // The order matters: unInit ends any restart wait and queues stopEngines, and the executor
    // leaves its loop only once the queue is empty. The engines are therefore stopped before the
    // join returns.
    unInit();
    {
        std::lock_guard lock(m_taskLock);
        m_quit = true;
    }
    m_taskReady.notify_all();
    m_executor.join();
}

// The delegate must outlive a report that is being delivered, because this call does not wait for
// one: the callback copies the pointer and uses it after releasing m_lock.
void ByomController::setDelegate(ByomControllerOperator *delegate)
{
    std::lock_guard lock(m_lock);
    m_delegate = delegate;
}

// ---- Executor -----------------------------------------------------------------

void ByomController::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_taskLock);
        m_tasks.push_back(std::move(task));
    }
    m_taskReady.notify_one();
}

void ByomController::executorLoop()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_taskLock);
            m_taskReady.wait(lock, [this] { return m_quit || !m_tasks.empty(); });
            if (m_tasks.empty())
                return; // quit, with everything queued done
            // The task is taken off the queue under the lock but runs without it, so other threads
            // can post meanwhile and a task may itself take m_taskLock, as waitUntil does.
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

void ByomController::waitIdle()
{
    // The marker task runs after everything queued before it, including a restart that is still
    // waiting for its time. Calling this from an executor task would block for good, as the marker
    // could not run until that task returned.
    std::promise<void> done;
    auto future = done.get_future();
    post([&done] { done.set_value(); });
    future.wait();
}

// ---- Sessions -------------------------------------------------------------------

std::uint64_t ByomController::init(const std::string &ip) { return init(ip, Options()); }

std::int64_t ByomController::now() const { return m_options.clock ? m_options.clock() : byom::steadyMilliseconds(); }

// Works out when the new engine may start and leaves the rest to the executor. If a restart comes
// at t = 10000 and nextDelay gives 500, due is 10500; a first start, or one for another address,
// is due at t itself and resets the back-off.
std::uint64_t ByomController::init(const std::string &ip, Options options)
{
    std::uint64_t generation;
    std::int64_t due;
    byom::Clock clock;
    {
        std::lock_guard lock(m_lock);
        // This has to be decided before m_ip and m_sessionLive are overwritten below, or each call
        // would look like a restart.
        const bool restart = m_sessionLive && ip == m_ip;
        generation = ++m_generation;
        m_ip = ip;
        m_options = std::move(options);
        m_sessionLive = true;
        // now() reads the clock in m_options, so the new options must be stored first.
        const std::int64_t t = now();
        if (!restart) {
            m_backoff.reset();
            due = t;
        } else if (m_startWaiting) {
            due = m_startDue; // a start still waits: it keeps its time
        } else {
            due = t + m_backoff.nextDelay(t);
            if (due > t)
                BYOM_TRACE(kByomTag70, "restart of the room camera in %lld ms", static_cast<long long>(due - t));
        }
        m_startWaiting = true;
        m_startDue = due;
        clock = m_options.clock;
    }
    // The post also wakes a restart of an older generation that waits: it gives up.
    post([this, generation, due, clock] { startNewControl(generation, due, clock); });
    return generation;
}

void ByomController::unInit()
{
    {
        std::lock_guard lock(m_lock);
        ++m_generation; // reports and switches still in flight are dropped
        m_sessionLive = false;
        m_startWaiting = false;
    }
    // This task carries no generation, so it runs even if a new init follows at once; that
    // session's start is queued behind it and finds no engines left.
    post([this] { stopEngines(); });
}

bool ByomController::isCurrentGeneration(std::uint64_t generation) const
{
    std::lock_guard lock(m_lock);
    return generation == m_generation;
}

// The executor is held here for the whole wait, so tasks queued behind it run only afterwards. The
// generation is checked with m_taskLock held, and init and unInit must take that lock in post
// before they notify. A change just after the check therefore cannot slip past unnoticed before
// the wait begins.
bool ByomController::waitUntil(std::uint64_t generation, std::int64_t due, const byom::Clock &clock)
{
    const auto read = [&clock] { return clock ? clock() : byom::steadyMilliseconds(); };
    std::unique_lock lock(m_taskLock);
    for (;;) {
        if (m_quit || !isCurrentGeneration(generation))
            return false;
        // The remaining time is worked out anew after each wake, since an ordinary post or a
        // spurious wake also ends wait_for. With 500 ms left, the steady clock waits for up to 500
        // ms and a supplied clock for up to 20 ms.
        const std::int64_t left = due - read();
        if (left <= 0)
            return true;
        // init, unInit and the end of the controller notify; a driven clock
        // does not, so it is read again every 20 ms.
        m_taskReady.wait_for(lock, std::chrono::milliseconds(clock ? std::min<std::int64_t>(left, 20) : left));
    }
}

// Works in three steps: stop the old engines, wait until due, then build and start the new one.
// The generation is checked again whenever m_lock is retaken, because init or unInit may have run
// in between.
void ByomController::startNewControl(std::uint64_t generation, std::int64_t due, byom::Clock clock)
{
    std::unique_ptr<ByomThread> old;
    std::unique_ptr<EngineContext> oldContext;
    std::unique_ptr<ByomMonitor> oldMonitor;
    std::unique_ptr<EngineContext> oldMonitorContext;
    {
        std::lock_guard lock(m_lock);
        if (generation != m_generation)
            return;
        old = std::move(m_byomThread);
        oldContext = std::move(m_byomThreadContext);
        // A restart also ends a TCP 8600 engine that took over.
        oldMonitor = std::move(m_byomMonitor);
        oldMonitorContext = std::move(m_byomMonitorContext);
        // With no engine in use, commands do nothing and getters report false while the restart
        // waits.
        m_currentControlType = -1;
    }
    if (old) {
        old->stopCamera();
        old->stop();
        // The engine is destroyed here and not at the end of the function: locals go in reverse
        // order, so its context would otherwise be freed before it.
        old.reset();
    }
    if (oldMonitor) {
        oldMonitor->setCameraRequest(true, false);
        oldMonitor->setMicrophoneRequest(true, false);
        oldMonitor->stop();
        oldMonitor.reset();
    }
    // The old engines are gone before the wait, so nothing talks to the
    // receiver while a restart backs off.
    if (!waitUntil(generation, due, clock))
        return;

    std::string ip;
    ByomThread::Options options;
    {
        std::lock_guard lock(m_lock);
        if (generation != m_generation)
            return;
        ip = m_ip;
        options = m_options.newControl;
    }
    auto context = std::make_unique<EngineContext>(EngineContext{this, generation});
    auto engine = std::make_unique<ByomThread>(ip, &ByomController::byomStateChangedCallback, context.get(), options);
    ByomThread *started = engine.get();
    {
        std::lock_guard lock(m_lock);
        if (generation != m_generation)
            return;
        // The engine and its context are in place before start(), so once reports begin, commands
        // already reach this engine.
        m_byomThread = std::move(engine);
        m_byomThreadContext = std::move(context);
        m_currentControlType = 1;
        m_startWaiting = false;
        m_backoff.connected(now());
    }
    // Only this executor destroys engines, so the pointer stays valid here.
    started->start();
}

// Runs after the TCP 8700 engine reported that it has no connection. That engine is left in
// m_byomThread until releaseNewCon takes it, but commands go to the new engine as soon as the
// control type is 2.
void ByomController::startOldControl(std::uint64_t generation)
{
    std::unique_ptr<ByomMonitor> old;
    std::unique_ptr<EngineContext> oldContext;
    std::string ip;
    std::uint16_t port;
    ByomMonitor::Options options;
    {
        std::lock_guard lock(m_lock);
        if (generation != m_generation)
            return;
        old = std::move(m_byomMonitor);
        oldContext = std::move(m_byomMonitorContext);
        ip = m_ip;
        port = m_options.oldControlPort;
        options = m_options.oldControl;
    }
    if (old) {
        old->setCameraRequest(true, false);
        old->setMicrophoneRequest(true, false);
        old->stop();
        old.reset();
    }
    auto context = std::make_unique<EngineContext>(EngineContext{this, generation});
    auto engine =
        std::make_unique<ByomMonitor>(ip, port, &ByomController::byomStateChangedCallback, context.get(), options);
    ByomMonitor *started = engine.get();
    {
        // The generation may have ended since the check above. The engine does not stay behind
        // then, because init and unInit queue a later task that moves it out and stops it.
        std::lock_guard lock(m_lock);
        m_byomMonitor = std::move(engine);
        m_byomMonitorContext = std::move(context);
        m_currentControlType = 2;
    }
    started->start();
}

// Queued for every TCP 8600 report of the current generation, but only the first finds an engine
// to release; later ones return at the null check. stopCamera and stopMicphone take m_lock
// themselves, so they are called after the block that holds it.
void ByomController::releaseNewCon(std::uint64_t generation)
{
    BYOM_TRACE(kByomTag70, "--enter releaseNewCon--");
    std::unique_ptr<ByomThread> old;
    std::unique_ptr<EngineContext> oldContext;
    {
        std::lock_guard lock(m_lock);
        if (generation != m_generation || !m_byomThread)
            return;
        old = std::move(m_byomThread);
        oldContext = std::move(m_byomThreadContext);
    }
    // The TCP 8600 engine is in use now: these stops go to it and are sent
    // right after its first availability check.
    stopCamera();
    stopMicphone();
    old->stop();
}

// Both engines can exist at once, between the fall-back and the release, so each is moved out and
// stopped on its own.
void ByomController::stopEngines()
{
    std::unique_ptr<ByomThread> newControl;
    std::unique_ptr<EngineContext> newContext;
    std::unique_ptr<ByomMonitor> oldControl;
    std::unique_ptr<EngineContext> oldContext;
    {
        std::lock_guard lock(m_lock);
        newControl = std::move(m_byomThread);
        newContext = std::move(m_byomThreadContext);
        oldControl = std::move(m_byomMonitor);
        oldContext = std::move(m_byomMonitorContext);
        m_currentControlType = -1;
    }
    if (newControl) {
        newControl->stopCamera();
        newControl->stopMicphone();
        newControl->stop();
    }
    if (oldControl) {
        oldControl->setCameraRequest(true, false);
        oldControl->setMicrophoneRequest(true, false);
        oldControl->stop();
    }
}

// Runs on the engine's thread and does no switching itself. A state {1, -1, -1, 0} queues
// startOldControl and reaches the delegate as {0, -1, -1, 0}; {2, 1, 1, 1} queues releaseNewCon
// and arrives as {0, 1, 1, 0}.
void ByomController::byomStateChangedCallback(ByomState state, void *context)
{
    auto *engine = static_cast<EngineContext *>(context);
    ByomController *self = engine->controller;
    ByomControllerOperator *delegate;
    {
        std::lock_guard lock(self->m_lock);
        if (engine->generation != self->m_generation)
            return;
        delegate = self->m_delegate;
    }
    // The queued tasks keep the number and not the context, which may be freed before they run.
    const std::uint64_t generation = engine->generation;
    if (state.controlType == 1 && state.connected <= 0) {
        gByomLog->log8(__FILE__, __LINE__, __func__, kByomTag70, "~~~controlType1 connect err, retry controlType2~~~");
        self->post([self, generation] { self->startOldControl(generation); });
    } else if (state.controlType == 2) {
        self->post([self, generation] { self->releaseNewCon(generation); });
    }
    // The delegate is called without m_lock, so it may call commands or init from inside the
    // report.
    if (delegate)
        delegate->byomStateChangedAction(ByomState{0, state.allowed, state.available, 0}, generation);
}

// ---- Commands ---------------------------------------------------------------------

void ByomController::startCamera(std::int32_t width, std::int32_t height, std::int32_t fps)
{
    BYOM_TRACE(kByomTag70, "startCamera.");
    // Holding m_lock during the engine call keeps the executor from moving the engine out and
    // destroying it meanwhile. The other commands and the getters rely on the same rule.
    std::lock_guard lock(m_lock);
    if (m_currentControlType == 1 && m_byomThread)
        m_byomThread->startCamera(width, height, fps);
    else if (m_currentControlType == 2 && m_byomMonitor)
        m_byomMonitor->setCameraRequest(true, true);
}

void ByomController::stopCamera()
{
    BYOM_TRACE(kByomTag70, "stopCamera.");
    std::lock_guard lock(m_lock);
    if (m_currentControlType == 1 && m_byomThread)
        m_byomThread->stopCamera();
    else if (m_currentControlType == 2 && m_byomMonitor)
        m_byomMonitor->setCameraRequest(true, false);
}

void ByomController::startMicphone(std::int32_t sampleRate, std::int32_t channels)
{
    BYOM_TRACE(kByomTag70, "startMicphone.");
    std::lock_guard lock(m_lock);
    if (m_currentControlType == 1 && m_byomThread)
        m_byomThread->startMicphone(sampleRate, channels);
    else if (m_currentControlType == 2 && m_byomMonitor)
        m_byomMonitor->setMicrophoneRequest(true, true);
}

void ByomController::stopMicphone()
{
    BYOM_TRACE(kByomTag70, "stopMicphone.");
    std::lock_guard lock(m_lock);
    if (m_currentControlType == 1 && m_byomThread)
        m_byomThread->stopMicphone();
    else if (m_currentControlType == 2 && m_byomMonitor)
        m_byomMonitor->setMicrophoneRequest(true, false);
}

void ByomController::quitByom()
{
    BYOM_TRACE(kByomTag70, "quitByom.");
    std::lock_guard lock(m_lock);
    // Only the TCP 8700 engine is told to quit; with the TCP 8600 engine in use the call has no
    // effect.
    if (m_currentControlType == 1 && m_byomThread)
        m_byomThread->quitByom();
}

bool ByomController::getIsCameraRunning()
{
    std::lock_guard lock(m_lock);
    if (m_currentControlType == 1 && m_byomThread) {
        BYOM_TRACE(kByomTag70, "11111111111111111111");
        return m_byomThread->getIsCameraRunning();
    }
    if (m_currentControlType == 2 && m_byomMonitor) {
        BYOM_TRACE(kByomTag70, "22222222222222222");
        return m_byomMonitor->isCameraRunning();
    }
    BYOM_TRACE(kByomTag70, "333333333333");
    return false;
}

bool ByomController::getIsMicPhoneRuning()
{
    std::lock_guard lock(m_lock);
    if (m_currentControlType == 1 && m_byomThread)
        return m_byomThread->getIsMicPhoneRuning();
    if (m_currentControlType == 2 && m_byomMonitor)
        return m_byomMonitor->isMicrophoneRunning();
    return false;
}

// Also -1 while a restart waits. After a failed TCP 8700 connection it stays 1 until the queued
// fall-back has put the other engine in place.
std::int64_t ByomController::getControlType() const
{
    std::lock_guard lock(m_lock);
    return m_currentControlType;
}
