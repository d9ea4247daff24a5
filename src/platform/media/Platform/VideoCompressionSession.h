#pragma once
// An H.264 compression session: set its properties, give it pictures with an
// optional forced key frame, and its delegate receives each encoded sample.
//
// Pictures are encoded on the session's own encoder thread, or, when asked
// before it opens, on the delegate queue itself (a worker queue that does
// nothing long else): a picture given on that queue is encoded there and
// then, one given elsewhere is handed over to it, and samples reach the
// delegate without a further hand-over. encode() otherwise only hands the
// picture over. Encoded samples and dropped-frame notices reach the delegate
// on the delegate queue (the main queue when none is given). In real time
// mode at most one picture waits for the encoder: a newer one replaces it
// (the replaced one is reported as dropped; a key frame forced on it carries
// over to its replacement).
//
// Thread rule: properties, prepareToEncodeFrames() and invalidate() from the
// owner's thread, which should be the delegate queue's (another thread when
// the session encodes on that queue); encode() from any one thread at a time,
// or from the delegate queue too when the session encodes there. After
// invalidate() (and the destructor) the delegate is not called again.

#include "Platform/CapturedFrame.h"
#include "Platform/Dispatch.h"
#include "Platform/EncodedSample.h"
#include "Platform/VideoEncoderBackend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace Platform {

class VideoCompressionSessionDelegate {
public:
    virtual ~VideoCompressionSessionDelegate() = default;
    virtual void compressionSessionDidEncode(const EncodedSample &sample) = 0;
    virtual void compressionSessionDidDropFrame() {}
};

class VideoCompressionSession {
public:
    using PropertyValue = std::variant<bool, std::int64_t, double, std::string, std::vector<double>>;

    // Property keys, as the platform's compression sessions name them.
    static constexpr const char *kRealTime = "RealTime";                         // bool
    static constexpr const char *kAllowFrameReordering = "AllowFrameReordering"; // bool
    static constexpr const char *kMaxKeyFrameInterval = "MaxKeyFrameInterval";   // frames
    static constexpr const char *kAverageBitRate = "AverageBitRate";             // bit/s
    static constexpr const char *kDataRateLimits = "DataRateLimits";             // {bytes, seconds}
    static constexpr const char *kMaxFrameDelayCount = "MaxFrameDelayCount";     // frames
    static constexpr const char *kExpectedFrameRate = "ExpectedFrameRate";       // frames/s
    static constexpr const char *kProfileLevel = "ProfileLevel";                 // text

    // A session for pictures encoded at width x height (even numbers). The
    // backend is the software encoder (from the media codec module, loaded
    // when the session opens) when none is given.
    VideoCompressionSession(int width, int height, VideoCompressionSessionDelegate *delegate,
                            DispatchQueuePtr delegateQueue = nullptr,
                            std::unique_ptr<VideoEncoderBackend> backend = nullptr);
    ~VideoCompressionSession();
    VideoCompressionSession(const VideoCompressionSession &) = delete;
    VideoCompressionSession &operator=(const VideoCompressionSession &) = delete;

    int width() const;
    int height() const;

    // The generic property setter. Properties are taken before the encoder
    // is prepared; false (with the reason) for an unknown key, a value of the
    // wrong kind or out of range, or a session that already encodes.
    bool setProperty(const std::string &key, const PropertyValue &value, std::string *error = nullptr);
    bool setRealTime(bool on) { return setProperty(kRealTime, on); }
    bool setAllowFrameReordering(bool on) { return setProperty(kAllowFrameReordering, on); }
    bool setMaxKeyFrameInterval(std::int64_t frames) { return setProperty(kMaxKeyFrameInterval, frames); }
    bool setAverageBitRate(std::int64_t bitsPerSecond) { return setProperty(kAverageBitRate, bitsPerSecond); }
    bool setDataRateLimits(std::int64_t bytes, double seconds)
    {
        return setProperty(kDataRateLimits, std::vector<double>{double(bytes), seconds});
    }
    bool setExpectedFrameRate(double fps) { return setProperty(kExpectedFrameRate, fps); }
    bool setProfileLevel(const std::string &level) { return setProperty(kProfileLevel, level); }
    // At most `count` pictures may be inside the encoder before the first of
    // them comes out.
    bool setMaxframeDelayCount(std::uint64_t count, std::string *error);

    // Encode on the delegate queue rather than on a thread of the session's
    // own; before the session opens only.
    bool setEncodesOnDelegateQueue(bool on);

    // Opens the encoder with the properties set so far (else the first
    // encode() does). False when the encoder cannot be made: no picture will
    // then be encoded.
    bool prepareToEncodeFrames(std::string *error = nullptr);
    bool isValid() const;

    // Converts the picture for the encoder now, on the calling thread (a
    // capture thread; one at a time), and lets the frame's buffer go: its
    // encode() later needs only the encoder, so the next picture is captured
    // and converted while this one is encoded. False, the frame untouched,
    // when the session cannot (not in real time, or no encoder). A newer
    // picture taken in may take the place of one that still waits; that one
    // is then reported as dropped and a key frame forced on it goes with the
    // next picture.
    bool takeIn(CapturedFrame &frame);
    // A frame handed over to another thread is taken in first (in real time).
    void encode(const CapturedFrame &frame, std::int64_t ptsUs, std::int64_t durationUs, bool forceKeyFrame);
    // Waits until every picture given so far is encoded and its sample handed
    // to the delegate queue (on that queue, when the session encodes there,
    // encodes what waits instead of waiting).
    void completeFrames();
    void invalidate();

    std::uint64_t framesEncoded() const;
    std::uint64_t framesDropped() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace Platform
