/*
 * Prepares what the preview tests feed to the code under test: a chosen receiver and an in-memory
 * H.264 stream. makeStream encodes solid pictures, drains the encoder and copies the two parameter
 * sets from the first sample's format. codecPacket and framePacket then turn that result into
 * start-code packets.
 */
#include "PreviewTestKit.h"

#include "MediaTools.h"
#include "Platform/X264EncoderBackend.h"

#include <algorithm>

namespace previewtest {

void chooseReceiver(const QString &ip)
{
    auto device = std::make_shared<Device>();
    device->setMHostIp(ip);
    device->setMDevicename("Room");
    VemoraGlobal::setChoseDevice(device);
}

Stream makeStream(int width, int height, int count, const std::vector<unsigned> &colours, std::vector<int> keyFrames)
{
    Platform::X264EncoderBackend enc;
    Platform::VideoEncoderSettings s;
    s.width = width;
    s.height = height;
    s.realTime = false;
    s.averageBitRate = 2000000;
    std::string error;
    Stream out;
    // A failed open yields a Stream without samples or parameter sets, so callers assert the
    // sample count first.
    if (!enc.open(s, error))
        return out;
    for (int i = 0; i < count; ++i) {
        const bool key = std::find(keyFrames.begin(), keyFrames.end(), i) != keyFrames.end();
        // Colours repeat by index: with two colours, picture 2 gets colour 0 again. An empty list
        // would divide by zero.
        enc.encode(castsupport::solidFrame(width, height, colours[size_t(i) % colours.size()], 1, std::uint64_t(i + 1)),
                   i * 40000, 40000, key, out.samples);
    }
    enc.flush(out.samples);
    if (!out.samples.empty() && out.samples[0].format) {
        const auto &sets = out.samples[0].format->parameterSets;
        out.sps = QByteArray(reinterpret_cast<const char *>(sets[0].data()), qsizetype(sets[0].size()));
        out.pps = QByteArray(reinterpret_cast<const char *>(sets[1].data()), qsizetype(sets[1].size()));
    }
    return out;
}

QByteArray Stream::codecPacket() const
{
    return QByteArray("\x00\x00\x00\x01", 4) + sps + QByteArray("\x00\x00\x00\x01", 4) + pps;
}

QByteArray Stream::framePacket(size_t i) const
{
    Platform::EncodedSample sample = samples[i];
    sample.keyFrame = false; // the units alone, without the parameter sets
    return castsupport::annexBStream({sample});
}

} // namespace previewtest
