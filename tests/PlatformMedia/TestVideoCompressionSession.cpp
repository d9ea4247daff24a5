#include "Platform/VideoCompressionSession.h"
#include "Platform/X264EncoderBackend.h"
#include "MediaTools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <optional>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

using namespace Platform;
using castsupport::averageRgb;

namespace {

struct Collector : VideoCompressionSessionDelegate {
    std::vector<EncodedSample> samples;
    int drops = 0;
    void compressionSessionDidEncode(const EncodedSample &s) override { samples.push_back(s); }
    void compressionSessionDidDropFrame() override { ++drops; }
};

QString writeStream(const QTemporaryDir &dir, const std::vector<EncodedSample> &samples, const char *name)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(castsupport::annexBStream(samples));
    return path;
}

// Not in real time (unless asked): every picture is kept, the test checks each one.
std::unique_ptr<VideoCompressionSession> makeSession(int w, int h, Collector &c, bool realTime = false)
{
    auto s = std::make_unique<VideoCompressionSession>(w, h, &c);
    EXPECT_TRUE(s->setRealTime(realTime));
    EXPECT_TRUE(s->setAllowFrameReordering(false));
    EXPECT_TRUE(s->setMaxKeyFrameInterval(1440000));
    EXPECT_TRUE(s->setAverageBitRate(2000000));
    EXPECT_TRUE(s->setDataRateLimits(1048576, 1.0));
    EXPECT_TRUE(s->setMaxframeDelayCount(1, nullptr));
    EXPECT_TRUE(s->prepareToEncodeFrames());
    return s;
}

} // namespace

TEST(VideoCompressionSession, KeyFramesOnlyWhereForcedAndTheStreamDecodes)
{
    Collector c;
    auto session = makeSession(320, 240, c);
    const std::set<int> forced = {0, 10, 25};
    const int count = 40;
    for (int i = 0; i < count; ++i) {
        // A cut to an unrelated picture at 18: the encoder must not make a key
        // frame of its own there.
        const auto frame = i < 18 ? castsupport::patternFrame(320, 240, i, 1, std::uint64_t(i + 1))
                                  : castsupport::solidFrame(320, 240, 0x2040F0u + unsigned(i), 1, std::uint64_t(i + 1));
        session->encode(frame, i * 50000, 50000, forced.count(i) > 0);
    }
    session->completeFrames();
    ASSERT_TRUE(testsupport::waitUntil([&] { return int(c.samples.size()) == count; }));
    EXPECT_EQ(c.drops, 0);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(c.samples[size_t(i)].keyFrame, forced.count(i) > 0) << "picture " << i;
        EXPECT_EQ(c.samples[size_t(i)].ptsUs, i * 50000);
        ASSERT_TRUE(c.samples[size_t(i)].format);
        EXPECT_EQ(c.samples[size_t(i)].format->parameterSets.size(), 2u);
    }
    EXPECT_EQ(c.samples[0].format->parameterSets[0][0] & 0x1f, 7);
    EXPECT_EQ(c.samples[0].format->parameterSets[1][0] & 0x1f, 8);

    QTemporaryDir dir;
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("KEEPDIR"));
    const QString path = writeStream(dir, c.samples, "keys.h264");
    int w = 0, h = 0;
    QString error;
    const auto pictures = castsupport::decodeH264File(path, w, h, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(int(pictures.size()), count);
    const QStringList types = castsupport::pictureTypes(path);
    ASSERT_EQ(types.size(), count);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(types[i] == "I", forced.count(i) > 0) << "picture " << i << " " << types[i].toStdString();
}

