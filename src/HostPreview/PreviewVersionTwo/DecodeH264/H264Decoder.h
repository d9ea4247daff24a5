#pragma once
// The one host-preview decoder: mirror-stream packets in, pictures out to the
// open preview window on the main queue.

#include <QString>

#include <cstdint>

class H264Decoder {
public:
    // On the mirror receiver's stream thread; data valid only during the call.
    void decodeFrameData(const std::uint8_t *data, std::uint32_t length, std::int32_t firstFrameFlag, const QString &ipAddr);
    // On the mirror receiver's RTSP thread: the receiver ended its mirroring.
    void exitPreviewForAbnormalBySelf();
};
