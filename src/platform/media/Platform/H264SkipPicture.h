#pragma once
// Repeats of the last picture of an H.264 stream without the encoder: a P
// picture of one slice in which every macroblock is skipped, made for the
// stream's own parameter sets (its frame numbering, picture order count,
// entropy coding and slice-header form), so a decoder shows the last picture
// again, bit for bit.
//
// A repeat is a reference picture: it takes the next frame number, and the
// encoder's later pictures, which know nothing of it, are renumbered after
// it on their way out (their frame numbers and picture order counts are
// rewritten in place; the fields have a fixed width). With one reference
// frame in the stream, the encoder's next picture then predicts from the
// repeat, which holds the same picture as the one the encoder predicts from.
// Streams this cannot serve (field coding, more than one reference frame,
// slice groups, separate colour planes, a picture that is not a reference)
// get no repeats: canRepeat() is false and the caller encodes again.
//
// Pictures are in length-prefixed form (NAL units behind 4-byte big-endian
// lengths), as the compression session gives them out.
//
// Thread rule: one thread at a time.

#include "Platform/EncodedSample.h"
#include "Platform/H264Syntax.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Platform {

class H264SkipPictureWriter {
public:
    // Passes one picture of the encoder on its way to the receiver, with the
    // parameter sets of its stream: renumbers its slices after the repeats
    // made so far (a key frame starts the numbering again) and remembers it
    // as the picture that repeats show.
    void passEncoded(std::vector<std::uint8_t> &picture, const VideoFormatDescription &format);
    // A repeat can be made now: the stream's parameter sets allow it and a
    // picture has passed since they came.
    bool canRepeat() const { return m_usable && m_havePicture; }
    // A picture that shows the last one again (length-prefixed); empty when
    // canRepeat() is false.
    std::vector<std::uint8_t> repeatPicture();
    std::uint64_t repeatsMade() const { return m_repeats; }
    // Forgets the stream (a new encoder begins with a key frame).
    void reset();

private:
    bool takeParameterSets(const VideoFormatDescription &format);
    // Renumbers one slice NAL unit of the encoder; false when it cannot be read.
    bool passSlice(std::vector<std::uint8_t> &nal);

    std::vector<std::uint8_t> m_spsBytes;
    std::vector<std::uint8_t> m_ppsBytes;
    h264::SequenceParameterSet m_sps;
    h264::PictureParameterSet m_pps;
    bool m_usable = false;
    bool m_havePicture = false;
    std::uint32_t m_offset = 0;       // repeats since the last key frame, modulo the frame-number range
    std::uint32_t m_lastFrameNum = 0; // as sent
    std::uint32_t m_lastPocLsb = 0;   // as sent (picture order count type 0)
    std::uint64_t m_repeats = 0;
};

} // namespace Platform