TEST(VideoCompressionSession, OnlyTheChangedPartIsTakenWhenThePictureFollowsTheLastOne)
{
    Collector c;
    auto session = makeSession(64, 64, c);
    auto red = castsupport::solidFrame(64, 64, 0xFF0000, 7, 1);
    session->encode(red, 0, 50000, true);
    // Picture 2 claims only its top-left quarter changed: the rest keeps red.
    auto blue = castsupport::solidFrame(64, 64, 0x0000FF, 7, 2);
    blue.dirty = {0, 0, 32, 32};
    session->encode(blue, 50000, 50000, true);
    // Picture 5 does not follow picture 2 (3 and 4 never arrived): all of it counts.
    auto blue5 = castsupport::solidFrame(64, 64, 0x0000FF, 7, 5);
    blue5.dirty = {0, 0, 2, 2};
    session->encode(blue5, 100000, 50000, true);
    session->completeFrames();
    ASSERT_TRUE(testsupport::waitUntil([&] { return c.samples.size() == 3; }));

    QTemporaryDir dir;
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("KEEPDIR"));
    int w = 0, h = 0;
    QString error;
    const auto pictures = castsupport::decodeH264File(writeStream(dir, c.samples, "dirty.h264"), w, h, error);
    ASSERT_EQ(pictures.size(), 3u) << error.toStdString();
    auto tl = averageRgb(pictures[1], w, 4, 4, 20, 20);
    auto br = averageRgb(pictures[1], w, 40, 40, 20, 20);
    EXPECT_GT(tl.b, 200);
    EXPECT_GT(br.r, 200);
    auto br5 = averageRgb(pictures[2], w, 40, 40, 20, 20);
    EXPECT_GT(br5.b, 200);
    EXPECT_LT(br5.r, 50);
}

TEST(VideoCompressionSession, LargeChangesConvertedInTwoHalvesMeetWithoutGapOrSeam)
{
    Collector c;
    // Real time: the helper thread halves the conversion; the test waits for
    // each picture, so none is replaced.
    auto session = makeSession(640, 480, c, true);
    session->encode(castsupport::solidFrame(640, 480, 0xFF0000, 9, 1), 0, 50000, true);
    session->completeFrames();
    auto blue = castsupport::solidFrame(640, 480, 0x0000FF, 9, 2);
    blue.dirty = {0, 33, 640, 401}; // odd start: the halves meet inside it
    session->encode(blue, 50000, 50000, true);
    session->completeFrames();
    ASSERT_TRUE(testsupport::waitUntil([&] { return c.samples.size() == 2; }));
    QTemporaryDir dir;
    int w = 0, h = 0;
    QString error;
    const auto pictures = castsupport::decodeH264File(writeStream(dir, c.samples, "halves.h264"), w, h, error);
    ASSERT_EQ(pictures.size(), 2u) << error.toStdString();
    for (int y = 40; y < 428; y += 4) {
        const auto row = averageRgb(pictures[1], w, 0, y, 640, 2);
        EXPECT_GT(row.b, 200) << "row " << y;
        EXPECT_LT(row.r, 40) << "row " << y;
    }
    EXPECT_GT(averageRgb(pictures[1], w, 0, 0, 640, 24).r, 200);
    EXPECT_GT(averageRgb(pictures[1], w, 0, 444, 640, 30).r, 200);
}

TEST(VideoCompressionSession, ScalesPicturesOfAnotherSize)
{
    Collector c;
    auto session = makeSession(320, 180, c);
    for (int i = 0; i < 3; ++i)
        session->encode(castsupport::solidFrame(642, 362, 0x00C000, 3, std::uint64_t(i + 1)), i * 50000, 50000, i == 0);
    session->completeFrames();
    ASSERT_TRUE(testsupport::waitUntil([&] { return c.samples.size() == 3; }));
    QTemporaryDir dir;
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("KEEPDIR"));
    int w = 0, h = 0;
    QString error;
    const auto pictures = castsupport::decodeH264File(writeStream(dir, c.samples, "scaled.h264"), w, h, error);
    ASSERT_EQ(pictures.size(), 3u) << error.toStdString();
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 180);
    const auto mid = averageRgb(pictures[2], w, 100, 60, 100, 60);
    EXPECT_GT(mid.g, 170);
    EXPECT_LT(mid.r, 40);
}

