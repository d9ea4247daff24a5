#include "Platform/Dispatch.h"

#include "Platform/ThreadName.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <condition_variable>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace Platform {

namespace {

// What a block's poster did happens before the block runs: Qt's event queue
// guarantees it, but with locks the thread checker cannot see (Qt is not
// instrumented), so the hand-over is announced to it explicitly.
DispatchBlock handOver(DispatchBlock block)
{
#if defined(__SANITIZE_THREAD__)
    auto held = std::make_shared<DispatchBlock>(std::move(block));
    __tsan_release(held.get());
    return [held] {
        __tsan_acquire(held.get());
        (*held)();
    };
#else
    return block;
#endif
}

} // namespace

DispatchQueue::DispatchQueue(std::string label, bool isMain) : m_label(std::move(label)), m_isMain(isMain)
{
    m_context = new QObject;
    if (isMain) {
        m_context->moveToThread(QCoreApplication::instance()->thread());
        return;
    }
    m_thread = new QThread;
    // Qt names the kernel thread by the object name: the short form, since
    // the kernel keeps 15 characters of it. label() keeps the full one.
    m_thread->setObjectName(QString::fromStdString(kernelThreadName(m_label)));
    m_context->moveToThread(m_thread);
    // The context dies on its own thread, after the last queued block.
    QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread->start();
}

DispatchQueue::~DispatchQueue()
{
    shutdown();
    if (m_isMain)
        delete m_context;
}

DispatchQueuePtr DispatchQueue::main()
{
    // Made on first use and kept for the whole run; deliberately never freed
    // so blocks posted during shut-down still find it.
    static DispatchQueuePtr *q = new DispatchQueuePtr(new DispatchQueue("com.apple.main-thread", true));
    return *q;
}

DispatchQueuePtr DispatchQueue::makeSerial(const std::string &label)
{
    return DispatchQueuePtr(new DispatchQueue(label, false));
}

bool DispatchQueue::isCurrent() const { return QThread::currentThread() == m_context->thread(); }

QThread *DispatchQueue::thread() const { return m_context->thread(); }

void DispatchQueue::async(DispatchBlock block)
{
    std::lock_guard lock(m_lifeMutex);
    if (m_stopped)
        return;
    QMetaObject::invokeMethod(m_context, handOver(std::move(block)), Qt::QueuedConnection);
}

void DispatchQueue::after(double seconds, DispatchBlock block)
{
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
    {
        std::lock_guard lock(m_lifeMutex);
        if (m_stopped)
            return;
        QMetaObject::invokeMethod(m_context, handOver([&] {
                                      block();
                                      std::lock_guard l(m);
                                      done = true;
                                      cv.notify_one();
                                  }),
                                  Qt::QueuedConnection);
    }
    std::unique_lock l(m);
    cv.wait(l, [&] { return done; });
}

void DispatchQueue::shutdown()
{
    if (m_isMain)
        return;
    {
        std::lock_guard lock(m_lifeMutex);
        if (m_stopped)
            return;
        m_stopped = true;
    }
    // Quit after the blocks already queued have run.
    QThread *t = m_thread;
    QMetaObject::invokeMethod(
        m_context, [t] { t->quit(); }, Qt::QueuedConnection);
    if (QThread::currentThread() == m_thread) {
        // Destroyed by its own last block: let the thread end by itself.
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        return;
    }
    m_thread->wait();
    delete m_thread;
}

} // namespace Platform
