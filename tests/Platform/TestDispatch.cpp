#include "Platform/Dispatch.h"
#include "Platform/ThreadName.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <pthread.h>
#include <set>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using Platform::DispatchQueue;
using Platform::DispatchQueuePtr;

// Serial queues (a Qt event loop) and worker queues (a plain thread) keep
// the same promises.
struct QueueKind {
    const char *name;
    DispatchQueuePtr (*make)(const std::string &label);
};

class QueueTest : public ::testing::TestWithParam<QueueKind> {
protected:
    DispatchQueuePtr make(const std::string &label) const { return GetParam().make(label); }
};

INSTANTIATE_TEST_SUITE_P(Dispatch, QueueTest,
                         ::testing::Values(QueueKind{"Serial", &DispatchQueue::makeSerial},
                                           QueueKind{"Worker", &DispatchQueue::makeWorker}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(QueueTest, RunsBlocksOneAtATimeInSubmissionOrderOnItsOwnThread)
{
    auto q = make("com.vemora.test.serial");
    constexpr int kPerThread = 500;
    std::mutex m;
    std::vector<std::pair<int, int>> seen; // (producer, index)
    std::atomic<int> inFlight{0}, maxInFlight{0};
    std::atomic<bool> wrongThread{false};
    const QThread *mainThread = QThread::currentThread();

    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerThread; ++i) {
                q->async([&, p, i] {
                    const int now = ++inFlight;
                    maxInFlight = std::max(maxInFlight.load(), now);
                    if (QThread::currentThread() == mainThread || !q->isCurrent())
                        wrongThread = true;
                    {
                        std::lock_guard l(m);
                        seen.emplace_back(p, i);
                    }
                    --inFlight;
                });
            }
        });
    }
    for (auto &t : producers)
        t.join();
    q->sync([] {}); // everything queued before has run

    ASSERT_EQ(seen.size(), size_t(3 * kPerThread));
    EXPECT_EQ(maxInFlight.load(), 1);
    EXPECT_FALSE(wrongThread.load());
    int next[3] = {0, 0, 0};
    for (auto [p, i] : seen)
        EXPECT_EQ(i, next[p]++) << "producer " << p;
}

TEST_P(QueueTest, AfterRunsLaterOnTheQueueAndSyncRunsInlineOnItsOwnQueue)
{
    auto q = make("com.vemora.test.after");
    std::mutex m;
    std::vector<std::string> order;
    auto note = [&](const char *s) {
        std::lock_guard l(m);
        order.emplace_back(s);
    };
    std::atomic<bool> afterOnQueue{false};
    q->after(0.05, [&] {
        afterOnQueue = q->isCurrent();
        note("after");
    });
    q->async([&] {
        // A sync onto the queue we are on must not deadlock.
        q->sync([&] { note("nested-sync"); });
        note("async");
    });
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard l(m);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"nested-sync", "async", "after"}));
    EXPECT_TRUE(afterOnQueue.load());
}

TEST(Dispatch, MainQueueRunsBlocksFromOtherThreadsOnTheMainThread)
{
    std::atomic<const QThread *> ranOn{nullptr};
    std::thread([&] { Platform::dispatch_main([&] { ranOn = QThread::currentThread(); }); }).join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ranOn.load() != nullptr; }));
    EXPECT_EQ(ranOn.load(), QThread::currentThread());
}

TEST_P(QueueTest, ShutdownRunsWhatWasQueuedThenRefusesNewWork)
{
    auto q = make("com.vemora.test.shutdown");
    std::atomic<int> ran{0};
    std::atomic<bool> timedRan{false};
    q->after(0.2, [&] { timedRan = true; }); // not due yet: dropped
    q->async([&] {
        QThread::msleep(20); // a block still running when the shutdown comes
        ++ran;
    });
    q->async([&] { ++ran; });
    q->shutdown();
    EXPECT_EQ(ran.load(), 2);
    q->async([&] { ++ran; });
    q->sync([&] { ++ran; }); // returns without running
    // Wall-clock: timed blocks fall due on the steady clock; this is past the dropped one's time.
    QThread::msleep(250);
    EXPECT_EQ(ran.load(), 2);
    EXPECT_FALSE(timedRan.load());
}

// The last owner of a queue may be one of its own blocks: the queue goes, the
// blocks queued before still run, and the thread ends by itself.
TEST_P(QueueTest, AQueueReleasedByItsOwnBlockFinishesOnItsOwn)
{
    std::atomic<int> ran{0};
    {
        auto q = make("com.vemora.test.selfowned");
        auto *held = new DispatchQueuePtr(q);
        q->async([held] {
            QThread::msleep(10); // so that q below is gone first and this is the last owner
            delete held;         // the last reference, once q below is gone
        });
        q->async([&] { ++ran; });
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return ran.load() == 1; }));
}

// The kernel keeps 15 characters of a thread's name: every queue of the
// client must still be told apart there, and a queue's thread carries it.
TEST(Dispatch, QueueThreadsCarryShortDistinctKernelNames)
{
    const char *labels[] = {"com.VemoraPub.PingQueue",
                            "com.VemoraPub.HistoryQueue",
                            "com.vemora.VemoraPub.socketIO",
                            "com.vemora.VemoraPub.masterControl",
                            "com.vemora.VemoraPub.directCast",
                            "com.vemora.VemoraPub.castAudio",
                            "com.vemora.VemoraPub.logArchive",
                            "com.VemoraPub.displayDescQueue",
                            "com.vemora.tamblevue.hostpreviewwindow",
                            "videoData",
                            "com.example.a.veryLongUnknownQueueName"};
    std::set<std::string> names;
    for (const char *label : labels) {
        const std::string name = Platform::kernelThreadName(label);
        EXPECT_LE(name.size(), Platform::kMaxThreadNameLength) << label;
        EXPECT_FALSE(name.empty()) << label;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), std::size(labels));
    EXPECT_EQ(Platform::kernelThreadName("videoData"), "videoData");

    for (auto make : {&DispatchQueue::makeSerial, &DispatchQueue::makeWorker}) {
        auto q = make("com.vemora.VemoraPub.castAudio");
        EXPECT_EQ(q->label(), "com.vemora.VemoraPub.castAudio");
        char name[32] = {};
        q->sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
        EXPECT_STREQ(name, "ve.castAudio");
    }
}
