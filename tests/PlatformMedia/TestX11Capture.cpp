#include "Platform/DisplayStream.h"
#include "Platform/X11ScreenGrabber.h"
#include "MediaTools.h"
#include "ProcessRunner.h"
#include "TestSupport.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

// Last: Xlib's macros must not meet the headers above.
#include "Platform/X11Support.h"

using namespace Platform;

namespace {

class X11Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::haveProgram("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed: X11 capture tests skipped";
        std::string reason;
        xvfb = testsupport::XServer::startXvfb(640, 480, &reason);
        ASSERT_TRUE(xvfb) << reason;
    }
    std::unique_ptr<testsupport::XServer> xvfb;
};

// BGRA at (x, y) as 0xRRGGBB.
unsigned pixelAt(const CapturedFrame &f, int x, int y)
{
    const std::uint8_t *p = f.buffer->data + size_t(y) * size_t(f.buffer->stride) + size_t(x) * 4;
    return (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0];
}

bool holds(const PixelRect &outer, const PixelRect &inner) { return outer.intersected(inner) == inner; }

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
    second = {};

    // Two paints before one look: both in the next frame's change.
    ASSERT_TRUE(xvfb->paint(10, 10, 20, 20, 0x00FF00));
    ASSERT_TRUE(xvfb->paint(600, 400, 10, 10, 0x0000FF));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        g->poll();
        CapturedFrame probe = g->grab();
        return probe && pixelAt(probe, 605, 405) == 0x0000FFu && pixelAt(probe, 15, 15) == 0x00FF00u &&
               holds(probe.dirty, {10, 10, 20, 20}) && holds(probe.dirty, {600, 400, 10, 10});
    }));
    // A paint between the look and the grab is not lost: the next look
    // reports it and the frame after carries it as changed.
    EXPECT_FALSE(g->poll());
    ASSERT_TRUE(xvfb->paint(300, 300, 8, 8, 0xFFFFFF));
    CapturedFrame third = g->grab();
    ASSERT_TRUE(third);
    third = {};
    ASSERT_TRUE(testsupport::waitUntil([&] { return g->poll(); }));
    CapturedFrame fourth = g->grab();
    ASSERT_TRUE(fourth);
    EXPECT_TRUE(holds(fourth.dirty, {300, 300, 8, 8})) << fourth.dirty.x << "," << fourth.dirty.y;
    EXPECT_EQ(pixelAt(fourth, 303, 303), 0xFFFFFFu);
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

// Into a buffer that holds the last picture, the server copies only the rows
// that changed (whole rows, in place); with nothing changed it copies nothing.
// Marks written into the buffer show which rows were copied again.
TEST_F(X11Capture, AGrabIntoTheBufferOfTheLastPictureCopiesOnlyTheChangedRows)
{
    X11ScreenGrabber::Options o;
    o.displayName = xvfb->display();
    o.showCursor = false;
    o.poolSize = 1;
    std::string error;
    auto g = X11ScreenGrabber::open(o, error);
    ASSERT_TRUE(g) << error;
    ASSERT_TRUE(xvfb->paint(0, 0, 640, 480, 0x102030));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        g->poll();
        CapturedFrame probe = g->grab();
        return probe && pixelAt(probe, 320, 240) == 0x102030u;
    }));
    const auto mark = [](const CapturedFrame &f, int x, int y) {
        std::uint8_t *p = f.buffer->data + size_t(y) * size_t(f.buffer->stride) + size_t(x) * 4;
        p[0] = 0xEF;
        p[1] = 0xCD;
        p[2] = 0xAB;
    };
    {
        g->poll();
        CapturedFrame first = g->grab();
        ASSERT_TRUE(first);
        mark(first, 5, 400); // a row that will not change
        mark(first, 5, 60);  // a row that will
    }
    ASSERT_TRUE(xvfb->paint(100, 50, 40, 30, 0xC01080));
    ASSERT_TRUE(testsupport::waitUntil([&] { return g->poll(); }));
    CapturedFrame second = g->grab();
    ASSERT_TRUE(second);
    EXPECT_EQ(second.dirty, (PixelRect{100, 50, 40, 30}));
    EXPECT_EQ(pixelAt(second, 110, 60), 0xC01080u);
    EXPECT_EQ(pixelAt(second, 5, 60), 0x102030u) << "the changed rows are copied whole";
    EXPECT_EQ(pixelAt(second, 5, 400), 0xABCDEFu) << "an unchanged row is not copied";
    second = {};
    // Nothing changed: the buffer is the picture already.
    EXPECT_FALSE(g->poll());
    CapturedFrame third = g->grab();
    ASSERT_TRUE(third);
    EXPECT_TRUE(third.dirty.isEmpty());
    EXPECT_EQ(pixelAt(third, 110, 60), 0xC01080u);
    EXPECT_EQ(pixelAt(third, 5, 400), 0xABCDEFu);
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
    if (!testsupport::haveProgram("xdotool"))
        GTEST_SKIP() << "xdotool is not installed";
    const QString display = QString::fromStdString(xvfb->display());
    qputenv("DISPLAY", display.toUtf8());
    ASSERT_EQ(testsupport::runTool("xdotool", {"mousemove", "200", "200"}).exitCode, 0);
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
    // A still screen: no more frames over many ticks. Wall clock: the
    // capture thread paces itself on the steady clock.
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
    // Several capture ticks (wall clock, as above) bring nothing.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(frames.load(), after);
}