TEST(VideoCompressionSession, PropertiesAreCheckedAndFixedOnceEncoding)
{
    Collector c;
    VideoCompressionSession s(64, 64, &c);
    std::string why;
    EXPECT_FALSE(s.setProperty("NoSuchProperty", std::int64_t(1), &why));
    EXPECT_NE(why.find("NoSuchProperty"), std::string::npos);
    EXPECT_FALSE(s.setProperty(VideoCompressionSession::kRealTime, std::int64_t(1)));
    EXPECT_FALSE(s.setProperty(VideoCompressionSession::kAverageBitRate, std::int64_t(-5)));
    EXPECT_FALSE(s.setProperty(VideoCompressionSession::kDataRateLimits, std::vector<double>{1000}));
    EXPECT_TRUE(s.setMaxframeDelayCount(1, &why));
    EXPECT_TRUE(s.prepareToEncodeFrames());
    EXPECT_FALSE(s.setAverageBitRate(1000000));

    // A size the encoder cannot take: no session, no pictures, no crash.
    VideoCompressionSession bad(63, 10, &c);
    EXPECT_FALSE(bad.prepareToEncodeFrames(&why));
    EXPECT_FALSE(bad.isValid());
    bad.encode(castsupport::solidFrame(64, 64, 0, 1, 1), 0, 1, true);
}

TEST(VideoCompressionSession, RealTimeKeepsTheNewestPictureAndItsKeyFrameRequest)
{
    Collector c;
    VideoCompressionSession s(640, 360, &c);
    ASSERT_TRUE(s.prepareToEncodeFrames());
    // Many pictures at once: the encoder cannot keep up, the waiting one is
    // replaced; the first picture's key-frame request must survive.
    const int n = 30;
    for (int i = 0; i < n; ++i)
        s.encode(castsupport::patternFrame(640, 360, i, 2, std::uint64_t(i + 1)), i * 1000, 1000, i == 0);
    s.completeFrames();
    ASSERT_TRUE(testsupport::waitUntil([&] { return int(c.samples.size()) + c.drops == n; }));
    ASSERT_FALSE(c.samples.empty());
    EXPECT_TRUE(c.samples[0].keyFrame);
    EXPECT_EQ(s.framesEncoded() + s.framesDropped(), std::uint64_t(n));
}

