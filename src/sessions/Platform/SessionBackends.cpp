/*
 * Supplies the two sets of services a session runs on: one backed by the real desktop, one that
 * works without a display, sound server or network. The first mostly forwards to platform classes.
 * The second answers with fixed results, except for its screen, which produces a plain still
 * picture through the same stream interface, so that sessions run the same code with either set.
 * Sessions reach both through the members of SessionBackends and do not see which one they hold.
 */
#include "Platform/SessionBackends.h"

#include "Platform/AudioDeviceControl.h"
#include "Platform/Dispatch.h"
#include "Platform/DisplayAwake.h"
#include "Platform/MonotonicClock.h"
#include "Platform/WifiClient.h"
#include "Platform/X11ScreenGrabber.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace Platform {

namespace {

// ---- System backends ----

class DisplayStreamAdapter final : public ScreenStream {
public:
    // The stream is held by value, so it lives exactly as long as the adapter that a session owns.
    DisplayStreamAdapter(const DisplayStream::Config &config, DisplayStream::Handler handler)
        : m_stream(config, std::move(handler))
    {
    }
    bool start(std::string &error) override { return m_stream.start(error); }
    void stop() override { m_stream.stop(); }
    void requestFrame() override { m_stream.requestFrame(); }

private:
    DisplayStream m_stream;
};

class X11Screen final : public ScreenSource {
public:
    PixelRect mainMonitorArea(const std::string &displayName, std::string &error) override
    {
        return X11ScreenGrabber::mainMonitorArea(displayName, error);
    }
    std::unique_ptr<ScreenStream> makeStream(const DisplayStream::Config &config,
                                             DisplayStream::Handler handler) override
    {
        return std::make_unique<DisplayStreamAdapter>(config, std::move(handler));
    }
};

class RandrVirtualDisplay final : public VirtualDisplayMaker {
public:
    std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor &descriptor, std::string *error,
                                           const std::string &displayName) override
    {
        return VirtualDisplay::create(descriptor, error, displayName);
    }
    bool hasFreeOutput(std::string *error, const std::string &displayName) override
    {
        return VirtualDisplay::hasFreeOutput(error, displayName);
    }
};

// Each object has its own hold, so releasing one leaves the state of another alone.
class BusDisplayAwake final : public DisplayAwakeHold {
public:
    bool hold(const QString &appName, const QString &reason) override { return m_awake.hold(appName, reason); }
    void release() override { m_awake.release(); }
    bool isHeld() const override { return m_awake.isHeld(); }

private:
    DisplayAwake m_awake;
};

// ---- Null backends ----

// One still picture, delivered on the stream's queue (or the main queue)
// once after start and again on request; nothing after stop.
class StillStream final : public ScreenStream {
public:
    // The state sits in a shared pointer because queued blocks may run after the stream object is
    // gone; they hold the state and not the stream.
    StillStream(const DisplayStream::Config &config, DisplayStream::Handler handler, int width, int height)
        : m_queue(config.queue ? config.queue : DispatchQueue::main()), m_state(std::make_shared<State>())
    {
        m_state->handler = std::move(handler);
        m_state->width = width;
        m_state->height = height;
    }
    ~StillStream() override { stop(); }
    bool start(std::string &) override
    {
        m_state->stopped.store(false);
        deliver(true);
        return true;
    }
    // Only sets the flag: blocks still in the queue see it and return, but a handler already
    // running on another thread is not waited for.
    void stop() override { m_state->stopped.store(true); }
    void requestFrame() override { deliver(false); }

private:
    // Apart from the flag, the fields are set before the first block is queued and afterwards
    // touched only by blocks on the queue, so they need no lock.
    struct State {
        DisplayStream::Handler handler;
        std::atomic<bool> stopped{false};
        int width = 0;
        int height = 0;
        std::uint64_t stream = 0;
        std::uint64_t sequence = 0; // on the queue
    };
    // `fresh`: the first picture of a started stream.
    void deliver(bool fresh)
    {
        // Checked when the block runs and not when it is queued, so a stop in between still holds
        // the picture back.
        m_queue->async([state = m_state, fresh] {
            if (state->stopped.load())
                return;
            if (fresh) {
                // Shared by all still streams, so each start gets a number of its own and sequence
                // numbers beginning again at 1 cannot be mistaken for those of an earlier start.
                static std::atomic<std::uint64_t> nextStream{std::uint64_t(1) << 40}; // apart from the grabber's
                state->stream = nextStream.fetch_add(1);
                state->sequence = 0;
            } else if (state->sequence == 0) {
                // Sequence 0 means the first picture has not gone out, so there is nothing to
                // repeat.
                return; // nothing was delivered yet
            }
            const int w = state->width, h = state->height;
            // Four bytes a pixel: 640 x 480 takes 1228800 bytes, with rows of 2560. The sides are
            // widened before multiplying, so large sizes do not overflow int. Every byte has the
            // same value, which makes a repeat identical to the picture before it.
            auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * std::size_t(h) * 4, 0x80);
            auto fb = std::make_shared<FrameBuffer>(FrameBuffer{pixels->data(), w, h, w * 4});
            CapturedFrame frame;
            // FrameBuffer only points at the pixels. The deleter does no work, but its captures
            // keep both the buffer and the pixels alive until the last copy of the frame is gone.
            frame.buffer = std::shared_ptr<const FrameBuffer>(fb.get(), [fb, pixels](const FrameBuffer *) {});
            // The first frame is all new; a repeat of the same picture changes nothing.
            frame.dirty = fresh ? PixelRect{0, 0, w, h} : PixelRect{};
            frame.stream = state->stream;
            frame.sequence = ++state->sequence;
            frame.captureTimeUs = steadyClock()->nowUs();
            state->handler(frame);
        });
    }
    DispatchQueuePtr m_queue;
    std::shared_ptr<State> m_state;
};

