#pragma once
// The preview-audio player: linear PCM blocks from the receiver played on the
// default output.

#include <QByteArray>

class VECAudioStreamPlayer {
public:
    VECAudioStreamPlayer(double sampleRate, unsigned formatID, unsigned formatFlags, unsigned channelsPerFrame,
                         unsigned bitsPerChannel, unsigned framesPerPacket);
    void play(const QByteArray &pcm);
    void stop();
};
