// The entry of a media codec module, built into both: the encoding module
// (VEMORA_ENCODING_MODULE defined) and the decoding module. The module's code
// logs through the client's logger: the log calls (Platform/Log.h) are
// forwarded to the host table given at load, so the module holds no logger of
// its own.
#include "Platform/FFmpegCodecs.h"
#include "Platform/Log.h"
#ifdef VEMORA_ENCODING_MODULE
#include "Platform/X264EncoderBackend.h"
#endif

namespace Platform {

namespace {
const MediaCodecsHost *g_host = nullptr;
}

int Log::level() { return g_host ? g_host->logLevel() : 0; }

void Log::write(int flag, const std::source_location &where, std::string_view message)
{
    if (g_host)
        g_host->logWrite(flag, where, message);
}

void SystemLog::write(std::string_view message)
{
    if (g_host)
        g_host->systemLog(message);
}

} // namespace Platform

extern "C" __attribute__((visibility("default"))) const Platform::MediaCodecsTable *
vemora_media_codecs(int interfaceVersion, const Platform::MediaCodecsHost *host)
{
    using namespace Platform;
    if (interfaceVersion != kMediaCodecsInterfaceVersion || !host)
        return nullptr;
    g_host = host;
#ifdef VEMORA_ENCODING_MODULE
    static const MediaCodecsTable table{
        [] { return std::unique_ptr<VideoEncoderBackend>(std::make_unique<X264EncoderBackend>()); },
        nullptr,
        &makeFFmpegPcmConverter,
    };
#else
    static const MediaCodecsTable table{nullptr, &makeFFmpegH264Decoder, nullptr};
#endif
    return &table;
}
