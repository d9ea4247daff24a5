/*
 * Builds a virtual output and, if wanted, a virtual input out of sound server modules, and moves
 * raw PCM between them and UDP on the loopback address. start() loads the modules over a control
 * connection, then opens its own context and streams on a threaded main loop; from there the work
 * happens in callbacks on that loop's thread. Captured sound goes from onMonitorRead through
 * sendPcm to a socket, and received datagrams go from onMicReadable into a playback stream. Code
 * outside the loop's thread must hold the main loop lock to touch streams or context. stop() ends
 * the streams before it unloads the modules.
 */
#include "Platform/VirtualAudioDevice.h"

#include "Platform/Log.h"
#include "Platform/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

// Applies separately to the context, the monitor stream and the microphone stream, so these three
// waits alone can hold start() for up to 9 seconds.
constexpr auto kConnectTimeout = std::chrono::milliseconds(3000);

// Quotes, backslashes and newlines are dropped rather than escaped, so the result can also sit
// inside the single quotes that descriptionArg puts around it. For example, a"b'c comes out as
// "abc".
std::string quoted(const std::string &v)
{
    // Module arguments: the names are ours, but never let one break the list.
    std::string out = "\"";
    for (char c : v)
        if (c != '"' && c != '\'' && c != '\\' && c != '\n')
            out += c;
    return out + "\"";
}

// A property-list argument whose value may hold spaces: key='device.description="v"'.
std::string descriptionArg(const char *key, const std::string &description)
{
    return std::string(key) + "='device.description=" + quoted(description) + "'";
}

// Non-blocking matters on both sides: sending happens on the sound thread, which must not stall,
// and the receive loop in onMicReadable ends only when a read reports that nothing is left.
int udpSocket() { return socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// Port and address are stored in network byte order, as the socket calls expect.
sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

// Holds what exists only while the device runs. The streams' callbacks get a pointer to this
// object, so it must stay at one address and outlive the main loop's thread; teardown() stops that
// thread before the object goes away.
struct VirtualAudioDevice::Impl {
    // Not owned. The sound thread raises the owner's datagram counters through it, which is why
    // those are atomic.
    VirtualAudioDevice *owner = nullptr;
    pa_threaded_mainloop *loop = nullptr;
    pa_context *ctx = nullptr;
    pa_stream *monitor = nullptr;
    pa_stream *micStream = nullptr;
    pa_io_event *micEvent = nullptr;
    int sendFd = -1;
    int micFd = -1;
    sockaddr_in target{};
    std::vector<std::uint8_t> carry; // part of a frame left over from the last read
    // Indexes of the modules start() loaded itself, in load order. They are unloaded in reverse,
    // because the input is built on the microphone feed's monitor. Sinks that were already there
    // are not listed and so stay.
    std::vector<std::uint32_t> loadedModules;

    // Ends streams and sockets only; the loaded modules are unloaded by start() on failure or by
    // stop().
    ~Impl() { teardown(); }

    bool connectContext(std::string &error);
    bool openMonitor(const std::string &sinkName, std::string &error);
    bool openMicrophone(const std::string &sinkName, std::uint16_t port);
    void sendPcm(const std::uint8_t *data, std::size_t size);
    void teardown();

    // Waits (lock held) for a signal, but not past the deadline: a timer on
    // the sound thread wakes the wait when the deadline comes.
    void waitUntil(std::chrono::steady_clock::time_point deadline)
    {
        // The callers' deadline is on the steady clock, but the main loop's timers take a
        // wall-clock timeval, so the time left is added to the present wall-clock time.
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop);
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, pa_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
        pa_time_event *timer = api->time_new(
            api, &when,
            [](pa_mainloop_api *, pa_time_event *, const timeval *, void *user) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(user), 0);
            },
            loop);
        // Gives up the lock while it sleeps and holds it again on return. It may return for some
        // other signal than the awaited one, so callers check state and deadline again in a loop.
        pa_threaded_mainloop_wait(loop);
        api->time_free(timer);
    }

    // Only wakes the waiting thread, which then reads the state itself; the same holds for
    // onStreamState.
    static void onContextState(pa_context *, void *user)
    {
        pa_threaded_mainloop_signal(static_cast<Impl *>(user)->loop, 0);
    }
    static void onStreamState(pa_stream *, void *user)
    {
        pa_threaded_mainloop_signal(static_cast<Impl *>(user)->loop, 0);
    }
    static void onMonitorRead(pa_stream *s, size_t, void *user);
    static void onMicReadable(pa_mainloop_api *, pa_io_event *, int fd, pa_io_event_flags_t, void *user);
};