class StillScreen final : public ScreenSource {
public:
    StillScreen(int width, int height) : m_width(width), m_height(height) {}
    // Reports the size given at construction whatever display is named, and leaves the error text
    // untouched.
    PixelRect mainMonitorArea(const std::string &, std::string &) override { return {0, 0, m_width, m_height}; }
    std::unique_ptr<ScreenStream> makeStream(const DisplayStream::Config &config,
                                             DisplayStream::Handler handler) override
    {
        return std::make_unique<StillStream>(config, std::move(handler), m_width, m_height);
    }

private:
    int m_width;
    int m_height;
};

class NoVirtualDisplay final : public VirtualDisplayMaker {
public:
    std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor &, std::string *error,
                                           const std::string &) override
    {
        // Called only for the error text, so that both refusals give the same reason.
        hasFreeOutput(error, {});
        return nullptr;
    }
    bool hasFreeOutput(std::string *error, const std::string &) override
    {
        if (error)
            *error = "no display system: a virtual display cannot be made";
        return false;
    }
};

// Reports no default output and refuses changes, so callers take their path for a machine without
// sound.
class NoSoundServer final : public AudioOutputControl {
public:
    std::optional<std::string> currentDefaultOutput() override { return std::nullopt; }
    bool setDefaultOutput(const std::string &) override { return false; }
    bool outputExists(const std::string &) override { return false; }
};

class RememberedHold final : public DisplayAwakeHold {
public:
    // An assignment, not a comparison: it records the hold and returns true, so isHeld() answers
    // as it would after a real hold.
    bool hold(const QString &, const QString &) override { return m_held = true; }
    void release() override { m_held = false; }
    bool isHeld() const override { return m_held; }

private:
    bool m_held = false;
};

class NoWifi final : public WifiState {
public:
    QString ssid() const override { return {}; }
};

} // namespace

std::shared_ptr<const SessionBackends> SessionBackends::system()
{
    // Built at the first call and shared by all later ones; the language makes the initialisation
    // of a local static safe between threads.
    static const auto backends = [] {
        auto b = std::make_shared<SessionBackends>();
        b->screen = std::make_shared<X11Screen>();
        b->virtualDisplay = std::make_shared<RandrVirtualDisplay>();
        b->audioOutput = AudioDeviceControl::backend();
        // A factory where the others are shared objects, because each user needs a hold of its
        // own.
        b->makeDisplayAwake = [] { return std::make_unique<BusDisplayAwake>(); };
        b->wifi = WifiClient::backend();
        return std::shared_ptr<const SessionBackends>(b);
    }();
    return backends;
}

// Makes a new set on each call, so sets with different screen sizes can exist side by side. The
// size is both what the main display reports and that of the still pictures.
std::shared_ptr<const SessionBackends> SessionBackends::null(int screenWidth, int screenHeight)
{
    auto b = std::make_shared<SessionBackends>();
    b->screen = std::make_shared<StillScreen>(screenWidth, screenHeight);
    b->virtualDisplay = std::make_shared<NoVirtualDisplay>();
    b->audioOutput = std::make_shared<NoSoundServer>();
    b->makeDisplayAwake = [] { return std::make_unique<RememberedHold>(); };
    b->wifi = std::make_shared<NoWifi>();
    return b;
}

} // namespace Platform
