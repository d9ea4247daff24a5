#include "Platform/X264EncoderBackend.h"

#include "Platform/FFmpegHandles.h"
#include "Platform/HelperThread.h"
#include "Platform/Log.h"
#include "Platform/PixelConversion.h"
#include "Platform/PixelConversionRows.h"

extern "C" {
#include <x264.h>
}

#include <malloc.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// x264 prints its capabilities and statistics at information level: only
// warnings and worse reach our log.
void x264Log(void *, int level, const char *format, va_list args)
{
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (level <= X264_LOG_ERROR)
        LogError("libx264: {}", text);
    else
        LogWarn("libx264: {}", text);
}

// x264 asks for transparent huge pages for each of its large buffers, and a
// huge page is resident as a whole once touched: the output buffer of every
// slice thread (3.4 MiB at 1080p, of which a picture fills a few kilobytes)
// then holds 2 MiB, about 10 MiB for a cast in all. Nothing else in the
// process asks for huge pages, so they are turned off for the process before
// the first encoder allocates. The pictures x264 makes are the same.
void keepHugePagesOff()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0)
            LogInfo("transparent huge pages stay on: {}", std::strerror(errno));
    });
}

struct X264Closer {
    void operator()(x264_t *h) const { x264_encoder_close(h); }
};

struct AlignedFree {
    void operator()(std::uint8_t *p) const { std::free(p); }
};

constexpr int kRowAlign = 64; // bytes; rows of the planes start on cache lines

int alignedStride(int width) { return (width + kRowAlign - 1) & ~(kRowAlign - 1); }

} // namespace

// One 4:2:0 picture as handed to x264 (which copies it into its own frames
// when it is given): three planes in one block, and which captured picture
// they hold.
struct PlaneSet {
    std::unique_ptr<std::uint8_t[], AlignedFree> memory;
    std::uint8_t *planes[3] = {};
    // What the set is doing; `filling` and `encoding` sets belong to the
    // thread that marked them, the others may be claimed.
    enum class Use { idle, filling, waiting, encoding } use = Use::idle;
    bool holds = false;
    std::uint64_t stream = 0;
    std::uint64_t sequence = 0;
};

// A picture's changed part, kept a little while: a set that holds an older
// picture is brought up to date with the changes since.
struct Change {
    std::uint64_t stream = 0;
    std::uint64_t sequence = 0;
    PixelRect dirty;
};

struct X264EncoderBackend::Impl {
    VideoEncoderSettings settings;
    std::unique_ptr<x264_t, X264Closer> encoder;
    int strides[3] = {};
    // Two pictures: one may be converted (on a capture thread, takeIn) while
    // x264 takes the other in. `setsMutex` guards the sets' use and content
    // marks and the changes; the pixels of a set belong to whoever marked it.
    std::mutex setsMutex;
    PlaneSet sets[2];
    static constexpr std::size_t kChanges = 8;
    Change changes[kChanges]; // by sequence modulo kChanges
    // One conversion at a time: the scaler and the helper thread are shared.
    std::mutex fillMutex;
    SwsContextPtr scaler;
    std::shared_ptr<const VideoFormatDescription> format;
    std::unique_ptr<HelperThread> helper; // halves a large conversion's time (portable converter only)
    // x264's identification (an SEI unit with start code), sent once at the
    // head of the first picture since the headers are not in the stream.
    std::vector<std::uint8_t> versionSei;

    std::int64_t lastCodecPts = INT64_MIN;
    struct Pending {
        std::int64_t codecPts;
        std::int64_t ptsUs;
        std::int64_t durationUs;
        std::int64_t captureTimeUs;
        std::uint64_t stream;
        std::uint64_t sequence;
    };
    std::deque<Pending> pending;

    // Whether a one-thread real-time encoder keeps up (see watchSpeed).
    struct Speed {
        static constexpr int kWindow = 10; // pictures a decision looks at
        bool watching = false;
        bool restarted = false; // opened anew: the next picture is a key frame
        int sliceThreads = 1;
        int count = 0;
        std::int64_t timesUs[kWindow] = {};
    } speed;
    MonotonicClockPtr clock; // none: the steady clock