VirtualAudioDevice::VirtualAudioDevice() : VirtualAudioDevice(Options{}) {}
VirtualAudioDevice::VirtualAudioDevice(Options options) : m_options(std::move(options)) {}
// Goes through stop() because destroying Impl alone would leave the loaded modules in the sound
// server.
VirtualAudioDevice::~VirtualAudioDevice() { stop(); }

// True from a successful start() until stop(), as start() fills d only in its last step.
bool VirtualAudioDevice::isRunning() const { return d != nullptr; }

// On failure the loop and context are left as they are; teardown() copes with either being unset
// and releases what was made.
bool VirtualAudioDevice::Impl::connectContext(std::string &error)
{
    loop = pa_threaded_mainloop_new();
    if (!loop) {
        error = "cannot make the sound thread";
        return false;
    }
    pa_threaded_mainloop_set_name(loop, "ve.vaudio");
    ctx = pa_context_new(pa_threaded_mainloop_get_api(loop), "Vemora virtual audio device");
    pa_context_set_state_callback(ctx, onContextState, this);
    // Without autospawn, a missing sound server is an error here rather than a reason to launch
    // one.
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = std::string("no sound server: ") + pa_strerror(pa_context_errno(ctx));
        return false;
    }
    // Taken before the thread starts, so no state change can slip in between reading the state
    // below and waiting for the next signal.
    pa_threaded_mainloop_lock(loop);
    if (pa_threaded_mainloop_start(loop) < 0) {
        pa_threaded_mainloop_unlock(loop);
        error = "cannot start the sound thread";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    bool ready = false;
    for (;;) {
        const pa_context_state_t st = pa_context_get_state(ctx);
        if (st == PA_CONTEXT_READY) {
            ready = true;
            break;
        }
        // A failed or terminated context will not become ready, so the loop ends at once instead
        // of using up the timeout.
        if (!PA_CONTEXT_IS_GOOD(st) || std::chrono::steady_clock::now() >= deadline)
            break;
        waitUntil(deadline);
    }
    if (!ready)
        error = std::string("the sound server did not answer: ") + pa_strerror(pa_context_errno(ctx));
    pa_threaded_mainloop_unlock(loop);
    return ready;
}

// Runs on the sound thread only, so carry needs no lock. A block of 4100 bytes with nothing
// carried goes out as 3840 and 256 bytes, and the last 4 bytes wait in carry.
void VirtualAudioDevice::Impl::sendPcm(const std::uint8_t *data, std::size_t size)
{
    // Datagrams of whole frames; a split frame waits for its other part.
    std::size_t off = 0;
    if (!carry.empty()) {
        // The block may be too short to complete the frame: with 3 bytes carried and 2 arriving,
        // carry grows to 5 and nothing is sent yet.
        const std::size_t need = std::min<std::size_t>(size, kBytesPerFrame - carry.size());
        carry.insert(carry.end(), data, data + need);
        off = need;
        if (carry.size() == std::size_t(kBytesPerFrame)) {
            if (sendto(sendFd, carry.data(), carry.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&target),
                       sizeof target) > 0)
                ++owner->m_sent;
            carry.clear();
        }
    }
    while (size - off >= std::size_t(kBytesPerFrame)) {
        std::size_t n = std::min<std::size_t>(size - off, kMaxDatagramBytes);
        // Rounds down to whole frames. It cannot reach 0, since the loop runs only with at least
        // one frame left, so the loop always moves on.
        n -= n % kBytesPerFrame;
        // Nobody listening (no cast) or a full buffer: the datagram is lost,
        // as sound for a closed port is.
        if (sendto(sendFd, data + off, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&target), sizeof target) > 0)
            ++owner->m_sent;
        off += n;
    }
    // Carry is empty whenever this is reached: an incomplete carried frame has used up the whole
    // block, leaving off equal to size.
    if (off < size)
        carry.assign(data + off, data + size);
}

