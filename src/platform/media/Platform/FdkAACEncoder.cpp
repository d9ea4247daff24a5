/*
 * Feeds PCM to the fdk-aac encoder in fixed frames and passes each access unit to the delegate.
 * The constructor does the whole set-up, and only its last step marks the encoder as configured.
 * After a failed set-up or finish(), encode() still takes PCM but drops every full frame.
 */
#include "Platform/FdkAACEncoder.h"

#include "Platform/Log.h"

#include <fdk-aac/aacenc_lib.h>

namespace Platform {

struct FdkAACEncoder::Impl {
    HANDLE_AACENCODER handle = nullptr;
    AACENC_InfoStruct info{};
    // Kept apart from the handle: a set-up that fails half way leaves the handle open but
    // unusable, and close() still has to free it.
    bool configured = false;

    ~Impl() { close(); }
    void close()
    {
        // finish() and the destructor both come through here, so a second call must find a null
        // handle and do nothing.
        if (handle)
            aacEncClose(&handle);
        handle = nullptr;
        configured = false;
    }
};

FdkAACEncoder::FdkAACEncoder() : d(std::make_unique<Impl>())
{
    if (aacEncOpen(&d->handle, 0, kChannels) != AACENC_OK) {
        SysLog("aac EncOpen failed \n");
        d->handle = nullptr;
        return;
    }
    // Each step logs its own failure and ends the set-up there.
    const struct {
        AACENC_PARAM param;
        UINT value;
        const char *failure;
    } steps[] = {
        {AACENC_AOT, UINT(kProfile), "aacEncoder_SetParam AACENC_AOT failed \n"},
        {AACENC_GRANULE_LENGTH, UINT(kFrameLength), "aacEncoder_SetParam AACENC_GRANULE_LENGTH failed \n"},
        // AAC-ELD with 480-sample granules turns spectral band replication on
        // by itself (960-sample frames at a 22050 Hz core): keep it off.
        {AACENC_SBR_MODE, 0, "aacEncoder_SetParam AACENC_SBR_MODE failed \n"},
        {AACENC_SAMPLERATE, UINT(kSampleRate), "aacEncoder_SetParam AACENC_SAMPLERATE failed \n"},
        {AACENC_CHANNELMODE, MODE_2, "aacEncoder_SetParam AACENC_CHANNELMODE failed \n"},
        {AACENC_CHANNELORDER, 1, "aacEncoder_SetParam AACENC_CHANNELORDER failed \n"},
        {AACENC_BITRATE, UINT(kBitRate), "aacEncoder_SetParam AACENC_BITRATE failed \n"},
        {AACENC_TRANSMUX, TT_MP4_RAW, "aacEncoder_SetParam AACENC_TRANSMUX failed \n"},
    };
    for (const auto &s : steps) {
        if (aacEncoder_SetParam(d->handle, s.param, s.value) != AACENC_OK) {
            SysLog("{}", s.failure);
            return;
        }
    }
    // With all arguments null, this call encodes nothing; it makes the library apply the
    // parameters set above. It has to come before aacEncInfo, which reports the configuration that
    // results.
    if (aacEncEncode(d->handle, nullptr, nullptr, nullptr, nullptr) != AACENC_OK) {
        SysLog("aacEncEncode aacEncEncode failed \n");
        return;
    }
    if (aacEncInfo(d->handle, &d->info) != AACENC_OK) {
        SysLog("aacEncInfo  failed \n");
        return;
    }
    d->configured = true;
    SysLog("fdkaac encoder init successfully");
}

FdkAACEncoder::~FdkAACEncoder() = default;

bool FdkAACEncoder::isOpen() const { return d->handle && d->configured; }

QByteArray FdkAACEncoder::audioSpecificConfig() const
{
    if (!isOpen())
        return {};
    // A deep copy, so the bytes outlive the encoder.
    return QByteArray(reinterpret_cast<const char *>(d->info.confBuf), qsizetype(d->info.confSize));
}

void FdkAACEncoder::encode(const QByteArray &pcm16)
{
    m_pcmData.append(pcm16);
    // A frame is 480 samples x 2 channels x 2 bytes = 1920 bytes. With 5000 bytes gathered the
    // loop runs twice, takes 3840 and leaves 1160 for the next call.
    while (m_pcmData.size() >= kFrameBytes) {
        std::uint8_t outBuf[4096];
        // Fetched anew each round, since removing the last frame may have moved the data.
        void *inPtr = m_pcmData.data();
        // The buffer size is in bytes and the element size is that of one 16-bit sample.
        INT inId = IN_AUDIO_DATA, inSize = kFrameBytes, inElem = 2;
        void *outPtr = outBuf;
        INT outId = OUT_BITSTREAM_DATA, outSize = sizeof outBuf, outElem = 1;
        AACENC_BufDesc in{}, out{};
        in.numBufs = 1;
        in.bufs = &inPtr;
        in.bufferIdentifiers = &inId;
        in.bufSizes = &inSize;
        in.bufElSizes = &inElem;
        out.numBufs = 1;
        out.bufs = &outPtr;
        out.bufferIdentifiers = &outId;
        out.bufSizes = &outSize;
        out.bufElSizes = &outElem;
        AACENC_InArgs inArgs{};
        // Counts the samples of both channels together: 480 x 2 = 960.
        inArgs.numInSamples = kFrameLength * kChannels;
        AACENC_OutArgs outArgs{};
        const bool ok =
            d->handle && d->configured && aacEncEncode(d->handle, &in, &out, &inArgs, &outArgs) == AACENC_OK;
        if (!ok) {
            // The frame is dropped: a broken encoder must not make the
            // gathered PCM grow for the rest of the cast.
            SysLog("aacEncEncode error \n");
        } else if (outArgs.numOutBytes > 0) {
            // Runs before the frame is removed, so pendingBytes() read from the delegate still
            // includes it. The access unit is copied out of outBuf, which lives for one round
            // only.
            if (m_delegate)
                m_delegate->gotAACEncodedData(QByteArray(reinterpret_cast<const char *>(outBuf), outArgs.numOutBytes));
        } else {
            SysLog("not get frame ,return");
        }
        // Reached on success, on error and without output alike; this is what lets the loop end.
        m_pcmData.remove(0, kFrameBytes);
    }
}

void FdkAACEncoder::finish()
{
    d->close();
    // A remainder shorter than a frame is discarded, not padded and encoded.
    m_pcmData.clear();
}

} // namespace Platform
