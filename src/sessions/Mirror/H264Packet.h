#pragma once
// The payloads of the mirror stream made from the encoder's output: the
// codec-configuration payload (start code, SPS, start code, PPS) and the
// frame payload (each NAL unit behind a start code).

#include "Platform/EncodedSample.h"

#include <QByteArray>

class H264Packet {
public:
    QByteArray data;

    // From the sample's format description; empty when either parameter set
    // is missing.
    static H264Packet packetizeSPS_PPS(const Platform::EncodedSample &sample);
    // From the sample's length-prefixed NAL units.
    static H264Packet initWithCMSampleBuffer(const Platform::EncodedSample &sample);

    // The walk over length-prefixed units; a length that runs past the end
    // ends it (logged), what was taken so far stays.
    void packetizeAVC(const std::uint8_t *block, std::size_t total);
};
