/*
 * Plays 16-bit sound through PulseAudio's simple blocking API. The open function works out the
 * buffer sizes and hands out an object only when the server accepted the stream, so write can rely
 * on a valid one.
 */
#include "Platform/PulsePlaybackStream.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstdint>

namespace Platform {

struct PulsePlaybackStream::Impl {
    pa_simple *stream = nullptr;
};

PulsePlaybackStream::PulsePlaybackStream(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

// Frees the stream without draining it, so sound still in the server's buffer may be cut off.
PulsePlaybackStream::~PulsePlaybackStream()
{
    if (d->stream)
        pa_simple_free(d->stream);
}

std::unique_ptr<PulsePlaybackStream> PulsePlaybackStream::open(const char *description, int sampleRate, int channels,
                                                               int *error)
{
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = std::uint32_t(sampleRate);
    spec.channels = std::uint8_t(channels);
    // A short server buffer (about 100 ms): a write returns soon, so a stop is quick.
    const std::uint32_t bytesPerSecond = spec.rate * spec.channels * 2;
    // At 48000 Hz stereo, bytesPerSecond is 192000: the target is 19200 bytes (100 ms), playback
    // starts at 9600 (50 ms) and the server asks for at least 4800 (25 ms) at a time. The value -1
    // leaves a size to the server.
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = bytesPerSecond / 10;
    attr.prebuf = attr.tlength / 2;
    attr.minreq = attr.tlength / 4;
    attr.fragsize = std::uint32_t(-1);
    pa_simple *stream =
        pa_simple_new(nullptr, "Vemora", PA_STREAM_PLAYBACK, nullptr, description, &spec, nullptr, &attr, error);
    if (!stream)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->stream = stream;
    return std::unique_ptr<PulsePlaybackStream>(new PulsePlaybackStream(std::move(impl)));
}

std::string PulsePlaybackStream::errorText(int error) { return pa_strerror(error); }

bool PulsePlaybackStream::write(const void *data, std::size_t size, int *error)
{
    return pa_simple_write(d->stream, data, size, error) >= 0;
}

} // namespace Platform