// One buffer: a held frame keeps the next change waiting; its return wakes
// the capture at once (well before the fallback of a frame time, 1 s here),
// and a requested frame repeats a still screen as a new frame.
TEST_F(X11Capture, OneBufferWaitsForTheHeldFrameAndRepeatsOnRequest)
{
    std::atomic<int> frames{0};
    std::mutex m;
    std::vector<CapturedFrame> seen;
    CapturedFrame held;
    DisplayStream::Config cfg;
    cfg.displayName = xvfb->display();
    cfg.minimumFrameTime = 1.0;
    cfg.showCursor = false;
    cfg.buffers = 1;
    cfg.queue = DispatchQueue::main();
    DisplayStream stream(cfg, [&](const CapturedFrame &f) {
        std::lock_guard lock(m);
        held = f;
        CapturedFrame identity = f;
        identity.buffer.reset();
        seen.push_back(identity);
        ++frames;
    });
    std::string error;
    ASSERT_TRUE(stream.start(error)) << error;
    ASSERT_TRUE(testsupport::waitUntil([&] { return frames.load() == 1; }));
    // The first frame is held: a change is not grabbed into it.
    ASSERT_TRUE(xvfb->paint(10, 10, 20, 20, 0x00FF00));
    // Wall-clock: past the frame time, which the capture thread keeps on the steady clock.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(1200));
    EXPECT_EQ(frames.load(), 1);
    {
        std::lock_guard lock(m);
        held = {};
    }
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::waitUntil([&] { return frames.load() == 2; }));
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::milliseconds(500))
        << "the returned buffer did not wake the capture";
    {
        std::lock_guard lock(m);
        EXPECT_EQ(pixelAt(held, 15, 15), 0x00FF00u);
        held = {};
    }
    // A still screen, asked for again: the same picture as the next frame of
    // the stream, with nothing changed.
    stream.requestFrame();
    ASSERT_TRUE(testsupport::waitUntil([&] { return frames.load() == 3; }, std::chrono::seconds(3)));
    stream.stop();
    std::lock_guard lock(m);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].stream, seen[1].stream);
    EXPECT_EQ(seen[2].sequence, seen[1].sequence + 1);
    EXPECT_TRUE(seen[2].dirty.isEmpty());
    EXPECT_EQ(pixelAt(held, 15, 15), 0x00FF00u);
    held = {};
}

