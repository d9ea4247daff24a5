// H.264 decoding with libavcodec, inside the decoding codec module: one decoder
// thread, low delay, the parameter sets as avcC extradata. H264DecodeCore
// has checked the parameter sets and the units before they come here.
#include "Platform/FFmpegCodecs.h"

#include "Platform/FFmpegHandles.h"
#include "Platform/H264DecodeCore.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <limits>
#include <vector>

namespace Platform {

namespace {

// Freeing the context also frees the extradata that open() attaches to it, so that block needs no
// owner of its own.
struct CodecContextDeleter {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Callers may pass a null `error` when they do not want the text, so failures are reported through
// here rather than by writing to the pointer.
void setError(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
}

// One decoded picture that owns its AVFrame. The frame holds references to its pixel buffers, so
// the picture stays valid while the decoder goes on to later units. Copying is disabled because
// two owners would free the same frame.
class FFmpegPicture final : public DecodedPicture {
public:
    explicit FFmpegPicture(AVFrame *frame) : frame_(frame) {} // takes the frame
    ~FFmpegPicture() override { av_frame_free(&frame_); }
    FFmpegPicture(const FFmpegPicture &) = delete;
    FFmpegPicture &operator=(const FFmpegPicture &) = delete;

    int width() const override { return frame_->width; }
    int height() const override { return frame_->height; }
    // The frame is 8-bit 4:2:0 by the time decode() wraps it, so planes 0 to 2 are Y, U and V;
    // other indices give null here and 0 from stride().
    const std::uint8_t *plane(int i) const override { return (i >= 0 && i < 3) ? frame_->data[i] : nullptr; }
    int stride(int i) const override { return (i >= 0 && i < 3) ? frame_->linesize[i] : 0; }