// Asked to encode on its delegate queue, the session encodes a picture given
// on that queue there and then (its sample is out when encode() returns) and
// one given elsewhere on that queue too; the real-time rule still holds, and
// once invalidate() returns the delegate hears nothing more.
TEST(VideoCompressionSession, EncodesOnItsDelegateQueueWhenAsked)
{
    struct Recorder : VideoCompressionSessionDelegate {
        std::mutex mutex;
        std::vector<bool> keyFrames;
        int drops = 0;
        std::set<std::thread::id> threads;
        void compressionSessionDidEncode(const EncodedSample &s) override
        {
            std::lock_guard lock(mutex);
            keyFrames.push_back(s.keyFrame);
            threads.insert(std::this_thread::get_id());
        }
        void compressionSessionDidDropFrame() override
        {
            std::lock_guard lock(mutex);
            ++drops;
            threads.insert(std::this_thread::get_id());
        }
        int calls()
        {
            std::lock_guard lock(mutex);
            return int(keyFrames.size()) + drops;
        }
    } rec;
    auto queue = DispatchQueue::makeWorker("com.vemora.test.encoding");
    std::thread::id queueThread;
    queue->sync([&] { queueThread = std::this_thread::get_id(); });

    VideoCompressionSession s(640, 360, &rec, queue);
    ASSERT_TRUE(s.setEncodesOnDelegateQueue(true));
    ASSERT_TRUE(s.setRealTime(true));
    ASSERT_TRUE(s.prepareToEncodeFrames());
    EXPECT_FALSE(s.setEncodesOnDelegateQueue(false)); // fixed once open

    queue->sync([&] {
        for (int i = 0; i < 3; ++i) {
            s.encode(castsupport::patternFrame(640, 360, i, 1, std::uint64_t(i + 1)), i * 1000, 1000, i == 0);
            EXPECT_EQ(rec.calls(), i + 1) << "picture " << i << " not delivered when encode() returned";
        }
    });

    // From another thread, faster than the encoder: the newest picture waits
    // and a key frame asked for on a replaced one is kept.
    const int n = 30;
    for (int i = 3; i < n; ++i)
        s.encode(castsupport::patternFrame(640, 360, i, 1, std::uint64_t(i + 1)), i * 1000, 1000, i == 3);
    s.completeFrames();
    queue->sync([] {});
    EXPECT_EQ(rec.calls(), n);
    EXPECT_EQ(s.framesEncoded() + s.framesDropped(), std::uint64_t(n));
    {
        std::lock_guard lock(rec.mutex);
        ASSERT_GT(rec.keyFrames.size(), 3u);
        EXPECT_TRUE(rec.keyFrames[0]);
        EXPECT_TRUE(rec.keyFrames[3]);
        EXPECT_EQ(rec.threads, std::set<std::thread::id>{queueThread});
    }

    // completeFrames() on the queue itself, with a picture handed to that
    // queue from another thread: the picture is encoded, the call returns.
    queue->sync([&] {
        const int before = rec.calls();
        std::thread([&] {
            s.encode(castsupport::patternFrame(640, 360, n, 1, std::uint64_t(n + 1)), n * 1000, 1000, false);
        }).join();
        s.completeFrames();
        EXPECT_EQ(rec.calls(), before + 1);
    });

    // Invalidated while pictures are on their way: nothing after it returns.
    for (int i = 0; i < 5; ++i)
        s.encode(castsupport::patternFrame(640, 360, i, 2, std::uint64_t(i + 1)), (n + 1 + i) * 1000, 1000, false);
    s.invalidate();
    const int after = rec.calls();
    queue->sync([] {});
    EXPECT_EQ(rec.calls(), after);
}

namespace {

// 320x240 with the cast's kind of settings (a long key-frame interval, a
// rate and a cap, low delay).
VideoEncoderSettings backendSettings(bool realTime, double fps)
{
    VideoEncoderSettings settings;
    settings.width = 320;
    settings.height = 240;
    settings.realTime = realTime;
    settings.maxKeyFrameInterval = 1440000;
    settings.averageBitRate = 2000000;
    settings.dataRateLimitBytes = 1048576;
    settings.dataRateLimitSeconds = 1.0;
    settings.maxFrameDelayCount = 1;
    settings.expectedFrameRate = fps;
    return settings;
}

} // namespace

// What each sample holds, unit by unit: a forced key frame is an IDR picture
// (a decoder may start there), other pictures are not, and the parameter sets
// travel in the format description only, never inside a picture.
TEST(X264EncoderBackend, ForcedKeyFramesAreIdrPicturesAndParameterSetsStayOutOfThePictures)
{
    for (const bool realTime : {true, false}) {
        X264EncoderBackend encoder;
        const VideoEncoderSettings settings = backendSettings(realTime, 0);
        std::string error;
        ASSERT_TRUE(encoder.open(settings, error)) << error;
        std::vector<EncodedSample> out;
        const std::set<int> forced = {0, 4, 5};
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(encoder.encode(castsupport::patternFrame(320, 240, i, 3, std::uint64_t(i + 1)), i * 50000,
                                       50000, forced.count(i) > 0, out));
        encoder.flush(out);
        ASSERT_EQ(out.size(), 8u);
        for (int i = 0; i < 8; ++i) {
            const EncodedSample &s = out[size_t(i)];
            // The sample's own units, each behind its 4-byte length; the
            // lengths cover the sample exactly.
            std::set<int> types;
            std::size_t at = 0;
            while (at + 4 < s.data.size()) {
                const std::size_t n = std::size_t(s.data[at]) << 24 | std::size_t(s.data[at + 1]) << 16 |
                                      std::size_t(s.data[at + 2]) << 8 | s.data[at + 3];
                types.insert(s.data[at + 4] & 0x1f);
                at += 4 + n;
            }
            EXPECT_EQ(at, s.data.size()) << "picture " << i;
            EXPECT_EQ(s.keyFrame, forced.count(i) > 0) << "picture " << i;
            EXPECT_EQ(types.count(5) > 0, forced.count(i) > 0) << "picture " << i << " realTime " << realTime;
            EXPECT_EQ(types.count(1) > 0, forced.count(i) == 0) << "picture " << i;
            EXPECT_EQ(types.count(7) + types.count(8), 0u) << "picture " << i;
            EXPECT_EQ(s.ptsUs, i * 50000);
            ASSERT_TRUE(s.format);
            ASSERT_EQ(s.format->parameterSets.size(), 2u);
        }
    }
}