    std::int64_t nowUs() const
    {
        if (clock)
            return clock->nowUs();
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    double frameRate() const { return settings.expectedFrameRate > 0 ? settings.expectedFrameRate : 30.0; }
    // Opens x264 for the settings with the given number of threads, and
    // takes its parameter sets (and, the first time, its identification).
    bool openEncoder(int threads, std::string &error);
    // Notes how long one picture took; when half of a window's pictures or
    // more took over half a frame time, opens the encoder again with slice
    // threads.
    void watchSpeed(std::int64_t encodeUs, bool keyFrame);
    bool allocatePlanes();
    // Claims a set for `frame` (setsMutex held): the one that holds it
    // already (`ready` set), else an idle one, else one whose picture waits
    // (overwritten: its encode will not find it), preferring the newest
    // picture; with the part of the frame to convert into it. Null when none.
    PlaneSet *claimSet(const CapturedFrame &frame, PixelRect &convert, bool &ready);
    // Notes the frame's change (setsMutex held).
    void noteChange(const CapturedFrame &frame);
    // Converts `rect` of the frame into the set (claimed, filling).
    bool fillSet(PlaneSet &set, const CapturedFrame &frame, const PixelRect &rect);
    // Claims and fills a set with the frame; the set is left in `use`.
    PlaneSet *takeFrame(const CapturedFrame &frame, PlaneSet::Use use);
    // Turns one encoded picture (x264's units, contiguous in memory) into a sample.
    void deliver(const x264_nal_t *nals, int count, int bytes, const x264_picture_t &info,
                 std::vector<EncodedSample> &out);
};

X264EncoderBackend::X264EncoderBackend(MonotonicClockPtr clock) : d(std::make_unique<Impl>())
{
    d->clock = std::move(clock);
}
X264EncoderBackend::~X264EncoderBackend()
{
    d.reset();
    // An encoder's buffers come to tens of megabytes. Once glibc has seen
    // blocks that large freed it serves the next ones from its heaps rather
    // than from fresh mappings, and what a closed encoder leaves in a heap is
    // not given back by itself: after a restart at another size or a second
    // cast, the process would keep both encoders' worth.
    ::malloc_trim(0);
}

bool X264EncoderBackend::open(const VideoEncoderSettings &settings, std::string &error)
{
    quietFFmpegLogOnce(); // for the scaler
    keepHugePagesOff();
    d->settings = settings;
    d->encoder.reset();
    if (settings.width < 16 || settings.height < 16 || (settings.width & 1) || (settings.height & 1)) {
        error = "invalid encoding size " + std::to_string(settings.width) + "x" + std::to_string(settings.height);
        return false;
    }
    // One thread spends a tenth less CPU a picture than slice threads that
    // wait on each other, and has time enough in real time: a 1080p picture
    // takes 5 to 6 ms of a 60 fps stream's 16.7 ms here. Where it has not
    // (a slower machine, a busy one), the encoder is opened again with slice
    // threads (see watchSpeed). Out of real time, one thread up to 30
    // pictures a second, slice threads above.
    const int cores = usableCores();
    const bool slowRate = settings.expectedFrameRate > 0 && settings.expectedFrameRate <= 30;
    const int threads = settings.realTime || slowRate ? 1 : std::clamp(cores, 1, 4);
    if (!d->openEncoder(threads, error))
        return false;
    d->speed = {};
    d->speed.watching = settings.realTime && threads == 1 && cores > 1;
    d->speed.sliceThreads = std::clamp(cores, 1, 4);

    if (!d->allocatePlanes()) {
        d->encoder.reset();
        error = "cannot allocate the encoder's picture";
        return false;
    }
    if (settings.realTime && cores > 1 && !d->helper && pixel_rows::bestConverter() == pixel_rows::convertRowsPortable)
        d->helper = std::make_unique<HelperThread>();
    return true;
}

bool X264EncoderBackend::Impl::openEncoder(int threads, std::string &error)
{
    const bool zeroLatency = settings.realTime || settings.maxFrameDelayCount >= 0;
    x264_param_t p;
    if (x264_param_default_preset(&p, settings.realTime ? "ultrafast" : "veryfast",
                                  zeroLatency ? "zerolatency" : nullptr) < 0) {
        error = "libx264 knows no such preset";
        return false;
    }
    p.pf_log = &x264Log;
    p.i_log_level = X264_LOG_WARNING;
    p.i_csp = X264_CSP_I420;
    p.i_bitdepth = 8;
    p.i_width = settings.width;
    p.i_height = settings.height;
    // Presentation times in microseconds. Rate control reads the frame rate
    // for the first pictures' budget (and the stream's timing from the
    // presentation times afterwards); without one it would take the time
    // base's million per second.
    p.i_timebase_num = 1;
    p.i_timebase_den = 1000000;
    p.i_fps_num = std::uint32_t(int(frameRate() * 1000 + 0.5));
    p.i_fps_den = 1000;
    // The parameter sets go into the format description, not into pictures;
    // every unit comes with a 4-byte length in front instead of a start code.
    p.b_repeat_headers = 0;
    p.b_annexb = 0;
    p.i_keyint_max =
        settings.maxKeyFrameInterval > 0 ? int(std::min<std::int64_t>(settings.maxKeyFrameInterval, INT_MAX)) : 250;
    const bool reorder =
        settings.allowFrameReordering && (settings.maxFrameDelayCount < 0 || settings.maxFrameDelayCount >= 2);
    p.i_bframe = reorder ? 2 : 0;
    // Rates in kbit/s: an average when given, with a cap and its buffer when a
    // data-rate limit is set (the average never above the cap).
    std::int64_t bitRate = std::max<std::int64_t>(settings.averageBitRate, 0);
    std::int64_t maxRate = 0;
    std::int64_t bufferBits = 0;
    if (settings.dataRateLimitBytes > 0 && settings.dataRateLimitSeconds > 0) {
        maxRate = std::int64_t(double(settings.dataRateLimitBytes) * 8 / settings.dataRateLimitSeconds);
        bufferBits = std::min<std::int64_t>(settings.dataRateLimitBytes * 8, INT_MAX);
        bitRate = std::min(bitRate, maxRate);
    }
    if (bitRate / 1000 > INT_MAX || maxRate / 1000 > INT_MAX) {
        error = "bit rate out of range";
        return false;
    }
    if (bitRate > 0) {
        p.rc.i_bitrate = int(bitRate / 1000);
        p.rc.i_rc_method = X264_RC_ABR;
    }
    p.rc.i_vbv_buffer_size = int(bufferBits / 1000);
    p.rc.i_vbv_max_bitrate = int(maxRate / 1000);
    p.i_threads = threads;
    if (!settings.profileLevel.empty() && x264_param_apply_profile(&p, settings.profileLevel.c_str()) < 0) {
        error = "libx264 cannot keep to the profile " + settings.profileLevel;
        return false;
    }
    // No key frames of the encoder's own choosing; in low delay no lookahead.
    x264_param_parse(&p, "scenecut", "0");
    if (!reorder)
        x264_param_parse(&p, "bframes", "0");
    if (settings.maxFrameDelayCount >= 0) {
        x264_param_parse(&p, "rc-lookahead", "0");
        x264_param_parse(&p, "sync-lookahead", "0");
        x264_param_parse(&p, "sliced-threads", "1");
    }

    std::unique_ptr<x264_t, X264Closer> opened(x264_encoder_open(&p));
    if (!opened) {
        error = "libx264 did not open";
        return false;
    }

    auto fmt = std::make_shared<VideoFormatDescription>();
    fmt->width = settings.width;
    fmt->height = settings.height;
    x264_nal_t *nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(opened.get(), &nals, &count) < 0)
        count = 0;
    std::vector<std::uint8_t> sps, pps, sei;
    for (int i = 0; i < count; ++i) {
        if (nals[i].i_payload <= 4)
            continue;
        const std::uint8_t *withLength = nals[i].p_payload;
        const std::uint8_t *unit = withLength + 4;
        const std::uint8_t *end = withLength + nals[i].i_payload;
        if (nals[i].i_type == NAL_SEI)
            sei.assign(withLength, end); // put in front of a picture as it is
        else if (nals[i].i_type == NAL_SPS && sps.empty())
            sps.assign(unit, end);
        else if (nals[i].i_type == NAL_PPS && pps.empty())
            pps.assign(unit, end);
    }
    if (!sps.empty() && !pps.empty()) {
        fmt->parameterSets.push_back(std::move(sps));
        fmt->parameterSets.push_back(std::move(pps));
    } else {
        LogWarn("libx264 gave no parameter sets in its headers ({} units)", count);
    }
    // The identification goes out once per stream, not again when the
    // encoder is opened anew in the middle of it.
    if (!encoder)
        versionSei = std::move(sei);
    encoder = std::move(opened);
    format = std::move(fmt);
    return true;
}

