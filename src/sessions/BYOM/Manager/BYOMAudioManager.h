#pragma once
// The room microphone's road to this computer: each PCM block of the
// receiver's microphone (signed 16-bit mono, 44100 Hz under the TCP 8700
// control, 22050 Hz under TCP 8600) is converted to 44100 Hz stereo 32-bit
// float and sent as one datagram to the virtual audio device's microphone
// input on 127.0.0.1 UDP 51065.
//
// Thread rule: reInitResampleHandle and sendAudioDataToDriver run on the
// mirror receiver's RTP threads; the converter is guarded, since the
// threads of two audio sessions may overlap.

#include "BYOM/Manager/BYOMAudioUdpClient.h"
#include "Platform/VEAudioResampleHandle.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <mutex>

class BYOMAudioManager {
public:
    static constexpr std::uint16_t kMicrophonePort = 51065;

    BYOMAudioManager();
    explicit BYOMAudioManager(std::uint16_t port);

    // A new converter for the control type (1 or 2) of a starting session.
    void reInitResampleHandle(std::int64_t controlType);
    void sendAudioDataToDriver(const QByteArray &block);

    std::int64_t currentControlType() const;

private:
    BYOMAudioUdpClient m_byomAudioUdpClient;
    mutable std::mutex m_lock;
    std::unique_ptr<Platform::VEAudioResampleHandle> m_byomAudioResampleHandle; // guarded by m_lock
    std::int64_t m_currentControlType = 0;                                      // guarded by m_lock
    std::uint64_t m_blockCounter = 0;                                           // guarded by m_lock
};