namespace {

// The encoder reads the clock before and after each picture: the n-th picture
// seems to take the n-th of the given times (the last one for every picture
// after them).
class PictureTimesClock final : public MonotonicClock {
public:
    explicit PictureTimesClock(std::vector<int> timesUs) : m_timesUs(std::move(timesUs)) {}
    TimePoint now() const override
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_readings++ % 2 == 1)
            m_at += std::chrono::microseconds(m_timesUs[std::min(m_readings / 2 - 1, m_timesUs.size() - 1)]);
        return m_at;
    }

private:
    mutable std::mutex m_mutex;
    mutable TimePoint m_at{};
    mutable std::size_t m_readings = 0;
    std::vector<int> m_timesUs;
};

std::vector<int> unitTypes(const EncodedSample &s)
{
    std::vector<int> types;
    for (std::size_t at = 0; at + 4 < s.data.size();) {
        const std::size_t n = std::size_t(s.data[at]) << 24 | std::size_t(s.data[at + 1]) << 16 |
                              std::size_t(s.data[at + 2]) << 8 | s.data[at + 3];
        types.push_back(s.data[at + 4] & 0x1f);
        at += 4 + n;
    }
    return types;
}

} // namespace

// A real-time encoder starts with one thread. When its pictures take more than
// half a frame time, it goes over to slice threads once: the next picture is a
// key frame (with the parameter sets in its format), the encoder's
// identification is not sent again, and the stream decodes picture for
// picture across the change.
TEST(X264EncoderBackend, GoesOverToSliceThreadsWhenOneThreadIsTooSlow)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2)
        GTEST_SKIP() << "one core: there are no slice threads to go over to";
    struct Case {
        double fps;
        std::vector<int> timesUs; // per picture, from the first key frame on
        bool restarts;
    };
    const Case cases[] = {
        {60, {9000}, true},   // over half of 16.7 ms
        {60, {8000}, false},  // under it
        {20, {26000}, true},  // over half of 50 ms
        {20, {12000}, false}, // a 60 fps machine's time at 20 fps
        // The first picture after the key frame touches the encoder's buffers
        // for the first time, and one more was put off the core: a slower
        // machine's start at 20 fps, which one thread keeps up with.
        {20, {30000, 160000, 12000, 12000, 12000, 70000, 12000}, false},
        // A few quick pictures among slow ones do not hide a slow machine.
        {60, {9000, 9000, 1000, 1000, 1000, 1000, 9000}, true},
    };
    constexpr int kPictures = 24;
    constexpr int kRestartAt = 11; // the first key frame and a window of 10 pictures
    // A colour a picture, so a picture decoded from the wrong reference shows.
    constexpr unsigned kColours[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080, 0xFFFFFF};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, " << testing::PrintToString(c.timesUs) << " us a picture");
        X264EncoderBackend encoder(std::make_shared<PictureTimesClock>(c.timesUs));
        const VideoEncoderSettings settings = backendSettings(true, c.fps);
        std::string error;
        ASSERT_TRUE(encoder.open(settings, error)) << error;
        std::vector<EncodedSample> out;
        for (int i = 0; i < kPictures; ++i)
            ASSERT_TRUE(encoder.encode(castsupport::solidFrame(320, 240, kColours[i % 8], 1, std::uint64_t(i + 1)),
                                       i * 16667, 16667, i == 0, out));
        ASSERT_EQ(out.size(), std::size_t(kPictures));
        for (int i = 0; i < kPictures; ++i) {
            const std::vector<int> types = unitTypes(out[size_t(i)]);
            const bool after = c.restarts && i >= kRestartAt;
            const int slices =
                int(std::count(types.begin(), types.end(), 1) + std::count(types.begin(), types.end(), 5));
            EXPECT_EQ(out[size_t(i)].keyFrame, i == 0 || (c.restarts && i == kRestartAt)) << "picture " << i;
            EXPECT_EQ(std::count(types.begin(), types.end(), 6), i == 0 ? 1 : 0) << "picture " << i;
            EXPECT_EQ(slices > 1, after) << "picture " << i << ": " << slices << " slices";
        }
        EXPECT_EQ(out[kRestartAt].format != out[0].format, c.restarts);

        QTemporaryDir dir;
        int w = 0, h = 0;
        QString decodeError;
        const auto pictures = castsupport::decodeH264File(writeStream(dir, out, "restart.h264"), w, h, decodeError);
        ASSERT_EQ(int(pictures.size()), kPictures) << decodeError.toStdString();
        for (int i = 0; i < kPictures; ++i) {
            const unsigned rgb = kColours[i % 8];
            const auto seen = averageRgb(pictures[size_t(i)], w, 0, 0, w, h);
            EXPECT_NEAR(seen.r, int(rgb >> 16), 12) << "picture " << i;
            EXPECT_NEAR(seen.g, int((rgb >> 8) & 0xff), 12) << "picture " << i;
            EXPECT_NEAR(seen.b, int(rgb & 0xff), 12) << "picture " << i;
        }
    }
}

