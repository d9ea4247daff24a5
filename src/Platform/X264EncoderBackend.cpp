/*
 * Turns captured BGRA pictures into H.264 samples with libavcodec's libx264 encoder. open sets up
 * the encoder, the parameter sets and one reusable I420 picture, and has to succeed before encode.
 * encode updates the picture, sends it and collects what is ready; flush ends the stream and
 * collects the rest. Timing and source details wait in pending while a picture is inside the
 * encoder, and drain joins them to the packets that come out.
 */
#include "Platform/X264EncoderBackend.h"

#include "Platform/FFmpegHandles.h"
#include "Platform/HelperThread.h"
#include "Platform/Log.h"
#include "Platform/PixelConversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sched.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <mutex>
#include <thread>

namespace Platform {

namespace {

// The cores this process may run on (its affinity), not all the machine's.
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return int(std::thread::hardware_concurrency());
}

} // namespace

// The encoder's state between calls. holdsPicture, heldStream and heldSequence describe the pixels
// in picture, which lets fillPicture convert just what changed.
struct X264EncoderBackend::Impl {
    VideoEncoderSettings settings;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> ctx;
    std::unique_ptr<AVFrame, FrameDeleter> picture;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    std::unique_ptr<SwsContext, SwsDeleter> scaler;
    std::shared_ptr<const VideoFormatDescription> format;
    std::unique_ptr<HelperThread> helper; // halves a large conversion's time

    // Which captured picture the planes hold now.
    std::uint64_t heldStream = 0;
    std::uint64_t heldSequence = 0;
    bool holdsPicture = false;

    std::int64_t lastCodecPts = INT64_MIN;
    // Details kept beside the encoder, keyed by codecPts, the possibly nudged time it was given;
    // ptsUs is the caller's own time.
    struct Pending {
        std::int64_t codecPts;
        std::int64_t ptsUs;
        std::int64_t durationUs;
        std::int64_t captureTimeUs;
        std::uint64_t stream;
        std::uint64_t sequence;
    };
    std::deque<Pending> pending;

    bool fillPicture(const CapturedFrame &frame);
    void drain(std::vector<EncodedSample> &out);
};

X264EncoderBackend::X264EncoderBackend() : d(std::make_unique<Impl>()) {}
X264EncoderBackend::~X264EncoderBackend() = default;

// Finds the units between 00 00 01 start codes; the results point into data and are never empty.
// In 00 00 00 01 67 00 00 00 01 68 the first start code matches at index 1, so the unit starts at
// 4. The second matches at 6, and stepping back over the zero at 5 leaves the one byte 67. The
// last unit, 68, runs to the end of the data.
std::vector<std::pair<const std::uint8_t *, std::size_t>> X264EncoderBackend::splitAnnexB(const std::uint8_t *data,
                                                                                          std::size_t size)
{
    std::vector<std::pair<const std::uint8_t *, std::size_t>> units;
    std::size_t i = 0;
    std::size_t start = SIZE_MAX;
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != SIZE_MAX) {
                std::size_t end = i;
                while (end > start && data[end - 1] == 0)
                    --end; // the leading zero of a 4-byte start code
                if (end > start)
                    units.emplace_back(data + start, end - start);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != SIZE_MAX && start < size)
        units.emplace_back(data + start, size - start);
    return units;
}

