#pragma once
// Queues in the manner of libdispatch, over Qt event loops.
//
// The main queue is the Qt event loop of the main thread. A serial queue is a
// QThread with its own event loop, so sockets and timers created from work on
// it live on it. A worker queue is a plain thread with a list of blocks, for
// work that makes no Qt objects: a hand-over costs a lock and a wake-up rather
// than an event through the loop. Blocks on one queue run one at a time in
// submission order.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QObject;
class QThread;

namespace Platform {

class DispatchQueue;
using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;
using DispatchBlock = std::function<void()>;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

    // The main queue; the QCoreApplication must exist before the first call.
    static DispatchQueuePtr main();
    // A new serial queue with its own thread, named by a reverse-DNS label.
    static DispatchQueuePtr makeSerial(const std::string &label);
    // A new serial queue on a thread without a Qt event loop (context() is
    // null there): for the many small hand-overs of a stream of pictures.
    static DispatchQueuePtr makeWorker(const std::string &label);

    const std::string &label() const { return m_label; }
    // True when the calling thread is this queue's thread.
    bool isCurrent() const;
    // The object whose thread is this queue's thread: a parent/context for
    // QObjects and timers that must live on the queue (null on a worker queue).
    QObject *context() const { return m_context; }
    // Null on a worker queue.
    QThread *thread() const;

    // Runs the block later on this queue. Safe from any thread.
    void async(DispatchBlock block);
    // Runs the block on this queue after the delay (monotonic clock).
    void after(double seconds, DispatchBlock block);
    // Runs the block on this queue and waits for it; runs it inline when
    // called on this queue already.
    void sync(const DispatchBlock &block);

    // Stops the queue's thread after the blocks already queued (serial queues
    // only; the main queue ignores it). Called by the destructor.
    void shutdown();

private:
    enum class Kind { Main, Serial, Worker };
    struct Worker;
    DispatchQueue(std::string label, Kind kind);
    // Queues the block on either kind of queue; false once the queue stopped.
    bool post(DispatchBlock block);

    std::string m_label;
    Kind m_kind;
    QThread *m_thread = nullptr; // owned for serial queues
    // The queue's thread, compared but never followed: null once a serial
    // queue's thread has ended (its context is gone with it).
    std::atomic<const QThread *> m_threadId{nullptr};
    QObject *m_context = nullptr; // lives on m_thread
    std::mutex m_lifeMutex;
    bool m_stopped = false;
    // A worker queue's thread and list, shared with the thread so that a queue
    // destroyed by its own last block leaves the thread something to finish on.
    std::shared_ptr<Worker> m_worker;
};

// Free functions shaped like the calls the code ports use.
inline void dispatch_async(const DispatchQueuePtr &q, DispatchBlock b) { q->async(std::move(b)); }
inline void dispatch_after(double seconds, const DispatchQueuePtr &q, DispatchBlock b)
{
    q->after(seconds, std::move(b));
}
inline void dispatch_sync(const DispatchQueuePtr &q, const DispatchBlock &b) { q->sync(b); }
inline void dispatch_main(DispatchBlock b) { DispatchQueue::main()->async(std::move(b)); }
// Once-only initialisation of shared instances.
inline void dispatch_once(std::once_flag &flag, const DispatchBlock &b) { std::call_once(flag, b); }

} // namespace Platform
