#pragma once
// The virtual audio device "ZudaVorov" on Linux: an output that applications
// play into and whose sound goes to the cast, and an input that offers the
// room microphone to applications.
//
// Output: a null sink of the device's name; what is played into it is read
// from its monitor and sent as UDP datagrams to 127.0.0.1 at the system-audio
// port (51066): raw PCM, 44100 Hz, 2 channels, 32-bit float, interleaved,
// whole frames, no header. The monitor does not keep the sink awake, so an
// idle device sends nothing once the server suspends it.
// Input: datagrams of the same format received on 127.0.0.1 at the
// microphone port (51065) are played into a second null sink whose monitor
// is offered as the input "<name>_input" (described as "<name>").
//
// Sinks that already exist are used as they are, unless the options ask to
// replace them (the running client does: a device left by an earlier run that
// ended without its quit road is removed first); what start() loaded, stop()
// unloads. Thread rule: start() and stop() from the owner's thread; the
// streams run on the sound library's own thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Platform {

class VirtualAudioDevice {
public:
    static constexpr const char *kDeviceName = "ZudaVorov";
    static constexpr std::uint16_t kSystemAudioPort = 51066;
    static constexpr std::uint16_t kMicrophonePort = 51065;
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kBytesPerFrame = 8;
    // Largest datagram sent: 480 frames.
    static constexpr int kMaxDatagramBytes = 480 * kBytesPerFrame;

    struct Options {
        std::string name = kDeviceName;
        std::uint16_t systemAudioPort = kSystemAudioPort;
        bool microphone = true;
        std::uint16_t microphonePort = kMicrophonePort;
        // Remove a device of this name (its output, input and microphone
        // feed) that is there already, then make a new one.
        bool replaceExisting = false;
    };

    VirtualAudioDevice();
    explicit VirtualAudioDevice(Options options);
    ~VirtualAudioDevice();
    VirtualAudioDevice(const VirtualAudioDevice &) = delete;
    VirtualAudioDevice &operator=(const VirtualAudioDevice &) = delete;

    // Makes the device and starts its streams. False with the reason when no
    // sound server answers or the output cannot be made; a microphone side
    // that cannot be made (its port busy) is logged and left out.
    bool start(std::string &error);
    void stop();
    bool isRunning() const;

    const Options &options() const { return m_options; }
    std::string inputName() const { return m_options.name + "_input"; }
    std::uint64_t datagramsSent() const { return m_sent.load(); }
    std::uint64_t datagramsReceived() const { return m_received.load(); }

private:
    struct Impl;
    Options m_options;
    std::unique_ptr<Impl> d;
    std::atomic<std::uint64_t> m_sent{0};
    std::atomic<std::uint64_t> m_received{0};
};

} // namespace Platform