void VirtualAudioDevice::Impl::onMonitorRead(pa_stream *s, size_t, void *user)
{
    auto *self = static_cast<Impl *>(user);
    // One callback may stand for several fragments, so all that is readable is taken now.
    while (pa_stream_readable_size(s) > 0) {
        const void *data = nullptr;
        size_t n = 0;
        // Zero bytes means the buffer is empty, and then there is no fragment to drop.
        if (pa_stream_peek(s, &data, &n) < 0 || n == 0)
            break;
        // Null data with a size above zero is a hole in the recording. Nothing is sent for it, but
        // it must still be dropped, or the next peek would return the same hole.
        if (data)
            self->sendPcm(static_cast<const std::uint8_t *>(data), n);
        pa_stream_drop(s);
    }
}

// Needs a ready context from connectContext() and a valid sendFd, because sound may arrive as soon
// as the stream is connected.
bool VirtualAudioDevice::Impl::openMonitor(const std::string &sinkName, std::string &error)
{
    // Fixed to the datagram format; the server converts if the sink itself runs with another one.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, std::uint32_t(kSampleRate), std::uint8_t(kChannels)};
    pa_threaded_mainloop_lock(loop);
    monitor = pa_stream_new(ctx, "system audio of a cast", &spec, nullptr);
    if (!monitor) {
        pa_threaded_mainloop_unlock(loop);
        error = "cannot make the monitor stream";
        return false;
    }
    pa_stream_set_state_callback(monitor, onStreamState, this);
    pa_stream_set_read_callback(monitor, onMonitorRead, this);
    pa_buffer_attr attr{};
    // The largest value of the type asks the server for its default.
    attr.maxlength = std::uint32_t(-1);
    // Works out as 441 frames of 8 bytes, 3528 bytes, which fits in one datagram of at most 3840.
    attr.fragsize = std::uint32_t(kSampleRate / 100 * kBytesPerFrame); // 10 ms pieces: low delay
    const std::string source = sinkName + ".monitor";
    const auto flags =
        pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    // Success here only means the request was sent; the stream becomes ready, or fails, later on
    // the sound thread.
    bool ok = pa_stream_connect_record(monitor, source.c_str(), &attr, flags) == 0;
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    while (ok && pa_stream_get_state(monitor) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(monitor)) || std::chrono::steady_clock::now() >= deadline) {
            ok = false;
            break;
        }
        waitUntil(deadline);
    }
    if (!ok)
        error = "cannot record " + source + ": " + pa_strerror(pa_context_errno(ctx));
    pa_threaded_mainloop_unlock(loop);
    return ok;
}

// Called by the main loop with its lock held, so the stream can be used directly. It reads until
// the socket is empty.
void VirtualAudioDevice::Impl::onMicReadable(pa_mainloop_api *, pa_io_event *, int fd, pa_io_event_flags_t, void *user)
{
    auto *self = static_cast<Impl *>(user);
    // Larger than any UDP payload, so no datagram is cut short. It can be reused for each one
    // because a stream write without a free callback copies the data.
    std::uint8_t buf[65536];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break; // EAGAIN: all read
        }
        // Counts every datagram taken from the socket, including those the checks below discard.
        ++self->owner->m_received;
        // Only local senders, whole frames, and only while the stream plays.
        if (from.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || n % kBytesPerFrame != 0 || !self->micStream ||
            pa_stream_get_state(self->micStream) != PA_STREAM_READY)
            continue;
        // The feed's sink takes sound in large steps, so the stream's writable
        // space is often short of a datagram: every datagram is written, and
        // the stream's maximum length (maxlength) bounds what may wait.
        pa_stream_write(self->micStream, buf, size_t(n), nullptr, 0, PA_SEEK_RELATIVE);
    }
}

