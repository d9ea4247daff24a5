#pragma once
// The codecs that need FFmpeg or libx264 live in two modules of our own,
// loaded on first use, each on its own: the encoding module
// (libvemora_encoding.so: the H.264 encoder on libx264, the PCM converter;
// libswscale, libswresample and libavutil) for a cast or a microphone, and
// the decoding module (libvemora_decoding.so: the H.264 decoder on
// libavcodec) for the host preview and the room camera. None of them is
// loaded at launch, and a cast does not load libavcodec and the sixty
// libraries it pulls in. This header is the whole interface between the
// client and the modules; it holds no FFmpeg types.
//
// A module is looked for in the install tree (<root>/lib/vemora, beside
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

// What the modules use of the client: its log.
struct MediaCodecsHost {
    int (*logLevel)();
    void (*logWrite)(int flag, const std::source_location &where, std::string_view message);
    void (*systemLog)(std::string_view message);
};

// What a module gives: each fills the entries of its own engines and leaves
// the others null.
struct MediaCodecsTable {
    std::unique_ptr<VideoEncoderBackend> (*makeH264Encoder)();
    std::unique_ptr<H264DecoderEngine> (*makeH264Decoder)();
    std::unique_ptr<PcmConverterEngine> (*makePcmConverter)();
};

// A module's one exported function, extern "C":
//   const MediaCodecsTable *vemora_media_codecs(int interfaceVersion, const MediaCodecsHost *host);
// It answers null to an interface version other than its own.
inline constexpr int kMediaCodecsInterfaceVersion = 2;
inline constexpr const char *kMediaCodecsEntry = "vemora_media_codecs";

enum class CodecModule {
    Encoding, // makeH264Encoder, makePcmConverter
    Decoding, // makeH264Decoder
};

class MediaCodecs {
public:
    // The module's table, loading it on the first call; the callers of the
    // first load wait for it. Null when it cannot be loaded: the reason is
    // logged once and given in `error` on every call.
    static const MediaCodecsTable *get(CodecModule module, std::string *error = nullptr);
    static bool isLoaded(CodecModule module);
    // The module's file name.
    static const char *fileName(CodecModule module);
};

} // namespace Platform
