#include "Platform/Dispatch.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using Platform::DispatchQueue;

TEST(Dispatch, SerialQueueRunsBlocksOneAtATimeInSubmissionOrderOnItsOwnThread)
{
    auto q = DispatchQueue::makeSerial("com.vemora.test.serial");
    constexpr int kPerThread = 500;
    std::mutex m;
    std::vector<std::pair<int, int>> seen;  // (producer, index)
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
    q->sync([] {});  // everything queued before has run

    ASSERT_EQ(seen.size(), size_t(3 * kPerThread));
    EXPECT_EQ(maxInFlight.load(), 1);
    EXPECT_FALSE(wrongThread.load());
    int next[3] = {0, 0, 0};
    for (auto [p, i] : seen)
        EXPECT_EQ(i, next[p]++) << "producer " << p;
}

TEST(Dispatch, AfterRunsLaterOnTheQueueAndSyncRunsInlineOnItsOwnQueue)
{
    auto q = DispatchQueue::makeSerial("com.vemora.test.after");
    std::mutex m;
    std::vector<std::string> order;
    auto note = [&](const char *s) { std::lock_guard l(m); order.emplace_back(s); };
    std::atomic<bool> afterOnQueue{false};
    q->after(0.05, [&] { afterOnQueue = q->isCurrent(); note("after"); });
    q->async([&] {
        // A sync onto the queue we are on must not deadlock.
        q->sync([&] { note("nested-sync"); });
        note("async");
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { std::lock_guard l(m); return order.size() == 3; }));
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

TEST(Dispatch, ShutdownRunsWhatWasQueuedThenRefusesNewWork)
{
    auto q = DispatchQueue::makeSerial("com.vemora.test.shutdown");
    std::atomic<int> ran{0};
    q->async([&] { QThread::msleep(20); ++ran; });
    q->async([&] { ++ran; });
    q->shutdown();
    EXPECT_EQ(ran.load(), 2);
    q->async([&] { ++ran; });
    QThread::msleep(10);
    EXPECT_EQ(ran.load(), 2);
}