// The port is bound before any stream is made, so a busy port costs no round trip to the server. A
// false result does not fail start(): the device then runs as an output only.
bool VirtualAudioDevice::Impl::openMicrophone(const std::string &sinkName, std::uint16_t port)
{
    micFd = udpSocket();
    const int one = 1;
    setsockopt(micFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in addr = loopback(port);
    if (micFd < 0 || bind(micFd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        LogWarn("virtual audio device: microphone port {} is busy ({}); no microphone input", port,
                std::strerror(errno));
        if (micFd >= 0)
            close(micFd);
        // Marks the socket as closed, so that teardown() does not close the same number again.
        micFd = -1;
        return false;
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, std::uint32_t(kSampleRate), std::uint8_t(kChannels)};
    pa_threaded_mainloop_lock(loop);
    micStream = pa_stream_new(ctx, "room microphone", &spec, nullptr);
    bool ok = micStream != nullptr;
    if (ok) {
        pa_stream_set_state_callback(micStream, onStreamState, this);
        pa_buffer_attr attr{};
        // 705600 bytes. Sound beyond this is lost instead of adding more and more delay.
        attr.maxlength = std::uint32_t(kSampleRate * 2 * kBytesPerFrame); // at most 2 s wait
        // 1764 frames, 14112 bytes: the fill level the server tries to keep.
        attr.tlength = std::uint32_t(kSampleRate / 25 * kBytesPerFrame);  // 40 ms
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(-1);
        ok = pa_stream_connect_playback(micStream, sinkName.c_str(), &attr,
                                        pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE), nullptr,
                                        nullptr) == 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    while (ok && pa_stream_get_state(micStream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(micStream)) || std::chrono::steady_clock::now() >= deadline) {
            ok = false;
            break;
        }
        waitUntil(deadline);
    }
    if (ok) {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop);
        // Watched only once the stream is ready. From here on onMicReadable runs on the sound
        // thread, until teardown() frees the event.
        micEvent = api->io_new(api, micFd, PA_IO_EVENT_INPUT, onMicReadable, this);
    }
    pa_threaded_mainloop_unlock(loop);
    if (!ok)
        LogWarn("virtual audio device: cannot play into {}; no microphone input", sinkName);
    return ok;
}

