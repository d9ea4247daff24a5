// Functions of a library loaded on their first call (Platform/LazyLibraries):
// the library is loaded by that call and not before, and every argument and
// result crosses the first call and the later ones unchanged, whatever
// registers or stack slots carry it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <thread>
#include <vector>

extern "C" {
double vemora_probe_mix(long a, long b, long c, long d, long e, long f, long g, long h, double x0, double x1, double x2,
                        double x3, double x4, double x5, double x6, double x7, double x8);
double vemora_probe_sum(int count, ...);
struct VemoraProbeTriple {
    long a, b, c;
};
VemoraProbeTriple vemora_probe_triple(long x);
long vemora_probe_twice(long x);
}

namespace {

bool probeLoaded()
{
    void *handle = dlopen(VEMORA_LAZY_PROBE, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

double expectedMix()
{
    double sum = 0;
    for (int i = 0; i < 8; ++i)
        sum += (i + 1) * double(100 + i);
    for (int i = 0; i < 9; ++i)
        sum += (i + 11) * (0.5 + i);
    return sum;
}

double callMix()
{
    return vemora_probe_mix(100, 101, 102, 103, 104, 105, 106, 107, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5);
}

} // namespace

// One test, in this order: the library must still be unloaded when it starts.
TEST(LazyLibraries, LoadsOnFirstCallAndPassesEveryArgument)
{
    ASSERT_FALSE(probeLoaded()) << "the library was loaded before any of its functions was called";

    // First calls of each function, then later ones through the bound slot.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first call" : "later call");
        EXPECT_EQ(callMix(), expectedMix());
        EXPECT_EQ(vemora_probe_sum(9, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0), 285.0);
        const VemoraProbeTriple t = vemora_probe_triple(7);
        EXPECT_EQ(t.a, 7);
        EXPECT_EQ(t.b, 14);
        EXPECT_EQ(t.c, 21);
    }
    EXPECT_TRUE(probeLoaded());
}

TEST(LazyLibraries, ConcurrentFirstCallsAllGetTheFunction)
{
    // vemora_probe_twice is called here for the first time, from several
    // threads at once.
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<long> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            results[i] = vemora_probe_twice(i + 1);
        });
    go = true;
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(results[i], 2 * (i + 1));
}