namespace {

// A 64x64 picture of four 32x32 quadrants (top-left, top-right, bottom-left,
// bottom-right; 0xRRGGBB), claiming `dirty` changed since the one before.
CapturedFrame quadrantFrame(const std::array<unsigned, 4> &rgb, std::uint64_t sequence, PixelRect dirty)
{
    CapturedFrame f = castsupport::solidFrame(64, 64, 0, 1, sequence);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const unsigned c = rgb[size_t((y / 32) * 2 + x / 32)];
            std::uint8_t *p = f.buffer->data + size_t(y) * size_t(f.buffer->stride) + size_t(x) * 4;
            p[0] = std::uint8_t(c);
            p[1] = std::uint8_t(c >> 8);
            p[2] = std::uint8_t(c >> 16);
        }
    f.dirty = dirty;
    return f;
}

// The frame as a taken-in picture's encode sees it: no pixels.
CapturedFrame withoutPixels(CapturedFrame f)
{
    f.buffer.reset();
    return f;
}

void expectQuadrants(const QByteArray &picture, int width, const std::array<unsigned, 4> &rgb, const char *what)
{
    for (int q = 0; q < 4; ++q) {
        const auto seen = averageRgb(picture, width, (q % 2) * 32 + 6, (q / 2) * 32 + 6, 20, 20);
        EXPECT_NEAR(seen.r, int(rgb[size_t(q)] >> 16), 16) << what << " quadrant " << q;
        EXPECT_NEAR(seen.g, int((rgb[size_t(q)] >> 8) & 0xff), 16) << what << " quadrant " << q;
        EXPECT_NEAR(seen.b, int(rgb[size_t(q)] & 0xff), 16) << what << " quadrant " << q;
    }
}

constexpr unsigned kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kYellow = 0xFFFF00;

} // namespace