void X264EncoderBackend::Impl::watchSpeed(std::int64_t encodeUs, bool keyFrame)
{
    // Key frames cost more than the pictures between them and are not
    // counted; a window of 10 other pictures decides (a sixth of a second at
    // 60 fps: a machine that cannot keep up loses few frames before the
    // change). The time is the call's, the conversion not in it (pictures
    // are taken in on the capture thread). The window's median decides, not
    // its mean: the first pictures after an open touch x264's buffers for the
    // first time (a tenth of a second and more for one picture on a slower
    // machine), and a thread put off the core for a while makes one long
    // picture too; either would lift a mean over half a frame time at 20 fps,
    // and slice threads would cost a quarter more CPU for the rest of the cast.
    if (!speed.watching || keyFrame)
        return;
    speed.timesUs[speed.count] = encodeUs;
    if (++speed.count < Speed::kWindow)
        return;
    speed.count = 0;
    std::int64_t *const middle = speed.timesUs + Speed::kWindow / 2;
    std::nth_element(speed.timesUs, middle, speed.timesUs + Speed::kWindow);
    // Half of the pictures or more took at least this long.
    const double medianMs = double(*middle) / 1000.0;
    const double halfFrameMs = 500.0 / frameRate();
    if (medianMs <= halfFrameMs)
        return;
    // Slice threads from the next picture on, which must then be a key frame
    // (the new encoder has no reference of its own). Only once: a machine
    // that was slow once is taken to stay so.
    speed.watching = false;
    std::string error;
    if (!openEncoder(speed.sliceThreads, error)) {
        LogWarn("libx264: {}; the one-thread encoder stays", error);
        return;
    }
    speed.restarted = true;
    LogInfo("libx264: one thread took {:.1f} ms a picture at {} fps; {} slice threads from the next picture", medianMs,
            frameRate(), speed.sliceThreads);
}

