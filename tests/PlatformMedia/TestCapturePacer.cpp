// Damage-driven capture on driven time: for each pattern of damage notices,
// the grabs that the capture loop makes, counted against the notices.
#include "Platform/CapturePacer.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using Platform::CapturePacer;

namespace {

// The capture loop's decisions with time moved by hand: it takes each notice
// when it comes and grabs whenever the pacer says a grab is due.
std::vector<std::int64_t> grabsFor(const std::vector<std::int64_t> &notices, std::int64_t intervalUs,
                                   std::int64_t endUs)
{
    constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
    CapturePacer pacer(intervalUs);
    std::vector<std::int64_t> grabs;
    std::int64_t now = 0;
    size_t next = 0;
    for (;;) {
        const std::int64_t notice = next < notices.size() ? notices[next] : never;
        const std::int64_t wait = pacer.waitUs(now);
        const std::int64_t due = wait < 0 ? never : now + wait;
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
        // A faster source: one grab per interval, not one per notice.
        // (the grab at the first notice, then one for each interval of the second that follows)
        {"240 Hz source at 60 fps, 1 s", every(frame60 / 4, 240, 100), frame60, 61},
        {"240 Hz source at 20 fps, 1 s", every(frame60 / 4, 240, 100), 50000, 21},
        // Sparse changes: each grabbed once, none between.
        {"three changes far apart", {1000, 200000, 650000}, 50000, 3},
        // A burst inside one interval: the first notice at once, the rest together one interval later.
        {"burst of ten within 5 ms", every(500, 10, 10000), 50000, 2},
        {"no damage", {}, 50000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t end = c.notices.empty() ? 1000000 : c.notices.back() + c.intervalUs;
        const auto grabs = grabsFor(c.notices, c.intervalUs, end);
        EXPECT_EQ(grabs.size(), c.expectedGrabs);
        for (size_t i = 1; i < grabs.size(); ++i)
            EXPECT_GE(grabs[i] - grabs[i - 1], c.intervalUs) << "grab " << i << " came within the interval";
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