    // Converts, and scales if needed, into the caller's buffer. The stride is in bytes and must
    // hold four per pixel: a width of 100 needs at least 400. False means bad arguments, no
    // scaler, or fewer rows written than asked for.
    bool toBgra(std::uint8_t *dst, int dstStride, int dstWidth, int dstHeight) const override
    {
        if (!dst || dstWidth <= 0 || dstHeight <= 0 || dstStride < dstWidth * 4)
            return false;
        // One scaler per thread that converts (the main thread, in practice),
        // kept between pictures of the same size.
        thread_local SwsContextPtr scaler;
        const auto srcFormat = AVPixelFormat(frame_->format);
        // At equal size no pixels need blending, so the cheaper point mode is enough; bilinear is
        // for real scaling.
        const int flags = (dstWidth == frame_->width && dstHeight == frame_->height) ? SWS_POINT : SWS_BILINEAR;
        // sws_getCachedContext either returns the context it was given or frees it and makes
        // another. The pointer must therefore be released first: if the owner still held it,
        // reset() would free a context that is in use or already gone.
        scaler.reset(sws_getCachedContext(scaler.release(), frame_->width, frame_->height, srcFormat, dstWidth,
                                          dstHeight, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr));
        if (!scaler)
            return false;
        const bool fullRange = srcFormat == AV_PIX_FMT_YUVJ420P || frame_->color_range == AVCOL_RANGE_JPEG;
        const int space = (frame_->colorspace == AVCOL_SPC_BT709) ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
        // Set on every call, since the cached context is matched on size, format and flags, while
        // the matrix and range can differ between two pictures that share it. The output is full
        // range, with brightness, contrast and saturation left neutral (0 and 1.0 in 16.16 fixed
        // point).
        sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(space), fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        std::uint8_t *dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
        int dstStrides[4] = {dstStride, 0, 0, 0};
        return sws_scale(scaler.get(), frame_->data, frame_->linesize, 0, frame_->height, dstPlanes, dstStrides) ==
               dstHeight;
    }

private:
    AVFrame *frame_;
};

// open() must succeed before decode() is called, as the context and packet are null until then.
// Each decode() feeds one packet, drains the decoder and returns at most one picture.
class FFmpegH264Decoder final : public H264DecoderEngine {
public:
    bool open(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps, std::string *error) override;
    std::shared_ptr<const DecodedPicture> decode(std::span<const std::uint8_t> units, std::string *error) override;

private:
    CodecContextPtr ctx_;
    PacketPtr packet_;
    SwsContextPtr toPlanar_;          // only for streams that are not 8-bit 4:2:0
    std::vector<std::uint8_t> input_; // the unit with the library's zero padding; grows, never shrinks
};

// Builds the avcC record, then opens the context. The SPS must have at least four bytes, because
// bytes 1 to 3 are copied into the header, and both sets must fit the record's 16-bit lengths.
// Everything is built in locals, so a failure leaves the members as they were.
bool FFmpegH264Decoder::open(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps, std::string *error)
{
    quietFFmpegLogOnce();
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        setError(error, "no H.264 decoder in libavcodec");
        return false;
    }
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    PacketPtr packet(av_packet_alloc());
    if (!ctx || !packet) {
        setError(error, "out of memory");
        return false;
    }
    // avcC: version, profile, compatibility, level, 4-byte lengths, one SPS, one PPS.
    const std::size_t extraSize = 6 + 2 + sps.size() + 1 + 2 + pps.size();
    auto *extra = static_cast<std::uint8_t *>(av_mallocz(extraSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extra) {
        setError(error, "out of memory");
        return false;
    }
    // Lengths are written high byte first: a 300-byte SPS gives 0x01, 0x2c. 0xff carries the
    // length size minus one (3) in its low two bits, and 0xe1 the count of one SPS in its low
    // five, with the reserved bits set.
    std::uint8_t *p = extra;
    *p++ = 1;
    *p++ = sps[1];
    *p++ = sps[2];
    *p++ = sps[3];
    *p++ = 0xff;
    *p++ = 0xe1;
    *p++ = std::uint8_t(sps.size() >> 8);
    *p++ = std::uint8_t(sps.size());
    std::memcpy(p, sps.data(), sps.size());
    p += sps.size();
    *p++ = 1;
    *p++ = std::uint8_t(pps.size() >> 8);
    *p++ = std::uint8_t(pps.size());
    std::memcpy(p, pps.data(), pps.size());
    // The context owns the block from here on, so the failure return below frees it too.
    ctx->extradata = extra;
    ctx->extradata_size = int(extraSize);
    // Frame threads would hold pictures back, one for each extra thread. This and the settings
    // around it must be in place before avcodec_open2.
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->max_pixels = std::int64_t(H264DecodeCore::kMaxPictureSide) * H264DecodeCore::kMaxPictureSide;
    if (const int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0) {
        setError(error, "decoder did not open: " + averr(rc));
        return false;
    }
    ctx_ = std::move(ctx);
    packet_ = std::move(packet);
    return true;
}

// Null with an error text is a failure; null with an empty text means the decoder took the unit
// but has no picture to give yet.
std::shared_ptr<const DecodedPicture> FFmpegH264Decoder::decode(std::span<const std::uint8_t> units, std::string *error)
{
    // Keeps both the int packet size and the sum with the padding in range.
    if (units.size() > std::size_t(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE)) {
        setError(error, "unit too large");
        return nullptr;
    }
    // The library reads up to its padding past the end: the bytes go into a
    // kept, padded buffer.
    if (input_.size() < units.size() + AV_INPUT_BUFFER_PADDING_SIZE)
        input_.resize(units.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(input_.data(), units.data(), units.size());
    // Needed on every call, because the buffer is reused: after a 5000-byte unit, a 100-byte one
    // would otherwise be followed by the older unit's bytes.
    std::memset(input_.data() + units.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);

    AVPacket *pkt = packet_.get();
    av_packet_unref(pkt);
    pkt->data = input_.data();
    pkt->size = int(units.size());
    int rc = avcodec_send_packet(ctx_.get(), pkt);
    // The packet only borrowed input_, which may move when it grows, so no pointer to it is kept
    // between calls.
    pkt->data = nullptr;
    pkt->size = 0;
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
        setError(error, "decode failed: " + averr(rc));
        return nullptr;
    }

    FramePtr last;
    // Drains until the library reports an error code, keeping the newest picture; an earlier one
    // is freed when `last` is replaced. EAGAIN and end of stream are the normal ways out.
    for (;;) {
        FramePtr frame(av_frame_alloc());
        if (!frame) {
            setError(error, "out of memory");
            return nullptr;
        }
        rc = avcodec_receive_frame(ctx_.get(), frame.get());
        if (rc < 0)
            break;
        last = std::move(frame);
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
        setError(error, "decode failed: " + averr(rc));
        return nullptr;
    }
    if (!last) {
        setError(error, {});
        return nullptr;
    }
    constexpr int kMaxSide = H264DecodeCore::kMaxPictureSide;
    // max_pixels bounds only the area, so a long, thin picture could pass it; this bounds each
    // side.
    if (last->width <= 0 || last->height <= 0 || last->width > kMaxSide || last->height > kMaxSide) {
        setError(error, "picture size out of bounds");
        return nullptr;
    }
    const auto format = AVPixelFormat(last->format);
    if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) {
        // Other chroma formats and depths (rare from a receiver) become 8-bit 4:2:0.
        FramePtr planar(av_frame_alloc());
        if (!planar) {
            setError(error, "out of memory");
            return nullptr;
        }
        planar->format = AV_PIX_FMT_YUV420P;
        planar->width = last->width;
        planar->height = last->height;
        // toBgra() chooses its range and matrix from these two tags, which a new frame does not
        // have set.
        planar->color_range = last->color_range;
        planar->colorspace = last->colorspace;
        toPlanar_.reset(sws_getCachedContext(toPlanar_.release(), last->width, last->height, format, last->width,
                                             last->height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr));
        if (!toPlanar_ || av_frame_get_buffer(planar.get(), 0) < 0 ||
            sws_scale(toPlanar_.get(), last->data, last->linesize, 0, last->height, planar->data, planar->linesize) !=
                last->height) {
            setError(error, std::string("cannot convert ") + (av_get_pix_fmt_name(format) ?: "?") + " pictures");
            return nullptr;
        }
        last = std::move(planar);
    }
    return std::make_shared<const FFmpegPicture>(last.release());
}

} // namespace

std::unique_ptr<H264DecoderEngine> makeFFmpegH264Decoder() { return std::make_unique<FFmpegH264Decoder>(); }

} // namespace Platform
