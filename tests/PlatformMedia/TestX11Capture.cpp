#include "Platform/DisplayStream.h"
#include "Platform/X11ScreenGrabber.h"
#include "MediaTools.h"
#include "TestSupport.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace Platform;

namespace {

class X11Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!castsupport::haveProgram("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed: X11 capture tests skipped";
        xvfb = std::make_unique<castsupport::XvfbServer>(640, 480);
        ASSERT_TRUE(xvfb->ok()) << xvfb->reason();
    }
    std::unique_ptr<castsupport::XvfbServer> xvfb;
};

// BGRA at (x, y) as 0xRRGGBB.
unsigned pixelAt(const CapturedFrame &f, int x, int y)
{
    const std::uint8_t *p = f.buffer->data + size_t(y) * size_t(f.buffer->stride) + size_t(x) * 4;
    return (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0];
}

} // namespace

TEST_F(X11Capture, GrabsWhatIsPaintedAndReportsOnlyChanges)
{
    X11ScreenGrabber::Options o;
    o.displayName = xvfb->display();
    o.showCursor = false;
    std::string error;
    auto g = X11ScreenGrabber::open(o, error);
    ASSERT_TRUE(g) << error;
    EXPECT_EQ(g->area(), (PixelRect{0, 0, 640, 480}));
    EXPECT_TRUE(g->usesSharedMemory());

    ASSERT_TRUE(xvfb->paint(0, 0, 640, 480, 0x102030));
    EXPECT_TRUE(g->poll());
    CapturedFrame first = g->grab();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.dirty, (PixelRect{0, 0, 640, 480}));
    EXPECT_EQ(pixelAt(first, 320, 240), 0x102030u);

    // Nothing drawn since: no change.
    EXPECT_FALSE(g->poll());

    ASSERT_TRUE(xvfb->paint(100, 50, 40, 30, 0xC01080));
    ASSERT_TRUE(testsupport::waitUntil([&] { return g->poll(); }));
    CapturedFrame second = g->grab();
    ASSERT_TRUE(second);
    EXPECT_EQ(second.sequence, first.sequence + 1);
    EXPECT_EQ(second.stream, first.stream);
    EXPECT_EQ(second.dirty, (PixelRect{100, 50, 40, 30}));
    EXPECT_EQ(pixelAt(second, 110, 60), 0xC01080u);
    EXPECT_EQ(pixelAt(second, 10, 10), 0x102030u);
    // The first frame still holds its own buffer.
    EXPECT_EQ(pixelAt(first, 110, 60), 0x102030u);
}

TEST_F(X11Capture, EveryBufferHeldMeansNoGrabUntilOneIsReleased)
{
    X11ScreenGrabber::Options o;
    o.displayName = xvfb->display();
    o.poolSize = 2;
    std::string error;
    auto g = X11ScreenGrabber::open(o, error);
    ASSERT_TRUE(g) << error;
    CapturedFrame a = g->grab(), b = g->grab();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_FALSE(g->grab());
    a = {};
    EXPECT_TRUE(g->grab());
    // Frames outlive the grabber.
    g.reset();
    EXPECT_EQ(b.width(), 640);
}

TEST_F(X11Capture, CursorIsDrawnAndItsMovementCounts)
{
    X11ScreenGrabber::Options o;
    o.displayName = xvfb->display();
    std::string error;
    auto g = X11ScreenGrabber::open(o, error);
    ASSERT_TRUE(g) << error;
    ASSERT_TRUE(xvfb->paint(0, 0, 640, 480, 0xFFFFFF));
    ASSERT_TRUE(testsupport::waitUntil([&] { return g->poll(); }));
    ASSERT_TRUE(g->grab());
    if (!castsupport::haveProgram("xdotool"))
        GTEST_SKIP() << "xdotool is not installed";
    const QString display = QString::fromStdString(xvfb->display());
    qputenv("DISPLAY", display.toUtf8());
    ASSERT_EQ(castsupport::runTool("xdotool", {"mousemove", "200", "200"}).exitCode, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return g->poll(); }));
    CapturedFrame f = g->grab();
    ASSERT_TRUE(f);
    EXPECT_FALSE(f.dirty.intersected({195, 195, 10, 10}).isEmpty());
    // Xvfb's default cursor has dark pixels near its hot spot on the white screen.
    bool dark = false;
    for (int y = 190; y < 215 && !dark; ++y)
        for (int x = 190; x < 215 && !dark; ++x)
            dark = pixelAt(f, x, y) != 0xFFFFFFu;
    EXPECT_TRUE(dark);
}

TEST_F(X11Capture, StreamDeliversOnChangesOnlyAndStopsDelivering)
{
    std::atomic<int> frames{0};
    std::mutex m;
    CapturedFrame last;
    DisplayStream::Config cfg;
    cfg.displayName = xvfb->display();
    cfg.minimumFrameTime = 0.01;
    cfg.showCursor = false;
    cfg.queue = DispatchQueue::main();
    DisplayStream stream(cfg, [&](const CapturedFrame &f) {
        std::lock_guard lock(m);
        last = f;
        ++frames;
    });
    std::string error;
    ASSERT_TRUE(stream.start(error)) << error;
    ASSERT_TRUE(testsupport::waitUntil([&] { return frames.load() == 1; }));
    // A still screen: no more frames over many ticks.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(frames.load(), 1);
    ASSERT_TRUE(xvfb->paint(10, 10, 20, 20, 0x00FF00));
    ASSERT_TRUE(testsupport::waitUntil([&] { return frames.load() == 2; }));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(pixelAt(last, 15, 15), 0x00FF00u);
        last = {};
    }
    stream.stop();
    const int after = frames.load();
    ASSERT_TRUE(xvfb->paint(50, 50, 20, 20, 0x0000FF));
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(frames.load(), after);
}

TEST(X11CaptureSession, WaylandSessionIsRefusedWithAClearReason)
{
    const QByteArray saved = qgetenv("XDG_SESSION_TYPE");
    qputenv("XDG_SESSION_TYPE", "wayland");
    const std::string why = X11ScreenGrabber::sessionProblem();
    DisplayStream s({}, [](const CapturedFrame &) {});
    std::string error;
    const bool started = s.start(error);
    if (saved.isNull())
        qunsetenv("XDG_SESSION_TYPE");
    else
        qputenv("XDG_SESSION_TYPE", saved);
    EXPECT_NE(why.find("Wayland"), std::string::npos);
    EXPECT_FALSE(started);
    EXPECT_EQ(error, why);
}
