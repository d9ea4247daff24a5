#pragma once
// Small helpers of the cast tests: synthetic pictures, running the FFmpeg
// command-line tools on what we produce, files in a temporary folder.

#include "Platform/CapturedFrame.h"
#include "Platform/EncodedSample.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace castsupport {

// A BGRA picture of one colour (0xRRGGBB) in its own memory.
Platform::CapturedFrame solidFrame(int width, int height, unsigned rgb, std::uint64_t stream, std::uint64_t sequence);
// A picture with a pattern that changes with `phase` (to give the encoder work).
Platform::CapturedFrame patternFrame(int width, int height, int phase, std::uint64_t stream, std::uint64_t sequence);

using testsupport::runTool;
using testsupport::ToolResult;

// The samples as one Annex-B stream (4-byte start codes), with the parameter
// sets in front of every key frame, as the cast sends them.
QByteArray annexBStream(const std::vector<Platform::EncodedSample> &samples);

// Decodes an Annex-B H.264 file to raw RGB24 pictures with ffmpeg -v error.
// Fills width/height from ffprobe; returns the pictures (empty on failure, with
// the tool's complaint in `error`).
std::vector<QByteArray> decodeH264File(const QString &path, int &width, int &height, QString &error);
// The picture types ("I", "P", ...) of the stream, in order, from ffprobe.
QStringList pictureTypes(const QString &path);

// Average RGB of a rectangle of an RGB24 picture.
struct Rgb {
    double r = 0, g = 0, b = 0;
};
Rgb averageRgb(const QByteArray &rgb24, int width, int x, int y, int w, int h);

} // namespace castsupport
