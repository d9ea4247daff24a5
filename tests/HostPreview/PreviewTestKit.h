#pragma once
// Helpers of the host-preview tests: the session's receiver, an H.264
// stream made by the landed x264 backend.

#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "Discovery/Device.h"
#include "Platform/EncodedSample.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace previewtest {

// Makes `ip` the chosen receiver of the session.
void chooseReceiver(const QString &ip);

// A stream of `count` solid-colour pictures (colour i from `colours`), key
// frames at the indexes given; the parameter sets of the stream.
struct Stream {
    std::vector<Platform::EncodedSample> samples;
    QByteArray sps, pps;
    // Annex-B: the codec packet (SPS, PPS), a frame packet (the sample's units).
    QByteArray codecPacket() const;
    QByteArray framePacket(size_t i) const;
};
Stream makeStream(int width, int height, int count, const std::vector<unsigned> &colours, std::vector<int> keyFrames);

} // namespace previewtest