bool X264EncoderBackend::open(const VideoEncoderSettings &settings, std::string &error)
{
    quietFFmpegLogOnce();
    d->settings = settings;
    // 4:2:0 chroma has half the width and half the height, so odd sizes are refused.
    if (settings.width < 16 || settings.height < 16 || (settings.width & 1) || (settings.height & 1)) {
        error = "invalid encoding size " + std::to_string(settings.width) + "x" + std::to_string(settings.height);
        return false;
    }
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        error = "libavcodec has no libx264 encoder";
        return false;
    }
    d->ctx.reset(avcodec_alloc_context3(codec));
    AVCodecContext *c = d->ctx.get();
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1, 1000000}; // presentation times in microseconds
    // Rate control reads the frame rate for the first pictures' budget (and
    // the stream's timing from the presentation times afterwards); without
    // one it would take the time base's million per second.
    const double fps = settings.expectedFrameRate > 0 ? settings.expectedFrameRate : 30.0;
    // Thousandths keep fractional rates: 29.97 becomes 29970/1000.
    c->framerate = {int(fps * 1000 + 0.5), 1000};
    // The parameter sets go into the format description, not into pictures.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->gop_size =
        settings.maxKeyFrameInterval > 0 ? int(std::min<std::int64_t>(settings.maxKeyFrameInterval, INT_MAX)) : 250;
    // B-frames need permission and either no delay limit (negative) or a limit of at least 2; a
    // limit of 0 or 1 turns them off.
    const bool reorder =
        settings.allowFrameReordering && (settings.maxFrameDelayCount < 0 || settings.maxFrameDelayCount >= 2);
    c->max_b_frames = reorder ? 2 : 0;
    if (settings.averageBitRate > 0)
        c->bit_rate = settings.averageBitRate;
    // A cap of 500000 bytes in 2 seconds gives a peak of 2000000 bits per second and a buffer of
    // 4000000 bits. The average rate is then held at or below the peak.
    if (settings.dataRateLimitBytes > 0 && settings.dataRateLimitSeconds > 0) {
        c->rc_max_rate = std::int64_t(double(settings.dataRateLimitBytes) * 8 / settings.dataRateLimitSeconds);
        c->rc_buffer_size = int(std::min<std::int64_t>(settings.dataRateLimitBytes * 8, INT_MAX));
        if (c->bit_rate > c->rc_max_rate)
            c->bit_rate = c->rc_max_rate;
    }
    // Slice threads cut the time of one picture; two to four are enough for
    // one 1080p stream and leave the other cores to the rest of the machine.
    c->thread_count = std::clamp(usableCores(), 1, 4);

    AVDictionary *opts = nullptr;
    av_dict_set(&opts, "preset", settings.realTime ? "ultrafast" : "veryfast", 0);
    if (settings.realTime || settings.maxFrameDelayCount >= 0)
        av_dict_set(&opts, "tune", "zerolatency", 0);
    av_dict_set(&opts, "forced-idr", "1", 0);
    std::string params = "scenecut=0";
    if (!reorder)
        params += ":bframes=0";
    if (settings.maxFrameDelayCount >= 0)
        params += ":rc-lookahead=0:sync-lookahead=0:sliced-threads=1";
    av_dict_set(&opts, "x264-params", params.c_str(), 0);
    if (!settings.profileLevel.empty())
        av_dict_set(&opts, "profile", settings.profileLevel.c_str(), 0);
    // Options it recognises are taken out of opts and the rest are left in it, so the dictionary
    // is freed on success and failure alike.
    const int rc = avcodec_open2(c, codec, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        error = "libx264 did not open: " + averr(rc);
        d->ctx.reset();
        return false;
    }

    auto fmt = std::make_shared<VideoFormatDescription>();
    fmt->width = settings.width;
    fmt->height = settings.height;
    std::vector<std::uint8_t> sps, pps;
    for (auto [p, n] : splitAnnexB(c->extradata, std::size_t(std::max(c->extradata_size, 0)))) {
        // The low five bits are the H.264 unit type: 0x67 gives 7 (SPS) and 0x68 gives 8 (PPS).
        // The units are never empty, so p[0] exists; the first of each kind is kept.
        const int type = p[0] & 0x1f;
        if (type == 7 && sps.empty())
            sps.assign(p, p + n);
        else if (type == 8 && pps.empty())
            pps.assign(p, p + n);
    }
    if (!sps.empty() && !pps.empty()) {
        fmt->parameterSets.push_back(std::move(sps));
        fmt->parameterSets.push_back(std::move(pps));
    } else {
        LogWarn("libx264 gave no parameter sets in its header ({} bytes)", c->extradata_size);
    }
    d->format = std::move(fmt);

    d->picture.reset(av_frame_alloc());
    d->picture->width = settings.width;
    d->picture->height = settings.height;
    d->picture->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(d->picture.get(), 64) < 0) {
        error = "cannot allocate the encoder's picture";
        return false;
    }
    d->packet.reset(av_packet_alloc());
    // The new buffers hold no picture yet, so the next frame has to be converted whole.
    d->holdsPicture = false;
    if (settings.realTime && usableCores() > 1 && !d->helper)
        d->helper = std::make_unique<HelperThread>();
    return true;
}