// Pictures converted ahead of their encode (on the capture thread) go into
// two sets of planes. A set is brought up to date with every change since
// the picture it held, not only the last one; a newer picture takes the place
// of the oldest waiting one, whose encode then fails; the others come out
// with their own pixels.
TEST(X264EncoderBackend, PicturesTakenInAheadAreBroughtUpToDateAndTheOldestWaitingOneGivesWay)
{
    X264EncoderBackend encoder;
    VideoEncoderSettings settings = backendSettings(true, 60);
    settings.width = settings.height = 64;
    std::string error;
    ASSERT_TRUE(encoder.open(settings, error)) << error;
    const std::array<unsigned, 4> p1{kRed, kRed, kRed, kRed}, p2{kBlue, kRed, kRed, kRed},
        p3{kBlue, kRed, kRed, kGreen}, p4{kBlue, kYellow, kRed, kGreen};
    CapturedFrame f1 = quadrantFrame(p1, 1, {0, 0, 64, 64});
    CapturedFrame f2 = quadrantFrame(p2, 2, {0, 0, 32, 32});
    CapturedFrame f3 = quadrantFrame(p3, 3, {32, 32, 32, 32});
    CapturedFrame f4 = quadrantFrame(p4, 4, {32, 0, 32, 32});
    std::vector<EncodedSample> out;
    ASSERT_TRUE(encoder.takeIn(f1));
    EXPECT_FALSE(f1.buffer) << "the capture buffer goes back once taken in";
    ASSERT_TRUE(encoder.encode(f1, 0, 16667, true, out));
    ASSERT_TRUE(encoder.takeIn(f2)); // into the set that holds picture 1: its changed quarter
    ASSERT_TRUE(encoder.takeIn(f3)); // the other set, all of it
    ASSERT_TRUE(encoder.takeIn(f4)); // over picture 2: the changes of 3 and 4
    EXPECT_FALSE(encoder.encode(f2, 16667, 16667, false, out)) << "picture 2 gave way to picture 4";
    ASSERT_TRUE(encoder.encode(f3, 33333, 16667, false, out));
    ASSERT_TRUE(encoder.encode(f4, 50000, 16667, false, out));
    // A picture without pixels that was never taken in cannot be encoded.
    EXPECT_FALSE(encoder.encode(withoutPixels(quadrantFrame(p4, 9, {})), 66667, 16667, false, out));
    ASSERT_EQ(out.size(), 3u);

    QTemporaryDir dir;
    int w = 0, h = 0;
    QString decodeError;
    const auto pictures = castsupport::decodeH264File(writeStream(dir, out, "ahead.h264"), w, h, decodeError);
    ASSERT_EQ(pictures.size(), 3u) << decodeError.toStdString();
    expectQuadrants(pictures[0], w, p1, "picture 1");
    expectQuadrants(pictures[1], w, p3, "picture 3");
    expectQuadrants(pictures[2], w, p4, "picture 4");
}

