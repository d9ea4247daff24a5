#pragma once
// The codecs that need FFmpeg (the H.264 encoder and decoder, the PCM
// converter) live in a module of our own, libvemora_codecs.so, loaded on
// first use: FFmpeg and the libraries it pulls in (about sixty) are not
// loaded at launch, only with the first cast, preview, room camera or
// microphone. This header is the whole interface between the client and the
// module; it holds no FFmpeg types.
//
// The module is looked for in the install tree (<root>/lib/vemora, beside
// <root>/bin/vemora) and then where the build made it. It is never unloaded:
// objects it made may live until the process ends.
//
// Thread rule: get() may be called on any thread; the engines have the rules
// of the classes that hold them (H264DecodeCore, VEAudioResampleHandle,
// VideoCompressionSession).

#include "Platform/VideoEncoderBackend.h"

#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace Platform {

class DecodedPicture;

// H.264 decoding for H264DecodeCore, which checks what comes from the
// network before the engine sees it.
class H264DecoderEngine {
public:
    virtual ~H264DecoderEngine() = default;
    // Opens a decoder for checked parameter sets (NAL units without start code).
    virtual bool open(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps, std::string *error) = 0;
    // One access unit of checked length-prefixed units; null when no picture
    // came out (`error` says why, empty when the unit simply gave none).
    virtual std::shared_ptr<const DecodedPicture> decode(std::span<const std::uint8_t> units, std::string *error) = 0;
};

// Interleaved PCM of one rate, channel count and format into another, for
// VEAudioResampleHandle. Formats as VEAudioResampleHandle's format codes.
class PcmConverterEngine {
public:
    virtual ~PcmConverterEngine() = default;
    // 0, or the library's negative status when the conversion is not possible.
    virtual int open(int inRate, int inChannels, int inBits, int inFormat, int outRate, int outChannels, int outBits,
                     int outFormat) = 0;
    // The most frames a conversion of inFrames can give (with what the filter holds back).
    virtual int outputCapacity(int inFrames) = 0;
    // Frames written to `out`, or a negative status.
    virtual int convert(const std::uint8_t *in, int inFrames, std::uint8_t *out, int capacity) = 0;
};

// What the module uses of the client: its log.
struct MediaCodecsHost {
    int (*logLevel)();
    void (*logWrite)(int flag, const std::source_location &where, std::string_view message);
    void (*systemLog)(std::string_view message);
};

// What the module gives.
struct MediaCodecsTable {
    std::unique_ptr<VideoEncoderBackend> (*makeH264Encoder)();
    std::unique_ptr<H264DecoderEngine> (*makeH264Decoder)();
    std::unique_ptr<PcmConverterEngine> (*makePcmConverter)();
};

// The module's one exported function, extern "C":
//   const MediaCodecsTable *vemora_media_codecs(int interfaceVersion, const MediaCodecsHost *host);
// It answers null to an interface version other than its own.
inline constexpr int kMediaCodecsInterfaceVersion = 1;
inline constexpr const char *kMediaCodecsEntry = "vemora_media_codecs";
inline constexpr const char *kMediaCodecsFileName = "libvemora_codecs.so";

class MediaCodecs {
public:
    // The module's table, loading it on the first call; the callers of the
    // first load wait for it. Null when it cannot be loaded: the reason is
    // logged once and given in `error` on every call.
    static const MediaCodecsTable *get(std::string *error = nullptr);
    static bool isLoaded();
};

} // namespace Platform