// The X server ends while capture runs: the process goes on (Xlib would end
// it from the capture thread while the others run), the grabber reports the
// loss, and its wait no longer wakes on the dead connection.
// A prepare step on the capture thread that takes the picture in and lets
// the buffer go: with one buffer and every frame kept by the handler, the
// next change is still grabbed (an encoder converting there lets capture go
// on while it encodes).
TEST_F(X11Capture, APrepareStepThatLetsTheBufferGoKeepsOneBufferCapturing)
{
    std::mutex m;
    std::vector<unsigned> prepared; // the pixel at 15,15 of each picture, as taken in
    std::vector<CapturedFrame> kept;
    std::thread::id captureThread, handlerThread;
    DisplayStream::Config cfg;
    cfg.displayName = xvfb->display();
    cfg.minimumFrameTime = 0.05;
    cfg.showCursor = false;
    cfg.buffers = 1;
    cfg.queue = DispatchQueue::makeWorker("com.vemora.test.frames");
    cfg.prepare = [&](CapturedFrame &f) {
        std::lock_guard lock(m);
        prepared.push_back(pixelAt(f, 15, 15));
        captureThread = std::this_thread::get_id();
        f.buffer.reset();
    };
    DisplayStream stream(cfg, [&](const CapturedFrame &f) {
        std::lock_guard lock(m);
        kept.push_back(f);
        handlerThread = std::this_thread::get_id();
    });
    const auto count = [&] {
        std::lock_guard lock(m);
        return kept.size();
    };
    std::string error;
    ASSERT_TRUE(stream.start(error)) << error;
    ASSERT_TRUE(testsupport::waitUntil([&] { return count() == 1; }));
    ASSERT_TRUE(xvfb->paint(10, 10, 20, 20, 0x00FF00));
    ASSERT_TRUE(testsupport::waitUntil([&] { return count() == 2; }));
    ASSERT_TRUE(xvfb->paint(10, 10, 20, 20, 0xFF0000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return count() == 3; }));
    stream.stop();
    std::lock_guard lock(m);
    ASSERT_EQ(prepared.size(), 3u);
    EXPECT_EQ(prepared[1], 0x00FF00u);
    EXPECT_EQ(prepared[2], 0xFF0000u);
    EXPECT_NE(captureThread, handlerThread);
    for (const CapturedFrame &f : kept)
        EXPECT_FALSE(f.buffer) << "the handler got the frame as prepared";
}

TEST_F(X11Capture, ALostServerEndsCaptureButNotTheProcess)
{
    X11ScreenGrabber::Options o;
    o.displayName = xvfb->display();
    o.showCursor = false;
    std::string error;
    auto grabber = X11ScreenGrabber::open(o, error);
    ASSERT_TRUE(grabber) << error;
    std::atomic<int> frames{0};
    DisplayStream::Config cfg;
    cfg.displayName = xvfb->display();
    cfg.minimumFrameTime = 0.01;
    cfg.showCursor = false;
    DisplayStream stream(cfg, [&](const CapturedFrame &) { ++frames; });
    ASSERT_TRUE(stream.start(error)) << error;
    ASSERT_TRUE(testsupport::waitUntil([&] { return frames.load() >= 1; }));

    xvfb.reset(); // the server ends
    ASSERT_TRUE(testsupport::waitUntil([&] {
        grabber->poll();
        return grabber->connectionLost();
    }));
    CapturedFrame frame;
    EXPECT_EQ(grabber->grab(frame), CaptureStatus::error);
    EXPECT_FALSE(frame);
    EXPECT_FALSE(grabber->poll());
    const auto before = std::chrono::steady_clock::now();
    grabber->waitForEvents(200, -1);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150))
        << "the dead connection woke the wait";
    stream.stop(); // its capture thread waits for this, and ends
    EXPECT_FALSE(stream.isRunning());
    grabber.reset();
}