bool X264EncoderBackend::Impl::fillPicture(const CapturedFrame &frame)
{
    AVFrame *pic = picture.get();
    // The encoder may still refer to the last picture's buffers. This call then gives us our own
    // copy with the pixels intact, which the dirty-rectangle path below builds on.
    if (av_frame_make_writable(pic) < 0)
        return false;
    const bool sameStream = holdsPicture && frame.stream == heldStream;
    if (sameStream && frame.sequence == heldSequence)
        return true; // the planes hold this picture already (a re-sent frame)

    const FrameBuffer &src = *frame.buffer;
    if (src.width == settings.width && src.height == settings.height) {
        const I420Planes planes{pic->data[0],     pic->data[1],     pic->data[2],   pic->linesize[0],
                                pic->linesize[1], pic->linesize[2], settings.width, settings.height};
        // The dirty rectangle is used only for the step from the picture just before. After a gap,
        // say 5 then 7, the changes of 6 would be missing, so the whole picture is converted.
        const bool follows = sameStream && frame.sequence == heldSequence + 1;
        const PixelRect rect = follows ? frame.dirty : PixelRect{0, 0, src.width, src.height};
        if (helper && rect.height >= 256) {
            // Top half on the helper, bottom half here, split on an even
            // row of the picture so no row pair is written by both.
            const int split = (rect.y + rect.height / 2) & ~1;
            // With y 101 and height 300, 251 rounds down to 250: the top gets 149 rows and the
            // bottom 151.
            const PixelRect top{rect.x, rect.y, rect.width, split - rect.y};
            const PixelRect bottom{rect.x, split, rect.width, rect.y + rect.height - split};
            helper->run([&] { convertBgraToI420(src, top, planes); }, [&] { convertBgraToI420(src, bottom, planes); });
        } else {
            convertBgraToI420(src, rect, planes);
        }
    } else {
        // sws_getCachedContext either returns the context it is given or frees it and makes
        // another, so ownership is released to it first.
        scaler.reset(sws_getCachedContext(scaler.release(), src.width, src.height, AV_PIX_FMT_BGRA, settings.width,
                                          settings.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                          nullptr));
        if (!scaler)
            return false;
        const std::uint8_t *srcPlanes[1] = {src.data};
        const int srcStrides[1] = {src.stride};
        sws_scale(scaler.get(), srcPlanes, srcStrides, 0, src.height, pic->data, pic->linesize);
    }
    holdsPicture = true;
    heldStream = frame.stream;
    heldSequence = frame.sequence;
    return true;
}

void X264EncoderBackend::Impl::drain(std::vector<EncodedSample> &out)
{
    AVPacket *pkt = packet.get();
    while (avcodec_receive_packet(ctx.get(), pkt) == 0) {
        EncodedSample s;
        s.format = format;
        s.keyFrame = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        // Stands if no pending entry matches; otherwise the caller's own time replaces it, undoing
        // a nudge.
        s.ptsUs = pkt->pts;
        while (!pending.empty() && pending.front().codecPts < pkt->pts)
            pending.pop_front();
        if (!pending.empty() && pending.front().codecPts == pkt->pts) {
            s.ptsUs = pending.front().ptsUs;
            s.durationUs = pending.front().durationUs;
            s.captureTimeUs = pending.front().captureTimeUs;
            s.sourceStream = pending.front().stream;
            s.sourceSequence = pending.front().sequence;
            pending.pop_front();
        }
        // Annex-B from the encoder into length-prefixed units.
        const auto units = splitAnnexB(pkt->data, std::size_t(pkt->size));
        // Each unit takes a 4-byte big-endian length and then its bytes: a length of 300 is
        // written as 00 00 01 2C.
        std::size_t total = 0;
        for (const auto &u : units)
            total += 4 + u.second;
        s.data.resize(total);
        std::uint8_t *w = s.data.data();
        for (const auto &[p, n] : units) {
            w[0] = std::uint8_t(n >> 24);
            w[1] = std::uint8_t(n >> 16);
            w[2] = std::uint8_t(n >> 8);
            w[3] = std::uint8_t(n);
            std::copy(p, p + n, w + 4);
            w += 4 + n;
        }
        av_packet_unref(pkt);
        out.push_back(std::move(s));
    }
}

bool X264EncoderBackend::encode(const CapturedFrame &frame, std::int64_t ptsUs, std::int64_t durationUs,
                                bool forceKeyFrame, std::vector<EncodedSample> &out)
{
    if (!d->ctx || !frame.buffer)
        return false;
    if (!d->fillPicture(frame))
        return false;
    AVFrame *pic = d->picture.get();
    // The encoder wants strictly rising times; equal or older ones are nudged.
    const std::int64_t codecPts = ptsUs > d->lastCodecPts ? ptsUs : d->lastCodecPts + 1;
    d->lastCodecPts = codecPts;
    pic->pts = codecPts;
    // The same AVFrame is used each time, so the type is set back to NONE to leave the choice to
    // the encoder.
    pic->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    pic->key_frame = forceKeyFrame ? 1 : 0;
    // Queued before sending, because drain may get this picture's packet straight away.
    d->pending.push_back({codecPts, ptsUs, durationUs, frame.captureTimeUs, frame.stream, frame.sequence});
    if (d->pending.size() > 64)
        d->pending.pop_front();
    const int rc = avcodec_send_frame(d->ctx.get(), pic);
    if (rc < 0) {
        LogWarn("libx264 refused a picture: {}", averr(rc));
        return false;
    }
    d->drain(out);
    return true;
}

// A null frame tells libavcodec that the input has ended: it hands out the pictures it held back
// and accepts no more until open makes a new context.
void X264EncoderBackend::flush(std::vector<EncodedSample> &out)
{
    if (!d->ctx)
        return;
    if (avcodec_send_frame(d->ctx.get(), nullptr) == 0)
        d->drain(out);
}

} // namespace Platform
