#pragma once
// The system audio of a cast: PCM from the virtual audio device (UDP on
// 127.0.0.1, 44100 Hz stereo float), converted to 16-bit, encoded as AAC-ELD
// and sent as one RTP packet per access unit to the receiver's data port.
//
// RTP header, big-endian: 0x80, 0x60 (payload type 96, no marker), the
// sequence number (from 0, modulo 65536), the host's monotonic clock in
// milliseconds (lower 32 bits) as time stamp, the source 01 00 00 00; then
// the raw access unit.
//
// Threads: made, started, paused and stopped on the main thread. The PCM
// datagrams arrive on the session's own media queue
// ("com.vemora.VemoraPub.castAudio"), where they are converted, encoded and
// sent: the window never waits for the sound, nor the sound for the window.
// stop() returns once the queue has let go of the encoder and the sockets.

#include "Audio/VEAudioUdpServer.h"
#include "Discovery/Device.h"
#include "Platform/AsyncUdpSocket.h"
#include "Platform/Dispatch.h"
#include "Platform/FdkAACEncoder.h"
#include "Platform/VEAudioResampleHandle.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>

class VEAudioSession : public Platform::FdkAACEncoderDelegate {
public:
    static constexpr int kMaxPayload = 2036;
    static constexpr std::uint16_t kDefaultPcmPort = 51066;

    // init:withdataPort: makes everything but the encoder and starts the PCM
    // server on `pcmPort`.
    VEAudioSession(DevicePtr device, std::uint16_t dataPort, std::uint16_t pcmPort = kDefaultPcmPort);
    ~VEAudioSession() override;

    void start();
    void stop();
    void setPauseCast(bool pause) { pauseCast_ = pause; }
    bool pauseCast() const { return pauseCast_; }
    std::uint16_t seqno() const { return seqno_; }
    std::uint16_t dataPort() const { return dataPort_; }
    bool pcmServerRunning() const { return m_pcmServerRunning; }
    // PCM gathered for the next access unit (read on the media queue).
    int pendingPcmBytes() const;
    const Platform::DispatchQueuePtr &mediaQueue() const { return m_mediaQueue; }

    // Media queue.
    void gotAACEncodedData(const QByteArray &accessUnit) override;
    void RTPPackAndSend(const std::uint8_t *data, int length);

    // The packet for one access unit.
    static QByteArray buildRtpPacket(std::uint16_t seq, std::uint32_t timestampMs, const std::uint8_t *payload,
                                     int length);

private:
    void onPcm(const QByteArray &datagram);

    std::atomic<bool> pauseCast_{false};
    std::atomic<std::uint16_t> seqno_{0};
    DevicePtr mDevice;
    std::string m_host;
    std::uint16_t dataPort_ = 0;
    bool m_pcmServerRunning = false; // main thread
    Platform::DispatchQueuePtr m_mediaQueue;
    // Made on the main thread; used and released on the media queue.
    std::shared_ptr<Platform::AsyncUdpSocket> audioSocket;
    std::unique_ptr<Platform::FdkAACEncoder> fdkEncoder;
    std::unique_ptr<VEAudioUdpServer> audioUdpServer;
    std::unique_ptr<Platform::VEAudioResampleHandle> zudaVorovResampleHandle;
};
