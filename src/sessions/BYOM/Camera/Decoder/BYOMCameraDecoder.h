#pragma once
// The room camera's decoder: mirror-stream packets of the camera kind (0x200
// codec configuration, 0x201 frames) in, 4:2:0 pictures out to the virtual
// camera feed of this system: the V4L2 output device from system version 13
// on (VECamExModel), the local camera service before (VEDALMachServer),
// nothing before 10.12. When the setting "virtualCameraSink" names a file,
// the pictures are also written there as y4m.
//
// Decoding runs on the mirror receiver's stream thread; only the newest
// picture waits for the main queue (a latest-picture slot), where it is
// handed to the feed. Every picture is handed over unless a newer one
// replaced it before the main queue got to it (counted).
//
// Thread rule: decodeFrameData on the stream thread (one at a time);
// setupCamPack, teardownCamPack and the hand-over on the main thread.

#include "BYOM/Camera/Decoder/VECamExModel.h"
#include "BYOM/Camera/Decoder/VEDALMachServer.h"
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264DecoderBuffer.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace Platform {
class DecodedPicture;
class H264DecodeCore;
class Y4mFileWriter;
} // namespace Platform

class BYOMCameraDecoder : private H264DecoderBufferDelegate {
public:
    struct Options {
        std::shared_ptr<Platform::VideoOutputOps> deviceOps; // null: the real device
        std::string sysfsRoot = "/sys";
        std::string devRoot = "/dev";
        QString serviceSocketPath; // empty: the runtime folder
    };

    BYOMCameraDecoder();
    explicit BYOMCameraDecoder(Options options);
    ~BYOMCameraDecoder() override;

    // False when no feed could be made (no device and no file sink).
    bool setupCamPack();
    void teardownCamPack();
    // One camera packet: flag 0 codec configuration, else a frame.
    void decodeFrameData(const std::uint8_t *data, std::uint32_t length, int firstFrameFlag, const QString &ipAddr);

    VECamExModel *camExModel() const { return m_camExModel.get(); }
    VEDALMachServer *server() const { return m_server.get(); }
    std::uint64_t picturesDecoded() const { return m_decoded.load(); }
    std::uint64_t picturesHandedOver() const { return m_handedOver.load(); }
    std::uint64_t picturesReplaced() const { return m_replaced.load(); }

private:
    // One sample or parameter set cut from a packet by m_buffer.
    void decoderBufferReceiveNaluPacketData(H264DecoderBuffer *buffer, std::span<const std::uint8_t> data,
                                            std::int32_t naluType) override;
    void initializeDecoder();
    void decodeSample(std::span<const std::uint8_t> sample);
    void putPicture(std::shared_ptr<const Platform::DecodedPicture> picture);
    void handOver();

    // Stream thread only.
    H264DecoderBuffer m_buffer;
    std::unique_ptr<Platform::H264DecodeCore> m_core;
    std::vector<std::uint8_t> m_spsData, m_ppsData;
    bool m_isReceiveSPS = false, m_isReceivePPS = false;
    bool m_sessionUsable = false;

    // Main thread only.
    std::unique_ptr<VECamExModel> m_camExModel;
    std::unique_ptr<VEDALMachServer> m_server;
    std::unique_ptr<Platform::Y4mFileWriter> m_fileSink;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);

    std::mutex m_slotLock;
    std::shared_ptr<const Platform::DecodedPicture> m_slot; // guarded by m_slotLock
    std::atomic<std::uint64_t> m_decoded{0}, m_handedOver{0}, m_replaced{0};
};