// The one owner of X error handling: errors are told apart per display and
// per thread, traps nest, and no error ends the process.
TEST_F(X11Capture, XErrorsAreRecordedPerDisplayAcrossThreadsAndTrapsNest)
{
    std::string error;
    auto failing = x11::openDisplay(xvfb->display(), &error);
    auto healthy = x11::openDisplay(xvfb->display(), &error);
    ASSERT_TRUE(failing && healthy) << error;
    const Window missing = 0x1fffff; // no such window: BadWindow

    std::atomic<int> healthyFailures{0};
    std::thread other([&] {
        for (int i = 0; i < 200; ++i) {
            x11::ErrorTrap trap(healthy.get());
            XNoOp(healthy.get());
            if (trap.syncFailed())
                ++healthyFailures;
        }
    });
    int failures = 0;
    for (int i = 0; i < 200; ++i) {
        x11::ErrorTrap trap(failing.get());
        XMapWindow(failing.get(), missing);
        failures += trap.syncFailed() ? 1 : 0;
    }
    other.join();
    EXPECT_EQ(failures, 200);
    EXPECT_EQ(healthyFailures.load(), 0);

    x11::ErrorTrap outer(failing.get());
    {
        x11::ErrorTrap inner(failing.get());
        XMapWindow(failing.get(), missing);
        EXPECT_TRUE(inner.syncFailed());
        EXPECT_FALSE(inner.syncFailed()); // asked once: cleared
    }
    EXPECT_TRUE(outer.syncFailed()); // the inner trap's error happened in its time too
    EXPECT_EQ(outer.lastErrorCode(), BadWindow);

    // The screen grabber goes through the same owner and still works.
    X11ScreenGrabber::Options o;
    o.displayName = xvfb->display();
    auto g = X11ScreenGrabber::open(o, error);
    ASSERT_TRUE(g) << error;
    XMapWindow(failing.get(), missing);
    XSync(failing.get(), False);
    CapturedFrame f;
    EXPECT_EQ(g->grab(f), CaptureStatus::ok);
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

// A RandR size change (Xorg with the dummy driver: Xvfb cannot resize): the
// grabber stops grabbing the old area and asks to be set up again; the
// stream does so and goes on delivering the new screen.
TEST(X11CaptureScreenChange, GrabberAsksForReinitialisationAndTheStreamSetsItselfUpAgain)
{
    std::string reason;
    auto server = testsupport::XServer::startXorgDummy(&reason);
    if (!server)
        GTEST_SKIP() << "screen-change capture needs Xorg with the dummy driver: " << reason;
    if (!testsupport::haveProgram("xrandr"))
        GTEST_SKIP() << "xrandr is not installed";
    testsupport::ProcessOptions onServer;
    onServer.display = server->display();

    X11ScreenGrabber::Options o;
    o.displayName = server->display();
    o.showCursor = false;
    std::string error;
    auto grabber = X11ScreenGrabber::open(o, error);
    ASSERT_TRUE(grabber) << error;
    CapturedFrame frame;
    ASSERT_EQ(grabber->grab(frame), CaptureStatus::ok);
    EXPECT_EQ(frame.width(), 1920);
    frame = {};

    std::atomic<int> frames{0};
    std::mutex m;
    CapturedFrame last;
    DisplayStream::Config cfg;
    cfg.displayName = server->display();
    cfg.minimumFrameTime = 0.01;
    cfg.showCursor = false;
    DisplayStream stream(cfg, [&](const CapturedFrame &f) {
        std::lock_guard lock(m);
        last = f;
        ++frames;
    });
    ASSERT_TRUE(stream.start(error)) << error;
    ASSERT_TRUE(testsupport::waitUntil([&] { return frames.load() >= 1; }));

    ASSERT_EQ(testsupport::runProcess({"xrandr", "--fb", "2400x1200"}, onServer).exitCode, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        grabber->poll();
        return grabber->needsReinit();
    }));
    EXPECT_EQ(grabber->grab(frame), CaptureStatus::reinit);
    EXPECT_FALSE(frame);

    ASSERT_TRUE(testsupport::waitUntil([&] { return stream.reinitialisations() == 1; }));
    EXPECT_TRUE(stream.isRunning());
    const int before = frames.load();
    ASSERT_TRUE(server->paint(100, 100, 40, 40, 0xFF0000));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard lock(m);
        return frames.load() > before && last && pixelAt(last, 110, 110) == 0xFF0000u;
    }));
    stream.stop();
    EXPECT_EQ(testsupport::runProcess({"xrandr", "--fb", "1920x1080"}, onServer).exitCode, 0);
}
