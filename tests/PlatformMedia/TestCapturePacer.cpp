// Damage-driven capture on driven time: for each pattern of damage notices,
// the grabs that the capture loop makes, counted against the notices.
#include "Platform/CapturePacer.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using Platform::CapturePacer;

namespace {

// The capture loop's decisions with time moved by hand: it takes each notice
// when it comes and grabs whenever the pacer says a grab is due, or, as a real
// thread does, that much later by the next of `lateUs` (a wake-up rounded up
// to the next millisecond, a busy core).
std::vector<std::int64_t> grabsFor(const std::vector<std::int64_t> &notices, std::int64_t intervalUs,
                                   std::int64_t endUs, const std::vector<std::int64_t> &lateUs = {})
{
    constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
    CapturePacer pacer(intervalUs);
    std::vector<std::int64_t> grabs;
    std::int64_t now = 0;
    size_t next = 0;
    for (;;) {
        const std::int64_t notice = next < notices.size() ? notices[next] : never;
        const std::int64_t wait = pacer.waitUs(now);
        const std::int64_t late = lateUs.empty() ? 0 : lateUs[grabs.size() % lateUs.size()];
        const std::int64_t due = wait < 0 ? never : now + wait + late;
        if (due <= notice && due <= endUs) {
            now = due;
            pacer.grabbed(now);
            grabs.push_back(now);
        } else if (notice <= endUs) {
            now = notice;
            pacer.noteChange(now);
            ++next;
        } else {
            return grabs;
        }
    }
}

struct PacingCase {
    const char *name;
    std::vector<std::int64_t> notices;
    std::int64_t intervalUs;
    size_t expectedGrabs;
    std::vector<std::int64_t> lateUs = {};
};

std::vector<std::int64_t> every(std::int64_t periodUs, int count, std::int64_t phaseUs, std::int64_t jitterUs = 0)
{
    std::vector<std::int64_t> t;
    for (int k = 0; k < count; ++k)
        t.push_back(phaseUs + k * periodUs + ((k % 2) ? jitterUs : -jitterUs));
    return t;
}

} // namespace

TEST(CapturePacer, OneGrabPerFrameIntervalThatSawDamage)
{
    constexpr std::int64_t frame60 = 16667;
    const std::vector<PacingCase> cases = {
        // A source at the frame rate, whatever its phase and with jitter: every change grabbed.
        {"60 Hz source, phase 0.5 ms", every(frame60, 120, 500), frame60, 120},
        {"60 Hz source, phase 16 ms, 0.4 ms jitter", every(frame60, 120, 16000, 400), frame60, 120},
        {"30 Hz source at 60 fps", every(2 * frame60, 60, 7000, 300), frame60, 60},
        // Grabs that start late, by up to a millisecond: the lateness does not add up.
        {"60 Hz source, grabs 0.2-1 ms late", every(frame60, 120, 3000), frame60, 120, {900, 200, 600, 1000, 400}},
        {"60 Hz source, jitter and late grabs", every(frame60, 120, 16000, 400), frame60, 120, {1000, 1000, 300}},
        // A faster source: one grab per interval, not one per notice.
        // (the grab at the first notice, the next three quarters of an interval
        // later, then one each interval until the last notice)
        {"240 Hz source at 60 fps, 1 s", every(frame60 / 4, 240, 100), frame60, 61},
        {"240 Hz source at 20 fps, 1 s", every(frame60 / 4, 240, 100), 50000, 22},
        // Sparse changes: each grabbed once, none between.
        {"three changes far apart", {1000, 200000, 650000}, 50000, 3},
        // A burst inside one interval: the first notice at once, the rest together one interval later.
        {"burst of ten within 5 ms", every(500, 10, 10000), 50000, 2},
        {"no damage", {}, 50000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t end = c.notices.empty() ? 1000000 : c.notices.back() + c.intervalUs;
        const auto grabs = grabsFor(c.notices, c.intervalUs, end, c.lateUs);
        EXPECT_EQ(grabs.size(), c.expectedGrabs);
        // The frame rate is kept: no two grabs closer than three quarters of
        // an interval, and from any grab on, never more than one grab per
        // interval plus one.
        for (size_t i = 1; i < grabs.size(); ++i)
            EXPECT_GE(grabs[i] - grabs[i - 1], c.intervalUs - c.intervalUs / 4) << "grab " << i << " came too soon";
        for (size_t i = 0; i < grabs.size(); ++i)
            for (size_t j = i + 1; j < grabs.size(); ++j)
                ASSERT_LE(std::int64_t(j - i), (grabs[j] - grabs[i]) / c.intervalUs + 1)
                    << "grabs " << i << ".." << j << " came faster than the frame rate";
        // Every grab has a notice since the grab before it (none on a still
        // screen), and every notice is taken by a grab within one interval.
        size_t n = 0;
        for (size_t i = 0; i < grabs.size(); ++i) {
            const std::int64_t since = i == 0 ? -1 : grabs[i - 1];
            bool saw = false;
            for (std::int64_t t : c.notices)
                saw = saw || (t > since && t <= grabs[i]);
            EXPECT_TRUE(saw) << "grab " << i << " without damage";
        }
        for (std::int64_t t : c.notices) {
            while (n < grabs.size() && grabs[n] < t)
                ++n;
            ASSERT_LT(n, grabs.size()) << "damage at " << t << " never grabbed";
            EXPECT_LE(grabs[n] - t, c.intervalUs) << "damage at " << t << " waited longer than an interval";
        }
    }
}
