#include "Platform/Dispatch.h"

#include "Platform/ThreadName.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace Platform {

namespace {

// Hand-overs the thread checker cannot see (made with Qt's locks), told to it.
void announceRelease([[maybe_unused]] void *address)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(address);
#endif
}

void announceAcquire([[maybe_unused]] void *address)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(address);
#endif
}

// A block on its way to a queue's thread through Qt's event loop. Qt hands a
// posted event over with locks the thread checker cannot see (Qt is not
// instrumented), so the hand-over is announced to it: released once the
// event is made, acquired before the receiving thread (or the thread that
// drops it unrun) touches it. Qt's own queued calls carry their functor in
// an object that Qt reads on the far side before any code of ours runs,
// which is why blocks travel in an event of our own.
class BlockEvent : public QEvent {
public:
    static QEvent::Type eventType()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    explicit BlockEvent(DispatchBlock b) : QEvent(eventType()), block(std::move(b)) { announceRelease(this); }
    ~BlockEvent() override { received(); }
    // The receiving side's first step.
    void received() { announceAcquire(this); }

    DispatchBlock block;
};

// A queue's context: runs the blocks posted to it, on its thread.
class QueueContext : public QObject {
public:
    bool event(QEvent *e) override
    {
        // Before the event's first byte is read (its type included).
        announceAcquire(e);
        if (e->type() != BlockEvent::eventType())
            return QObject::event(e);
        auto *posted = static_cast<BlockEvent *>(e);
        DispatchBlock block = std::move(posted->block);
        block();
        return true;
    }
};

void postBlock(QObject *context, DispatchBlock block)
{
    QCoreApplication::postEvent(context, new BlockEvent(std::move(block)));
}

} // namespace

struct DispatchQueue::Worker {
    using Clock = std::chrono::steady_clock;
    std::mutex mutex; // guards everything below
    std::condition_variable wake;
    std::deque<DispatchBlock> blocks;
    std::multimap<Clock::time_point, DispatchBlock> timed; // after(): by due time
    bool stopping = false;
    std::thread thread;
    std::thread::id id;

    // Runs the blocks as they come and the timed ones when due; after
    // stopping, the blocks queued before it and then ends (timed ones still
    // waiting are dropped, as a serial queue's timers go with its context).
    static void run(const std::shared_ptr<Worker> &self, const std::string &label)
    {
        nameCurrentThread(label);
        std::unique_lock lock(self->mutex);
        for (;;) {
            if (!self->blocks.empty()) {
                DispatchBlock block = std::move(self->blocks.front());
                self->blocks.pop_front();
                lock.unlock();
                block();
                block = nullptr; // what it holds goes before the lock is taken again
                lock.lock();
                continue;
            }
            if (self->stopping)
                break;
            if (self->timed.empty()) {
                self->wake.wait(lock);
                continue;
            }
            const auto due = self->timed.begin()->first;
            if (Clock::now() < due) {
                self->wake.wait_until(lock, due);
                continue;
            }
            self->blocks.push_back(std::move(self->timed.begin()->second));
            self->timed.erase(self->timed.begin());
        }
        // Dropped outside the lock: what they hold may post to this queue as it goes.
        const auto dropped = std::move(self->timed);
        self->timed.clear();
        lock.unlock();
    }
};

DispatchQueue::DispatchQueue(std::string label, Kind kind) : m_label(std::move(label)), m_kind(kind)
{
    if (kind == Kind::Worker) {
        m_worker = std::make_shared<Worker>();
        std::lock_guard lock(m_worker->mutex); // the id is set before any block can ask for it
        m_worker->thread = std::thread(&Worker::run, m_worker, m_label);
        m_worker->id = m_worker->thread.get_id();
        return;
    }
    m_context = new QueueContext;
    if (kind == Kind::Main) {
        m_context->moveToThread(QCoreApplication::instance()->thread());
        m_threadId = m_context->thread();
        return;
    }
    m_thread = new QThread;
    // Qt names the kernel thread by the object name: the short form, since
    // the kernel keeps 15 characters of it. label() keeps the full one.
    m_thread->setObjectName(QString::fromStdString(kernelThreadName(m_label)));
    m_context->moveToThread(m_thread);
    m_threadId = m_thread;
    // The context dies on its own thread, after the last queued block.
    QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread->start();
}

