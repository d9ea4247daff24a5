/*
 * Checks parameter sets and access units before handing them to a decoder engine from the media
 * codec module. The core holds an engine exactly while it is configured: configure() stores one
 * only after it has opened, and reset() drops it. decode() needs that engine and refuses input
 * whose unit lengths do not add up.
 */
#include "Platform/H264DecodeCore.h"

#include "Platform/H264Syntax.h"
#include "Platform/MediaCodecs.h"

#include <cstring>
#include <limits>

namespace Platform {

namespace {

void setError(std::string *error, std::string text)
{
    // Callers may pass null when they do not want the text.
    if (error)
        *error = std::move(text);
}

} // namespace

bool H264DecodeCore::spsPictureSize(std::span<const std::uint8_t> sps, int *width, int *height)
{
    h264::SequenceParameterSet parsed;
    // On failure width and height keep the values the caller gave them.
    if (!h264::parseSps(sps, parsed))
        return false;
    *width = parsed.width;
    *height = parsed.height;
    return true;
}

// ---------------------------------------------------------------------------

struct H264DecodeCore::Impl {
    std::unique_ptr<H264DecoderEngine> engine; // while configured
};

H264DecodeCore::H264DecodeCore() : d(std::make_unique<Impl>()) {}

H264DecodeCore::~H264DecodeCore() = default;

bool H264DecodeCore::isConfigured() const { return d->engine != nullptr; }

void H264DecodeCore::reset() { d->engine.reset(); }

bool H264DecodeCore::configure(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps, std::string *error)
{
    // Comes before the checks, so refused parameter sets leave the core unconfigured instead of
    // decoding on with the old ones.
    reset();
    if (sps.size() < 4) {
        setError(error, "SPS shorter than 4 bytes (" + std::to_string(sps.size()) + ")");
        return false;
    }
    if (pps.empty()) {
        setError(error, "empty PPS");
        return false;
    }
    if (sps.size() > kMaxParameterSetSize || pps.size() > kMaxParameterSetSize) {
        setError(error, "parameter set longer than 65535 bytes");
        return false;
    }
    int width = 0, height = 0;
    if (!spsPictureSize(sps, &width, &height)) {
        setError(error, "unreadable SPS");
        return false;
    }
    // Each side is limited on its own: 4096x4096 passes, 4097x16 does not.
    if (width > kMaxPictureSide || height > kMaxPictureSide) {
        setError(error, "picture " + std::to_string(width) + "x" + std::to_string(height) + " larger than 4096x4096");
        return false;
    }

    std::string why;
    const MediaCodecsTable *codecs = MediaCodecs::get(CodecModule::Decoding, &why);
    if (!codecs) {
        setError(error, "no H.264 decoder: " + why);
        return false;
    }
    // Held locally until open() succeeds; on failure it is destroyed here and d->engine stays
    // null.
    std::unique_ptr<H264DecoderEngine> engine = codecs->makeH264Decoder();
    if (!engine || !engine->open(sps, pps, error))
        return false;
    d->engine = std::move(engine);
    return true;
}

std::shared_ptr<const DecodedPicture> H264DecodeCore::decode(std::span<const std::uint8_t> units, std::string *error)
{
    if (!d->engine) {
        setError(error, "decoder not configured");
        return nullptr;
    }
    // The units' lengths must tile the buffer exactly before the library reads it.
    for (std::size_t off = 0; off < units.size();) {
        if (units.size() - off < 4) {
            setError(error, "truncated unit length");
            return nullptr;
        }
        // Big-endian: the bytes 00 00 01 02 give 258.
        const std::size_t n = (std::size_t(units[off]) << 24) | (std::size_t(units[off + 1]) << 16) |
                              (std::size_t(units[off + 2]) << 8) | units[off + 3];
        // Compared with what is left rather than by adding to off, so a huge length cannot wrap
        // around. The check above guarantees that the subtraction stays at zero or more.
        if (n > units.size() - off - 4) {
            setError(error, "unit length past the end");
            return nullptr;
        }
        // For a 9-byte buffer with length 5, off becomes 9 and the walk ends exactly at the end.
        off += 4 + n;
    }
    // An empty buffer passes the loop without a single round, so it needs its own check.
    if (units.empty()) {
        setError(error, "empty unit");
        return nullptr;
    }
    return d->engine->decode(units, error);
}

} // namespace Platform