// Can run more than once, as each handle is cleared after its release: stop() calls it, and the
// destructor then finds nothing left to do.
void VirtualAudioDevice::Impl::teardown()
{
    if (loop) {
        pa_threaded_mainloop_lock(loop);
        if (micEvent) {
            pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop);
            // Freed before the socket is closed below, so the loop never polls a descriptor that
            // is already closed.
            api->io_free(micEvent);
            micEvent = nullptr;
        }
        for (pa_stream **s : {&monitor, &micStream}) {
            if (*s) {
                // Callbacks are removed before disconnecting, so the state changes this causes no
                // longer reach this object.
                pa_stream_set_read_callback(*s, nullptr, nullptr);
                pa_stream_set_state_callback(*s, nullptr, nullptr);
                pa_stream_disconnect(*s);
                pa_stream_unref(*s);
                *s = nullptr;
            }
        }
        if (ctx) {
            pa_context_set_state_callback(ctx, nullptr, nullptr);
            pa_context_disconnect(ctx);
            pa_context_unref(ctx);
            ctx = nullptr;
        }
        // The lock must be given up first: stopping waits for the sound thread to end, and that
        // thread needs the lock to get there.
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }
    // Closed after the loop has stopped, when no callback can still be sending or receiving on
    // them.
    for (int *fd : {&sendFd, &micFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

bool VirtualAudioDevice::start(std::string &error)
{
    if (d)
        return true;
    // Built up in a local and moved into d at the end, so a failed start leaves the device as not
    // running.
    auto impl = std::make_unique<Impl>();
    impl->owner = this;

    PulseConnection control;
    if (!control.connect("Vemora virtual audio device setup", error))
        return false;
    const std::string &name = m_options.name;
    const std::string micSink = name + "_microphone";
    if (m_options.replaceExisting) {
        // The input first: it is made over the microphone feed's monitor.
        std::vector<std::uint32_t> stale;
        if (auto owner = control.sourceOwnerModule(inputName()))
            stale.push_back(*owner);
        for (const std::string &sink : {name, micSink})
            if (auto info = control.sinkByName(sink))
                stale.push_back(info->ownerModule);
        for (std::uint32_t module : stale) {
            if (module == PA_INVALID_INDEX)
                continue; // not made by a module: nothing of ours to remove
            LogInfo("virtual audio device: removing module {} left by an earlier run", module);
            control.unloadModule(module);
        }
    }
    // A sink that is already there is used but not recorded, so stop() will not remove it.
    if (!control.sinkByName(name)) {
        auto idx = control.loadModule("module-null-sink", "sink_name=" + quoted(name) + " rate=44100 channels=2 " +
                                                              descriptionArg("sink_properties", name));
        if (!idx || !control.sinkByName(name)) {
            error = "the sound server refused the output " + name;
            return false;
        }
        impl->loadedModules.push_back(*idx);
    }
    // True only when both the feed sink and the input over it exist. Any failure on this side
    // leaves the output working.
    bool micReady = false;
    if (m_options.microphone) {
        micReady = control.sinkByName(micSink).has_value();
        if (!micReady) {
            auto idx = control.loadModule("module-null-sink",
                                          "sink_name=" + quoted(micSink) + " rate=44100 channels=2 " +
                                              descriptionArg("sink_properties", name + " microphone feed"));
            if (idx) {
                impl->loadedModules.push_back(*idx);
                micReady = true;
            }
        }
        if (micReady && !control.sourceExists(inputName())) {
            auto idx = control.loadModule("module-remap-source", "source_name=" + quoted(inputName()) +
                                                                     " master=" + quoted(micSink + ".monitor") + " " +
                                                                     descriptionArg("source_properties", name));
            if (idx)
                impl->loadedModules.push_back(*idx);
            else
                micReady = false;
        }
    }

    // Undoes a failed start over the control connection that is still open, newest module first.
    auto unloadOurs = [&] {
        for (auto it = impl->loadedModules.rbegin(); it != impl->loadedModules.rend(); ++it)
            control.unloadModule(*it);
        impl->loadedModules.clear();
    };
    impl->sendFd = udpSocket();
    impl->target = loopback(m_options.systemAudioPort);
    if (impl->sendFd < 0 || !impl->connectContext(error) || !impl->openMonitor(name, error)) {
        if (error.empty())
            error = "cannot open a UDP socket";
        // Streams end before the sinks they are attached to are unloaded.
        impl->teardown();
        unloadOurs();
        return false;
    }
    if (micReady)
        impl->openMicrophone(micSink, m_options.microphonePort);
    LogInfo("virtual audio device {} ready: system audio to 127.0.0.1:{}{}", name, m_options.systemAudioPort,
            impl->micStream ? fmt::format(", microphone from 127.0.0.1:{}", m_options.microphonePort) : "");
    d = std::move(impl);
    return true;
}

void VirtualAudioDevice::stop()
{
    if (!d)
        return;
    // Emptying d first makes isRunning() false and a second stop() a no-op.
    std::unique_ptr<Impl> impl = std::move(d);
    impl->teardown();
    if (!impl->loadedModules.empty()) {
        // The control connection of start() was local to it, so unloading needs a new one. If the
        // server no longer answers, the failure is logged and stop() still completes.
        PulseConnection control;
        std::string error;
        if (control.connect("Vemora virtual audio device setup", error)) {
            for (auto it = impl->loadedModules.rbegin(); it != impl->loadedModules.rend(); ++it)
                control.unloadModule(*it);
        } else {
            LogWarn("virtual audio device: cannot remove its sinks: {}", error);
        }
    }
}

} // namespace Platform