DispatchQueue::~DispatchQueue()
{
    shutdown();
    if (m_kind == Kind::Main)
        delete m_context;
}

DispatchQueuePtr DispatchQueue::main()
{
    // Made on first use and kept for the whole run; deliberately never freed
    // so blocks posted during shut-down still find it.
    static DispatchQueuePtr *q = new DispatchQueuePtr(new DispatchQueue("com.apple.main-thread", Kind::Main));
    return *q;
}

DispatchQueuePtr DispatchQueue::makeSerial(const std::string &label)
{
    return DispatchQueuePtr(new DispatchQueue(label, Kind::Serial));
}

DispatchQueuePtr DispatchQueue::makeWorker(const std::string &label)
{
    return DispatchQueuePtr(new DispatchQueue(label, Kind::Worker));
}

bool DispatchQueue::isCurrent() const
{
    if (m_worker)
        return std::this_thread::get_id() == m_worker->id;
    return QThread::currentThread() == m_threadId.load();
}

QThread *DispatchQueue::thread() const { return const_cast<QThread *>(m_threadId.load()); }

bool DispatchQueue::post(DispatchBlock block)
{
    if (m_worker) {
        {
            std::lock_guard lock(m_worker->mutex);
            if (m_worker->stopping)
                return false;
            m_worker->blocks.push_back(std::move(block));
        }
        m_worker->wake.notify_one();
        return true;
    }
    std::lock_guard lock(m_lifeMutex);
    if (m_stopped)
        return false;
    postBlock(m_context, std::move(block));
    return true;
}

void DispatchQueue::async(DispatchBlock block) { post(std::move(block)); }

void DispatchQueue::after(double seconds, DispatchBlock block)
{
    if (m_worker) {
        const auto due = Worker::Clock::now() + std::chrono::duration_cast<Worker::Clock::duration>(
                                                    std::chrono::duration<double>(seconds > 0 ? seconds : 0));
        {
            std::lock_guard lock(m_worker->mutex);
            if (m_worker->stopping)
                return;
            m_worker->timed.emplace(due, std::move(block));
        }
        m_worker->wake.notify_one();
        return;
    }
    const int ms = seconds <= 0 ? 0 : static_cast<int>(seconds * 1000.0 + 0.5);
    // The timer must be started on the queue's own thread. It is a child of
    // the queue's context, so a timer still waiting when the queue ends goes
    // with the context instead of being left behind by a finished thread.
    QObject *ctx = m_context;
    async([ctx, ms, block = std::move(block)]() mutable {
        auto *timer = new QTimer(ctx);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, ctx, [timer, block = std::move(block)]() mutable {
            timer->deleteLater();
            block();
        });
        timer->start(ms);
    });
}

void DispatchQueue::sync(const DispatchBlock &block)
{
    if (isCurrent()) {
        block();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    const bool posted = post([&] {
        block();
        std::lock_guard l(m);
        done = true;
        cv.notify_one();
    });
    if (!posted)
        return;
    std::unique_lock l(m);
    cv.wait(l, [&] { return done; });
}

void DispatchQueue::shutdown()
{
    if (m_worker) {
        {
            std::lock_guard lock(m_worker->mutex);
            if (m_worker->stopping)
                return;
            m_worker->stopping = true;
        }
        m_worker->wake.notify_one();
        if (std::this_thread::get_id() == m_worker->id)
            m_worker->thread.detach(); // destroyed by its own block: the thread ends by itself
        else
            m_worker->thread.join();
        return;
    }
    if (m_kind == Kind::Main)
        return;
    {
        std::lock_guard lock(m_lifeMutex);
        if (m_stopped)
            return;
        m_stopped = true;
    }
    // Quit after the blocks already queued have run. What they did happens
    // before wait() returns; Qt orders it with locks the thread checker
    // cannot see, so the last block announces it.
    QThread *t = m_thread;
    postBlock(m_context, [t] {
        announceRelease(t);
        t->quit();
    });
    if (QThread::currentThread() == m_thread) {
        // Destroyed by its own last block: let the thread end by itself.
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        return;
    }
    m_thread->wait();
    announceAcquire(m_thread);
    m_threadId = nullptr;
    delete m_thread;
}

} // namespace Platform