// A capture thread takes pictures in while this thread encodes the newest:
// every picture encoded is whole and its own colour (a set written while x264
// reads it would show another colour or a mix; the thread checker sees the
// overlap itself).
TEST(X264EncoderBackend, APictureBeingEncodedIsNeverWrittenByTheNextTakeIn)
{
    X264EncoderBackend encoder;
    VideoEncoderSettings settings = backendSettings(true, 60);
    settings.width = 160;
    settings.height = 128;
    std::string error;
    ASSERT_TRUE(encoder.open(settings, error)) << error;
    constexpr int kPictures = 80;
    const auto colour = [](int i) {
        return unsigned(((i * 53) & 0xff) << 16 | ((i * 101) & 0xff) << 8 | (i * 29 & 0xff));
    };
    std::mutex mutex;
    std::optional<CapturedFrame> latest;
    bool done = false;
    std::thread capture([&] {
        for (int i = 1; i <= kPictures; ++i) {
            CapturedFrame f = castsupport::solidFrame(160, 128, colour(i), 1, std::uint64_t(i));
            f.dirty = {0, 0, 160, 128};
            if (!encoder.takeIn(f))
                continue;
            std::lock_guard lock(mutex);
            latest = f;
        }
        std::lock_guard lock(mutex);
        done = true;
    });
    std::vector<EncodedSample> out;
    std::vector<unsigned> expected;
    for (;;) {
        std::optional<CapturedFrame> next;
        bool finished = false;
        {
            std::lock_guard lock(mutex);
            next.swap(latest);
            finished = done;
        }
        if (!next) {
            if (finished)
                break;
            std::this_thread::yield(); // the capture thread is real: its pace is not driven
            continue;
        }
        const int i = int(next->sequence);
        if (encoder.encode(*next, std::int64_t(i) * 16667, 16667, expected.empty(), out))
            expected.push_back(colour(i));
    }
    capture.join();
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(out.size(), expected.size());

    QTemporaryDir dir;
    int w = 0, h = 0;
    QString decodeError;
    const auto pictures = castsupport::decodeH264File(writeStream(dir, out, "overlap.h264"), w, h, decodeError);
    ASSERT_EQ(pictures.size(), expected.size()) << decodeError.toStdString();
    for (size_t k = 0; k < pictures.size(); ++k)
        for (const auto &[x, y] : {std::pair{4, 4}, std::pair{120, 4}, std::pair{4, 100}, std::pair{120, 100}}) {
            const auto seen = averageRgb(pictures[k], w, x, y, 32, 24);
            EXPECT_NEAR(seen.r, int(expected[k] >> 16), 16) << "picture " << k << " at " << x << "," << y;
            EXPECT_NEAR(seen.g, int((expected[k] >> 8) & 0xff), 16) << "picture " << k << " at " << x << "," << y;
            EXPECT_NEAR(seen.b, int(expected[k] & 0xff), 16) << "picture " << k << " at " << x << "," << y;
        }
}

// A key frame forced on a picture that gave way to a newer one before its
// turn comes out on the next picture encoded.
TEST(VideoCompressionSession, AKeyFrameForcedOnAPictureThatGaveWayGoesWithTheNext)
{
    struct Recorder : VideoCompressionSessionDelegate {
        std::vector<bool> keyFrames;
        int drops = 0;
        void compressionSessionDidEncode(const EncodedSample &s) override { keyFrames.push_back(s.keyFrame); }
        void compressionSessionDidDropFrame() override { ++drops; }
    } rec;
    auto queue = DispatchQueue::makeWorker("com.vemora.test.encoding");
    VideoCompressionSession s(64, 64, &rec, queue);
    ASSERT_TRUE(s.setEncodesOnDelegateQueue(true));
    ASSERT_TRUE(s.setRealTime(true));
    ASSERT_TRUE(s.prepareToEncodeFrames());
    const std::array<unsigned, 4> red{kRed, kRed, kRed, kRed}, blue{kBlue, kBlue, kBlue, kBlue};
    CapturedFrame f1 = quadrantFrame(red, 1, {0, 0, 64, 64});
    queue->sync([&] { s.encode(f1, 0, 16667, true); }); // the stream's first key frame
    CapturedFrame f2 = quadrantFrame(blue, 2, {0, 0, 64, 64});
    CapturedFrame f3 = quadrantFrame(red, 3, {0, 0, 64, 64});
    CapturedFrame f4 = quadrantFrame(blue, 4, {0, 0, 64, 64});
    ASSERT_TRUE(s.takeIn(f2));
    ASSERT_TRUE(s.takeIn(f3));
    ASSERT_TRUE(s.takeIn(f4)); // over picture 2
    queue->sync([&] {
        s.encode(f2, 16667, 16667, true); // gave way: dropped, its key frame carried
        s.encode(f3, 33333, 16667, false);
        s.encode(f4, 50000, 16667, false);
    });
    EXPECT_EQ(rec.drops, 1);
    EXPECT_EQ(rec.keyFrames, (std::vector<bool>{true, true, false}));
}
