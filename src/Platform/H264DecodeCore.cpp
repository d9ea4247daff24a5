#include "Platform/H264DecodeCore.h"

#include "Platform/FFmpegHandles.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <limits>

namespace Platform {

namespace {

// Reads an RBSP (the SPS without its emulation-prevention bytes) bit by bit;
// every read past the end fails instead of inventing zeros.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> nal)
    {
        rbsp_.reserve(nal.size());
        int zeros = 0;
        for (std::uint8_t b : nal) {
            if (zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            rbsp_.push_back(b);
        }
    }

    bool bit(std::uint32_t *v)
    {
        if (pos_ >= rbsp_.size() * 8)
            return false;
        *v = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return true;
    }
    bool bits(int n, std::uint32_t *v)
    {
        std::uint32_t out = 0;
        for (int i = 0; i < n; ++i) {
            std::uint32_t b = 0;
            if (!bit(&b))
                return false;
            out = (out << 1) | b;
        }
        *v = out;
        return true;
    }
    bool skip(int n)
    {
        std::uint32_t ignored = 0;
        return bits(n, &ignored);
    }
    // Unsigned exp-Golomb, at most 32 bits of value.
    bool ue(std::uint64_t *v)
    {
        int leading = 0;
        std::uint32_t b = 0;
        for (;;) {
            if (!bit(&b))
                return false;
            if (b)
                break;
            if (++leading > 31)
                return false;
        }
        std::uint32_t rest = 0;
        if (!bits(leading, &rest))
            return false;
        *v = ((std::uint64_t(1) << leading) - 1) + rest;
        return true;
    }
    bool se(std::int64_t *v)
    {
        std::uint64_t u = 0;
        if (!ue(&u))
            return false;
        *v = (u & 1) ? std::int64_t((u + 1) / 2) : -std::int64_t(u / 2);
        return true;
    }

private:
    std::vector<std::uint8_t> rbsp_;
    std::size_t pos_ = 0;
};

bool skipScalingList(BitReader &r, int size)
{
    std::int64_t last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            std::int64_t delta = 0;
            if (!r.se(&delta) || delta < -128 || delta > 127)
                return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

bool isHighProfile(std::uint32_t profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

void setError(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
}

} // namespace

bool H264DecodeCore::spsPictureSize(std::span<const std::uint8_t> sps, int *width, int *height)
{
    if (sps.size() < 4 || (sps[0] & 0x1f) != 7)
        return false;
    BitReader r(sps.subspan(1));
    std::uint32_t profile = 0, flag = 0;
    std::uint64_t v = 0;
    if (!r.bits(8, &profile) || !r.skip(16) || !r.ue(&v) || v > 31)
        return false;
    std::uint64_t chromaFormat = 1;
    bool separatePlanes = false;
    if (isHighProfile(profile)) {
        if (!r.ue(&chromaFormat) || chromaFormat > 3)
            return false;
        if (chromaFormat == 3) {
            if (!r.bit(&flag))
                return false;
            separatePlanes = flag;
        }
        std::uint64_t depth = 0;
        if (!r.ue(&depth) || depth > 6 || !r.ue(&depth) || depth > 6 || !r.skip(1) || !r.bit(&flag))
            return false;
        if (flag) {
            const int lists = chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                if (!r.bit(&flag))
                    return false;
                if (flag && !skipScalingList(r, i < 6 ? 16 : 64))
                    return false;
            }
        }
    }
    if (!r.ue(&v) || v > 12)  // log2_max_frame_num_minus4
        return false;
    std::uint64_t pocType = 0;
    if (!r.ue(&pocType) || pocType > 2)
        return false;
    if (pocType == 0) {
        if (!r.ue(&v) || v > 12)
            return false;
    } else if (pocType == 1) {
        std::int64_t s = 0;
        std::uint64_t cycle = 0;
        if (!r.skip(1) || !r.se(&s) || !r.se(&s) || !r.ue(&cycle) || cycle > 255)
            return false;
        for (std::uint64_t i = 0; i < cycle; ++i)
            if (!r.se(&s))
                return false;
    }
    std::uint64_t widthMbs = 0, heightUnits = 0;
    if (!r.ue(&v) || !r.skip(1) || !r.ue(&widthMbs) || !r.ue(&heightUnits))
        return false;
    std::uint32_t frameMbsOnly = 0;
    if (!r.bit(&frameMbsOnly))
        return false;
    if (!frameMbsOnly && !r.skip(1))
        return false;
    std::uint32_t cropping = 0;
    if (!r.skip(1) || !r.bit(&cropping))
        return false;
    std::uint64_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
    if (cropping)
        for (auto &c : crop)
            if (!r.ue(&c))
                return false;
    const std::uint64_t chromaArrayType = separatePlanes ? 0 : chromaFormat;
    const std::uint64_t subWidth = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
    const std::uint64_t subHeight = chromaArrayType == 1 ? 2 : 1;
    const std::uint64_t cropUnitX = chromaArrayType == 0 ? 1 : subWidth;
    const std::uint64_t cropUnitY = (chromaArrayType == 0 ? 1 : subHeight) * (2 - frameMbsOnly);
    // Values come from the ue() reads, each below 2^32: the products fit.
    const std::uint64_t codedW = (widthMbs + 1) * 16;
    const std::uint64_t codedH = (heightUnits + 1) * 16 * (2 - frameMbsOnly);
    const std::uint64_t cropW = cropUnitX * (crop[0] + crop[1]);
    const std::uint64_t cropH = cropUnitY * (crop[2] + crop[3]);
    if (cropW >= codedW || cropH >= codedH)
        return false;
    const std::uint64_t w = codedW - cropW, h = codedH - cropH;
    if (w > std::uint64_t(std::numeric_limits<int>::max()) || h > std::uint64_t(std::numeric_limits<int>::max()))
        return false;
    *width = int(w);
    *height = int(h);
    return true;
}

// ---------------------------------------------------------------------------

DecodedPicture::DecodedPicture(AVFrame *frame) : frame_(frame) {}

DecodedPicture::~DecodedPicture()
{
    av_frame_free(&frame_);
}

int DecodedPicture::width() const
{
    return frame_->width;
}

int DecodedPicture::height() const
{
    return frame_->height;
}

const std::uint8_t *DecodedPicture::plane(int i) const
{
    return (i >= 0 && i < 3) ? frame_->data[i] : nullptr;
}

int DecodedPicture::stride(int i) const
{
    return (i >= 0 && i < 3) ? frame_->linesize[i] : 0;
}

bool DecodedPicture::toBgra(std::uint8_t *dst, int dstStride, int dstWidth, int dstHeight) const
{
    if (!dst || dstWidth <= 0 || dstHeight <= 0 || dstStride < dstWidth * 4)
        return false;
    // One scaler per thread that converts (the main thread, in practice),
    // kept between pictures of the same size.
    thread_local SwsContextPtr scaler;
    const auto srcFormat = AVPixelFormat(frame_->format);
    const int flags = (dstWidth == frame_->width && dstHeight == frame_->height) ? SWS_POINT : SWS_BILINEAR;
    scaler.reset(sws_getCachedContext(scaler.release(), frame_->width, frame_->height, srcFormat, dstWidth,
                                      dstHeight, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr));
    if (!scaler)
        return false;
    const bool fullRange = srcFormat == AV_PIX_FMT_YUVJ420P || frame_->color_range == AVCOL_RANGE_JPEG;
    const int space = (frame_->colorspace == AVCOL_SPC_BT709) ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(space), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    std::uint8_t *dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
    int dstStrides[4] = {dstStride, 0, 0, 0};
    return sws_scale(scaler.get(), frame_->data, frame_->linesize, 0, frame_->height, dstPlanes, dstStrides) ==
           dstHeight;
}

// ---------------------------------------------------------------------------

struct H264DecodeCore::Impl {
    CodecContextPtr ctx;
    PacketPtr packet;
    SwsContextPtr toPlanar;            // only for streams that are not 8-bit 4:2:0
    std::vector<std::uint8_t> input;  // the unit with the library's zero padding; grows, never shrinks
};

H264DecodeCore::H264DecodeCore() : d(std::make_unique<Impl>()) {}

H264DecodeCore::~H264DecodeCore() = default;

bool H264DecodeCore::isConfigured() const
{
    return d->ctx != nullptr;
}

void H264DecodeCore::reset()
{
    d->ctx.reset();
    d->packet.reset();
}

bool H264DecodeCore::configure(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
                               std::string *error)
{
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
    if (width > kMaxPictureSide || height > kMaxPictureSide) {
        setError(error, "picture " + std::to_string(width) + "x" + std::to_string(height) + " larger than 4096x4096");
        return false;
    }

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
    ctx->extradata = extra;
    ctx->extradata_size = int(extraSize);
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->max_pixels = std::int64_t(kMaxPictureSide) * kMaxPictureSide;
    if (const int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0) {
        setError(error, "decoder did not open: " + averr(rc));
        return false;
    }
    d->ctx = std::move(ctx);
    d->packet = std::move(packet);
    return true;
}

std::shared_ptr<const DecodedPicture> H264DecodeCore::decode(std::span<const std::uint8_t> units,
                                                             std::string *error)
{
    if (!d->ctx) {
        setError(error, "decoder not configured");
        return nullptr;
    }
    // The units' lengths must tile the buffer exactly before the library reads it.
    for (std::size_t off = 0; off < units.size();) {
        if (units.size() - off < 4) {
            setError(error, "truncated unit length");
            return nullptr;
        }
        const std::size_t n = (std::size_t(units[off]) << 24) | (std::size_t(units[off + 1]) << 16) |
                              (std::size_t(units[off + 2]) << 8) | units[off + 3];
        if (n > units.size() - off - 4) {
            setError(error, "unit length past the end");
            return nullptr;
        }
        off += 4 + n;
    }
    if (units.empty() || units.size() > std::size_t(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE)) {
        setError(error, units.empty() ? "empty unit" : "unit too large");
        return nullptr;
    }
    // The library reads up to its padding past the end: the bytes go into a
    // kept, padded buffer.
    if (d->input.size() < units.size() + AV_INPUT_BUFFER_PADDING_SIZE)
        d->input.resize(units.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(d->input.data(), units.data(), units.size());
    std::memset(d->input.data() + units.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);

    AVPacket *pkt = d->packet.get();
    av_packet_unref(pkt);
    pkt->data = d->input.data();
    pkt->size = int(units.size());
    int rc = avcodec_send_packet(d->ctx.get(), pkt);
    pkt->data = nullptr;
    pkt->size = 0;
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
        setError(error, "decode failed: " + averr(rc));
        return nullptr;
    }

    FramePtr last;
    for (;;) {
        FramePtr frame(av_frame_alloc());
        if (!frame) {
            setError(error, "out of memory");
            return nullptr;
        }
        rc = avcodec_receive_frame(d->ctx.get(), frame.get());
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
    if (last->width <= 0 || last->height <= 0 || last->width > kMaxPictureSide || last->height > kMaxPictureSide) {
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
        planar->color_range = last->color_range;
        planar->colorspace = last->colorspace;
        d->toPlanar.reset(sws_getCachedContext(d->toPlanar.release(), last->width, last->height, format,
                                               last->width, last->height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr,
                                               nullptr, nullptr));
        if (!d->toPlanar || av_frame_get_buffer(planar.get(), 0) < 0 ||
            sws_scale(d->toPlanar.get(), last->data, last->linesize, 0, last->height, planar->data,
                      planar->linesize) != last->height) {
            setError(error, std::string("cannot convert ") + (av_get_pix_fmt_name(format) ?: "?") + " pictures");
            return nullptr;
        }
        last = std::move(planar);
    }
    return std::shared_ptr<const DecodedPicture>(new DecodedPicture(last.release()));
}

} // namespace Platform
