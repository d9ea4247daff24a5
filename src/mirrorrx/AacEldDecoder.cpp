/*
 * Decodes raw AAC-ELD access units to interleaved PCM through the FDK AAC library. Opening creates
 * and configures a handle from the fixed stream description, so no configuration is read from the
 * stream. Each decode call then feeds one unit and takes one frame out, and the decoder keeps
 * state between calls, so units belong in stream order. A failed call clears the buffered input,
 * and the same decoder can take the next unit.
 */
#include "AacEldDecoder.h"

#include "Records.h"

#include <fdk-aac/aacdecoder_lib.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace mirrorrx {

namespace {

// AudioSpecificConfig: AAC-ELD, 44100 Hz, 2 channels, 480-sample frames, no SBR.
constexpr UCHAR kAudioSpecificConfig[4] = {0xf8, 0xe8, 0x50, 0x00};

// One ELD access unit is far smaller; a larger datagram is not one.
constexpr int kMaxAccessUnit = 6144 * 2 / 8;

} // namespace

// Owns the library handle; the null check lets a record whose open failed be destroyed as well.
struct aac_eld_decoder {
    HANDLE_AACDECODER handle = nullptr;
    ~aac_eld_decoder()
    {
        if (handle)
            aacDecoder_Close(handle);
    }
};

// Returns a configured decoder or null; the caller releases it with aac_eld_decoder_close.
aac_eld_decoder *aac_eld_decoder_open()
{
    aac_eld_decoder *decoder = new_record<aac_eld_decoder>();
    if (!decoder)
        return nullptr;
    decoder->handle = aacDecoder_Open(TT_MP4_RAW, 1);
    if (!decoder->handle) {
        std::printf("aacDecoder open faild!\n");
        delete_record(decoder);
        return nullptr;
    }
    // The library takes a pointer to non-const bytes, so it gets a local copy of the constant.
    UCHAR config[sizeof kAudioSpecificConfig];
    std::memcpy(config, kAudioSpecificConfig, sizeof config);
    UCHAR *conf[] = {config};
    UINT conf_len = sizeof config;
    if (aacDecoder_ConfigRaw(decoder->handle, conf, &conf_len) != AAC_DEC_OK) {
        std::printf("Unable to set configRaw\n");
        delete_record(decoder);
        return nullptr;
    }
    const CStreamInfo *info = aacDecoder_GetStreamInfo(decoder->handle);
    if (!info) {
        std::printf("aacDecoder_GetStreamInfo failed!\n");
        delete_record(decoder);
        return nullptr;
    }
    std::printf("stream info: channel = %d\tsample_rate = %d\tframe_size = %d\taot = %d\tbitrate = %d\n",
                info->channelConfig, info->aacSampleRate, info->aacSamplesPerFrame, info->aot, info->bitRate);
    return decoder;
}

void aac_eld_decoder_close(aac_eld_decoder *decoder) { delete_record(decoder); }

int aac_eld_decoder_decode(aac_eld_decoder *decoder, const uint8_t *input, int inputlen, uint8_t *output, int capacity,
                           int *outputlen)
{
    // Cleared before any check, so a failed call reports no output.
    if (outputlen)
        *outputlen = 0;
    if (!decoder || !decoder->handle || !input || inputlen <= 0 || inputlen > kMaxAccessUnit || !output ||
        capacity < static_cast<int>(sizeof(INT_PCM)) || !outputlen)
        return -1;

    UCHAR *in[] = {const_cast<UCHAR *>(input)};
    UINT size = static_cast<UINT>(inputlen);
    // On entry the count of bytes to read; the library writes back how many it did not take.
    UINT valid = size;
    AAC_DECODER_ERROR err = aacDecoder_Fill(decoder->handle, in, &size, &valid);
    if (err != AAC_DEC_OK) {
        std::printf("Fill failed: %x\n", err);
        // Drops what was buffered, so the next unit starts clean.
        aacDecoder_SetParam(decoder->handle, AAC_TPDEC_CLEAR_BUFFER, 1);
        return -1;
    }
    // The decoder is given the true room of the output buffer.
    const INT samples = capacity / static_cast<INT>(sizeof(INT_PCM));
    err = aacDecoder_DecodeFrame(decoder->handle, reinterpret_cast<INT_PCM *>(output), samples, 0);
    if (err != AAC_DEC_OK) {
        if (err == AAC_DEC_NOT_ENOUGH_BITS)
            std::printf("not enough ");
        std::printf("aacDecoder_DecodeFrame : 0x%x\n", err);
        // Whatever is left of a bad unit must not run into the next one.
        aacDecoder_SetParam(decoder->handle, AAC_TPDEC_CLEAR_BUFFER, 1);
        return -1;
    }
    // Asked again after each frame, since the size and channel count come from the frame just
    // decoded.
    const CStreamInfo *info = aacDecoder_GetStreamInfo(decoder->handle);
    if (!info || info->frameSize <= 0 || info->numChannels <= 0)
        return -1;
    // With 480 samples, 2 channels and 16-bit PCM this is 480 * 2 * 2 = 1920 bytes.
    const long bytes = static_cast<long>(info->frameSize) * info->numChannels * static_cast<long>(sizeof(INT_PCM));
    if (bytes > capacity)
        return -1;
    *outputlen = static_cast<int>(bytes);
    return 0;
}

} // namespace mirrorrx
