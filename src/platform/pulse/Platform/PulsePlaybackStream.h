#pragma once
// A blocking playback stream on the default sound output (PulseAudio, or
// PipeWire through its PulseAudio service): signed 16-bit little-endian
// frames, interleaved. The server keeps a short buffer (about 100 ms), so a
// write returns soon and its caller can stop promptly.
//
// Thread rule: one thread at a time (the player's own worker); write blocks
// at the sound server's pace.

#include <cstddef>
#include <memory>
#include <string>

namespace Platform {

class PulsePlaybackStream {
public:
    ~PulsePlaybackStream();
    PulsePlaybackStream(const PulsePlaybackStream &) = delete;
    PulsePlaybackStream &operator=(const PulsePlaybackStream &) = delete;

    // The stream, shown under the given description; null with the server's
    // error number when no server takes it.
    static std::unique_ptr<PulsePlaybackStream> open(const char *description, int sampleRate, int channels, int *error);
    static std::string errorText(int error);

    // Writes whole frames; false with the server's error number.
    bool write(const void *data, std::size_t size, int *error);

private:
    struct Impl;
    explicit PulsePlaybackStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace Platform
