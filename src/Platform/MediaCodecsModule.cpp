// The media codec module's entry. The module's code logs through the
// client's logger: the log calls (Platform/Log.h) are forwarded to the host
// table given at load, so the module holds no logger of its own.
#include "Platform/FFmpegCodecs.h"
#include "Platform/Log.h"
#include "Platform/X264EncoderBackend.h"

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
    static const MediaCodecsTable table{
        [] { return std::unique_ptr<VideoEncoderBackend>(std::make_unique<X264EncoderBackend>()); },
        &makeFFmpegH264Decoder,
        &makeFFmpegPcmConverter,
    };
    return &table;
}