bool X264EncoderBackend::Impl::allocatePlanes()
{
    const int w = settings.width;
    const int h = settings.height;
    strides[0] = alignedStride(w);
    strides[1] = strides[2] = alignedStride(w / 2);
    const std::size_t lumaBytes = std::size_t(strides[0]) * std::size_t(h);
    const std::size_t chromaBytes = std::size_t(strides[1]) * std::size_t(h / 2);
    std::lock_guard lock(setsMutex);
    for (PlaneSet &set : sets) {
        set = {};
        set.memory.reset(static_cast<std::uint8_t *>(std::aligned_alloc(kRowAlign, lumaBytes + 2 * chromaBytes)));
        if (!set.memory)
            return false;
        set.planes[0] = set.memory.get();
        set.planes[1] = set.planes[0] + lumaBytes;
        set.planes[2] = set.planes[1] + chromaBytes;
    }
    for (Change &c : changes)
        c = {};
    return true;
}

void X264EncoderBackend::Impl::noteChange(const CapturedFrame &frame)
{
    Change &c = changes[frame.sequence % kChanges];
    if (c.stream == frame.stream && c.sequence == frame.sequence)
        return;
    c = {frame.stream, frame.sequence, frame.dirty};
}

PlaneSet *X264EncoderBackend::Impl::claimSet(const CapturedFrame &frame, PixelRect &convert, bool &ready)
{
    ready = false;
    const PixelRect whole{0, 0, settings.width, settings.height};
    const bool sameSize = frame.width() == settings.width && frame.height() == settings.height;
    // What bringing a set from its picture to this frame takes: nothing when
    // it holds the frame, the changes since its picture when they are all
    // known, else the whole picture.
    const auto needed = [&](const PlaneSet &set, bool &known) {
        known = false;
        if (!set.holds || set.stream != frame.stream || !sameSize || set.sequence > frame.sequence ||
            frame.sequence - set.sequence >= kChanges)
            return whole;
        known = true;
        PixelRect rect;
        for (std::uint64_t q = set.sequence + 1; q <= frame.sequence; ++q) {
            const Change &c = changes[q % kChanges];
            if (c.stream != frame.stream || c.sequence != q) {
                known = false;
                return whole;
            }
            rect = rect.united(c.dirty);
        }
        return rect.intersected(whole);
    };
    for (PlaneSet &set : sets)
        if (set.holds && set.stream == frame.stream && set.sequence == frame.sequence &&
            (set.use == PlaneSet::Use::idle || set.use == PlaneSet::Use::waiting)) {
            ready = true;
            return &set;
        }
    // An idle set, the one that takes the least converting; else the set of
    // the oldest waiting picture, the one a newer picture supersedes first.
    PlaneSet *pick = nullptr;
    bool pickKnown = false;
    for (PlaneSet &set : sets) {
        if (set.use != PlaneSet::Use::idle)
            continue;
        bool known = false;
        const PixelRect rect = needed(set, known);
        if (!pick || (known && (!pickKnown || set.sequence > pick->sequence))) {
            pick = &set;
            pickKnown = known;
            convert = rect;
        }
    }
    for (PlaneSet &set : sets) {
        if (pick && pick->use == PlaneSet::Use::idle)
            break;
        if (set.use == PlaneSet::Use::waiting && (!pick || set.sequence < pick->sequence)) {
            pick = &set;
            bool known = false;
            convert = needed(set, known);
        }
    }
    return pick;
}

