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
// Threads: everything on the main thread.

#include "Audio/VEAudioUdpServer.h"
#include "Discovery/Device.h"
#include "Platform/AsyncUdpSocket.h"
#include "Platform/FdkAACEncoder.h"
#include "Platform/VEAudioResampleHandle.h"

#include <QByteArray>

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
    bool pcmServerRunning() const { return audioUdpServer && audioUdpServer->isRunning(); }
    int pendingPcmBytes() const { return fdkEncoder ? fdkEncoder->pendingBytes() : 0; }

    void gotAACEncodedData(const QByteArray &accessUnit) override;
    void RTPPackAndSend(const std::uint8_t *data, int length);

    // The packet for one access unit.
    static QByteArray buildRtpPacket(std::uint16_t seq, std::uint32_t timestampMs, const std::uint8_t *payload,
                                     int length);

private:
    void onPcm(const QByteArray &datagram);

    bool pauseCast_ = false;
    std::uint16_t seqno_ = 0;
    DevicePtr mDevice;
    std::uint16_t dataPort_ = 0;
    std::shared_ptr<Platform::AsyncUdpSocket> audioSocket;
    std::unique_ptr<Platform::FdkAACEncoder> fdkEncoder;
    std::unique_ptr<VEAudioUdpServer> audioUdpServer;
    std::unique_ptr<Platform::VEAudioResampleHandle> zudaVorovResampleHandle;
    std::shared_ptr<int> m_lifeToken = std::make_shared<int>(0);
};
