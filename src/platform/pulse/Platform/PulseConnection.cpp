/*
 * Turns PulseAudio's callback interface into blocking calls by running a private main loop on the
 * calling thread. After connect has reached the ready state, each request starts an operation,
 * hands its callback the address of a local variable and lets Impl::wait turn the loop until the
 * operation ends or times out. Callbacks run only inside that loop, so no locking is needed and
 * nothing progresses between calls.
 */
#include "Platform/PulseConnection.h"

#include <pulse/pulseaudio.h>

namespace Platform {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kRequestTimeout = std::chrono::milliseconds(3000);
} // namespace

struct PulseConnection::Impl {
    pa_mainloop *loop = nullptr;
    pa_context *ctx = nullptr;

    ~Impl()
    {
        // The context goes first because it still uses the loop's API while it disconnects.
        if (ctx) {
            pa_context_disconnect(ctx);
            pa_context_unref(ctx);
        }
        if (loop)
            pa_mainloop_free(loop);
    }

    // Runs the loop until the condition holds or the deadline passes.
    bool iterateUntil(const std::function<bool()> &done, Clock::time_point deadline)
    {
        // The condition is tested before the deadline, so a result that has already arrived counts
        // even when time is up. Each turn sleeps at most 20000 microseconds (20 ms), which is
        // about how far a wait can overrun.
        while (!done()) {
            if (Clock::now() >= deadline)
                return false;
            // Bounded sleep in the loop so the deadline is checked.
            pa_mainloop_prepare(loop, 20000);
            pa_mainloop_poll(loop);
            pa_mainloop_dispatch(loop);
            // A failed or closed context cannot make further progress, so the wait ends early; the
            // condition is asked once more because the last dispatch may have fulfilled it.
            if (ctx && !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)))
                return done();
        }
        return true;
    }

    // Waits for an operation; cancels it when it takes too long.
    bool wait(pa_operation *op)
    {
        if (!op)
            return false;
        const bool finished = iterateUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
                                           Clock::now() + kRequestTimeout);
        // Cancelling keeps the callback from running later and writing to a local variable of a
        // caller that has already returned.
        if (!finished)
            pa_operation_cancel(op);
        pa_operation_unref(op);
        // True means only that the operation is no longer running; whether the server granted the
        // request is told by what the callback stored.
        return finished;
    }
};

PulseConnection::PulseConnection() : d(std::make_unique<Impl>()) {}
PulseConnection::~PulseConnection() = default;

bool PulseConnection::connect(const std::string &clientName, std::string &error, std::chrono::milliseconds timeout)
{
    d->loop = pa_mainloop_new();
    d->ctx = pa_context_new(pa_mainloop_get_api(d->loop), clientName.c_str());
    if (!d->ctx) {
        error = "cannot make a sound-server context";
        return false;
    }
    if (pa_context_connect(d->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = std::string("no sound server: ") + pa_strerror(pa_context_errno(d->ctx));
        return false;
    }
    // On failure the loop and context stay in place until the destructor frees them, and
    // isConnected keeps the requests from using them.
    const bool ready =
        d->iterateUntil([this] { return pa_context_get_state(d->ctx) == PA_CONTEXT_READY; }, Clock::now() + timeout);
    if (!ready) {
        error = std::string("the sound server did not answer: ") + pa_strerror(pa_context_errno(d->ctx));
        return false;
    }
    return true;
}

bool PulseConnection::isConnected() const { return d->ctx && pa_context_get_state(d->ctx) == PA_CONTEXT_READY; }

std::optional<std::string> PulseConnection::defaultSinkName()
{
    if (!isConnected())
        return std::nullopt;
    std::optional<std::string> name;
    // The server info is valid only during the callback, so the name is copied out.
    auto cb = [](pa_context *, const pa_server_info *info, void *user) {
        auto *out = static_cast<std::optional<std::string> *>(user);
        if (info && info->default_sink_name)
            *out = info->default_sink_name;
    };
    if (!d->wait(pa_context_get_server_info(d->ctx, cb, &name)))
        return std::nullopt;
    return name;
}

bool PulseConnection::setDefaultSink(const std::string &name)
{
    if (!isConnected())
        return false;
    int success = 0;
    auto cb = [](pa_context *, int ok, void *user) { *static_cast<int *>(user) = ok; };
    // Both parts are needed: success stays 0 unless the server confirmed the change.
    return d->wait(pa_context_set_default_sink(d->ctx, name.c_str(), cb, &success)) && success;
}

std::vector<PulseConnection::SinkInfo> PulseConnection::sinks()
{
    std::vector<SinkInfo> list;
    if (!isConnected())
        return list;
    // Called once for each sink and then once more with eol set and no info, which must not be
    // read.
    auto cb = [](pa_context *, const pa_sink_info *info, int eol, void *user) {
        if (eol || !info)
            return;
        auto *out = static_cast<std::vector<SinkInfo> *>(user);
        out->push_back({info->name ? info->name : "", info->description ? info->description : "", info->index,
                        info->owner_module});
    };
    d->wait(pa_context_get_sink_info_list(d->ctx, cb, &list));
    return list;
}

// Fetches the whole list and compares exact names here; a lost connection therefore looks like an
// unknown sink.
std::optional<PulseConnection::SinkInfo> PulseConnection::sinkByName(const std::string &name)
{
    for (auto &s : sinks())
        if (s.name == name)
            return s;
    return std::nullopt;
}

bool PulseConnection::sourceExists(const std::string &name) { return sourceOwnerModule(name).has_value(); }

// For an unknown name the callback comes with eol set, so owner stays empty. A source without a
// module still yields a value, PA_INVALID_INDEX, and so counts as existing.
std::optional<std::uint32_t> PulseConnection::sourceOwnerModule(const std::string &name)
{
    if (!isConnected())
        return std::nullopt;
    std::optional<std::uint32_t> owner;
    auto cb = [](pa_context *, const pa_source_info *info, int eol, void *user) {
        if (!eol && info)
            *static_cast<std::optional<std::uint32_t> *>(user) = info->owner_module;
    };
    d->wait(pa_context_get_source_info_by_name(d->ctx, name.c_str(), cb, &owner));
    return owner;
}

std::optional<std::uint32_t> PulseConnection::loadModule(const std::string &name, const std::string &arguments)
{
    if (!isConnected())
        return std::nullopt;
    // The start value is also what the server reports on refusal, so one comparison covers both.
    std::uint32_t index = PA_INVALID_INDEX;
    auto cb = [](pa_context *, std::uint32_t idx, void *user) { *static_cast<std::uint32_t *>(user) = idx; };
    if (!d->wait(pa_context_load_module(d->ctx, name.c_str(), arguments.c_str(), cb, &index)) ||
        index == PA_INVALID_INDEX)
        return std::nullopt;
    // The module stays loaded in the server after this connection closes, so the caller needs the
    // index to unload it later.
    return index;
}

bool PulseConnection::unloadModule(std::uint32_t index)
{
    if (!isConnected())
        return false;
    int success = 0;
    auto cb = [](pa_context *, int ok, void *user) { *static_cast<int *>(user) = ok; };
    return d->wait(pa_context_unload_module(d->ctx, index, cb, &success)) && success;
}

} // namespace Platform