PlaneSet *X264EncoderBackend::Impl::takeFrame(const CapturedFrame &frame, PlaneSet::Use use)
{
    PlaneSet *set = nullptr;
    PixelRect rect;
    bool ready = false;
    {
        std::lock_guard lock(setsMutex);
        noteChange(frame);
        set = claimSet(frame, rect, ready);
        if (!set)
            return nullptr;
        // A set that held a waiting picture no longer does: its encode will
        // not find it.
        set->use = ready ? use : PlaneSet::Use::filling;
        if (ready)
            return set;
    }
    const bool ok = fillSet(*set, frame, rect);
    std::lock_guard lock(setsMutex);
    set->holds = ok;
    set->stream = frame.stream;
    set->sequence = frame.sequence;
    set->use = ok ? use : PlaneSet::Use::idle;
    return ok ? set : nullptr;
}

bool X264EncoderBackend::Impl::fillSet(PlaneSet &set, const CapturedFrame &frame, const PixelRect &rect)
{
    std::lock_guard lock(fillMutex);
    std::uint8_t *const *planes = set.planes;
    const FrameBuffer &src = *frame.buffer;
    if (src.width == settings.width && src.height == settings.height) {
        const I420Planes dst{planes[0],  planes[1],  planes[2],      strides[0],
                             strides[1], strides[2], settings.width, settings.height};
        if (rect.isEmpty())
            return true;
        if (helper && rect.height >= 256) {
            // Only the portable converter is slow enough to pay for a second
            // thread's wake-ups (1.7 ms a 1080p picture, against 0.3 ms for
            // the vector ones). Top half on the helper, bottom half here,
            // split on an even row of the picture so no row pair is written
            // by both.
            const int split = (rect.y + rect.height / 2) & ~1;
            const PixelRect top{rect.x, rect.y, rect.width, split - rect.y};
            const PixelRect bottom{rect.x, split, rect.width, rect.y + rect.height - split};
            helper->run([&] { convertBgraToI420(src, top, dst); }, [&] { convertBgraToI420(src, bottom, dst); });
        } else {
            convertBgraToI420(src, rect, dst);
        }
    } else {
        scaler.reset(sws_getCachedContext(scaler.release(), src.width, src.height, AV_PIX_FMT_BGRA, settings.width,
                                          settings.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                          nullptr));
        if (!scaler)
            return false;
        const std::uint8_t *srcPlanes[1] = {src.data};
        const int srcStrides[1] = {src.stride};
        sws_scale(scaler.get(), srcPlanes, srcStrides, 0, src.height, planes, strides);
    }
    return true;
}

void X264EncoderBackend::Impl::deliver(const x264_nal_t *nals, int count, int bytes, const x264_picture_t &info,
                                       std::vector<EncodedSample> &out)
{
    if (count <= 0 || bytes <= 0)
        return;
    EncodedSample s;
    s.format = format;
    s.keyFrame = info.b_keyframe != 0;
    s.ptsUs = info.i_pts;
    while (!pending.empty() && pending.front().codecPts < info.i_pts)
        pending.pop_front();
    if (!pending.empty() && pending.front().codecPts == info.i_pts) {
        s.ptsUs = pending.front().ptsUs;
        s.durationUs = pending.front().durationUs;
        s.captureTimeUs = pending.front().captureTimeUs;
        s.sourceStream = pending.front().stream;
        s.sourceSequence = pending.front().sequence;
        pending.pop_front();
    }
    // x264's length-prefixed units are one block; the identification goes in
    // front of the first picture.
    s.data.reserve(versionSei.size() + std::size_t(bytes));
    s.data.assign(versionSei.begin(), versionSei.end());
    s.data.insert(s.data.end(), nals[0].p_payload, nals[0].p_payload + bytes);
    versionSei.clear();
    out.push_back(std::move(s));
}

bool X264EncoderBackend::takeIn(CapturedFrame &frame)
{
    if (!d->sets[0].memory || !frame.buffer)
        return false;
    if (!d->takeFrame(frame, PlaneSet::Use::waiting))
        return false;
    frame.buffer.reset(); // the planes hold the picture: the capture buffer goes back now
    return true;
}

bool X264EncoderBackend::encode(CapturedFrame frame, std::int64_t ptsUs, std::int64_t durationUs, bool forceKeyFrame,
                                std::vector<EncodedSample> &out)
{
    if (!d->encoder)
        return false;
    // The picture as taken in ahead (or held from before, for a re-sent
    // frame); else converted now, when the frame still has its pixels.
    PlaneSet *set = nullptr;
    {
        std::lock_guard lock(d->setsMutex);
        for (PlaneSet &s : d->sets)
            if (s.holds && s.stream == frame.stream && s.sequence == frame.sequence &&
                (s.use == PlaneSet::Use::waiting || s.use == PlaneSet::Use::idle)) {
                s.use = PlaneSet::Use::encoding;
                set = &s;
                break;
            }
    }
    if (!set && frame.buffer)
        set = d->takeFrame(frame, PlaneSet::Use::encoding);
    frame.buffer.reset(); // the planes hold the picture: the capture buffer goes back now
    if (!set)
        return false; // its picture was overwritten by a newer one before its turn, or never given
    struct Release {
        Impl &d;
        PlaneSet &set;
        ~Release()
        {
            std::lock_guard lock(d.setsMutex);
            set.use = PlaneSet::Use::idle;
        }
    } release{*d, *set};
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int i = 0; i < 3; ++i) {
        in.img.plane[i] = set->planes[i];
        in.img.i_stride[i] = d->strides[i];
    }
    // The encoder wants strictly rising times; equal or older ones are nudged.
    const std::int64_t codecPts = ptsUs > d->lastCodecPts ? ptsUs : d->lastCodecPts + 1;
    d->lastCodecPts = codecPts;
    in.i_pts = codecPts;
    const bool keyFrame = forceKeyFrame || d->speed.restarted;
    d->speed.restarted = false;
    in.i_type = keyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
    d->pending.push_back({codecPts, ptsUs, durationUs, frame.captureTimeUs, frame.stream, frame.sequence});
    if (d->pending.size() > 64)
        d->pending.pop_front();
    x264_nal_t *nals = nullptr;
    int count = 0;
    x264_picture_t info;
    const std::int64_t startUs = d->speed.watching ? d->nowUs() : 0;
    const int bytes = x264_encoder_encode(d->encoder.get(), &nals, &count, &in, &info);
    if (bytes < 0) {
        LogWarn("libx264 refused a picture");
        return false;
    }
    d->deliver(nals, count, bytes, info, out);
    if (d->speed.watching)
        d->watchSpeed(d->nowUs() - startUs, keyFrame);
    return true;
}

void X264EncoderBackend::flush(std::vector<EncodedSample> &out)
{
    if (!d->encoder)
        return;
    while (x264_encoder_delayed_frames(d->encoder.get()) > 0) {
        x264_nal_t *nals = nullptr;
        int count = 0;
        x264_picture_t info;
        const int bytes = x264_encoder_encode(d->encoder.get(), &nals, &count, nullptr, &info);
        if (bytes < 0)
            break;
        d->deliver(nals, count, bytes, info, out);
    }
}

} // namespace Platform
