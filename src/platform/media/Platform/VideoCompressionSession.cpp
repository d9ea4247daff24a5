/*
 * Queues captured pictures for an H.264 encoder backend and returns samples and drop notices on a
 * delegate queue. encode() puts a job in State::jobs; the worker thread in run(), or runPending()
 * on the delegate queue, takes it with takeJob() and gives it to encodeJob(). One mutex guards the
 * jobs, the phase and the counters, and it is released while the backend encodes and while the
 * delegate is called. Settings are accepted until the backend opens, which happens at most once,
 * and invalidate() ends the session for good.
 */
#include "Platform/VideoCompressionSession.h"

#include "Platform/Log.h"
#include "Platform/MediaCodecs.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Platform {

// Held by shared_ptr so that blocks posted to the delegate queue, and the worker's own lambda, can
// keep the state alive after the session object has gone.
struct VideoCompressionSession::State : std::enable_shared_from_this<State> {
    // Set at creation, read-only afterwards.
    int width = 0;
    int height = 0;
    DispatchQueuePtr delegateQueue;

    std::mutex mutex; // guards everything below
    std::condition_variable wake;
    std::condition_variable idle;
    VideoCompressionSessionDelegate *delegate = nullptr;
    VideoEncoderSettings settings;
    std::unique_ptr<VideoEncoderBackend> backend;
    // Moves from Configuring to Ready or Failed in openLocked(); invalidate() sets Invalid from
    // any phase. Nothing leads back to Configuring, so a failed open is not tried again.
    enum class Phase { Configuring, Ready, Failed, Invalid } phase = Phase::Configuring;
    struct Job {
        CapturedFrame frame;
        std::int64_t ptsUs;
        std::int64_t durationUs;
        bool forceKeyFrame;
    };
    std::deque<Job> jobs;
    // True from takeJob() until encodeJob() has delivered or posted the result. completeFrames()
    // and invalidate() wait on it, since a job in progress is no longer in `jobs`.
    bool busy = false;
    bool stopping = false;
    bool onDelegateQueue = false; // encodes on the delegate queue, not on `worker`
    bool runnerPosted = false;    // a runPending() block waits on the delegate queue
    // A key frame asked for on a picture that could not be encoded (taken
    // over by a newer one before its turn) goes with the next picture.
    bool carriedKeyFrame = false;
    // Counts successful backend calls, not samples: an encoder that holds pictures back may give
    // out nothing for one call and several samples for a later one.
    std::uint64_t encoded = 0;
    // Counts pictures replaced while they waited as well as pictures the backend failed on.
    std::uint64_t dropped = 0;
    std::thread worker;

    bool openLocked(std::string *error);
    void run();
    // Encodes the picture that waits, if any; on the delegate queue.
    void runPending();
    // Takes the next job from `jobs` (mutex held; busy set), with a carried key-frame request.
    Job takeJob();
    // Encodes one picture taken from `jobs` (busy set) and delivers it.
    void encodeJob(Job job);
    void deliver(std::vector<EncodedSample> samples, int drops);
    void deliverHere(const std::vector<EncodedSample> &samples, int drops);
};

VideoCompressionSession::VideoCompressionSession(int width, int height, VideoCompressionSessionDelegate *delegate,
                                                 DispatchQueuePtr delegateQueue,
                                                 std::unique_ptr<VideoEncoderBackend> backend)
    : m_state(std::make_shared<State>())
{
    m_state->width = width;
    m_state->height = height;
    m_state->delegate = delegate;
    m_state->delegateQueue = delegateQueue ? std::move(delegateQueue) : DispatchQueue::main();
    m_state->backend = std::move(backend); // the software encoder is made when the session opens
    // The backend learns the size from the settings, and no property key changes it afterwards.
    m_state->settings.width = width;
    m_state->settings.height = height;
}

// Waits for the worker thread to end, so destruction can take as long as the encode in progress
// and the flush after it.
VideoCompressionSession::~VideoCompressionSession() { invalidate(); }

int VideoCompressionSession::width() const { return m_state->width; }
int VideoCompressionSession::height() const { return m_state->height; }

// Checks the value's type and range before storing anything, so a refused call leaves the settings
// as they were. The whole call holds the mutex, so the session cannot open halfway through it.
bool VideoCompressionSession::setProperty(const std::string &key, const PropertyValue &value, std::string *error)
{
    auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    std::lock_guard lock(m_state->mutex);
    if (m_state->phase != State::Phase::Configuring)
        return fail("the session encodes already; property " + key + " cannot change");
    VideoEncoderSettings &s = m_state->settings;
    // Takes either number type; a double loses its fraction, so 29.9 is stored as 29.
    auto asInt = [&](std::int64_t &out) {
        if (auto *i = std::get_if<std::int64_t>(&value)) {
            out = *i;
            return true;
        }
        if (auto *f = std::get_if<double>(&value)) {
            out = std::int64_t(*f);
            return true;
        }
        return false;
    };
    std::int64_t n = 0;
    if (key == kRealTime || key == kAllowFrameReordering) {
        const bool *b = std::get_if<bool>(&value);
        if (!b)
            return fail(key + " takes a boolean");
        (key == kRealTime ? s.realTime : s.allowFrameReordering) = *b;
        return true;
    }
    if (key == kMaxKeyFrameInterval || key == kAverageBitRate || key == kMaxFrameDelayCount) {
        if (!asInt(n) || n < 0)
            return fail(key + " takes a number of at least 0");
        if (key == kMaxKeyFrameInterval)
            s.maxKeyFrameInterval = n;
        else if (key == kAverageBitRate)
            s.averageBitRate = n;
        else
            s.maxFrameDelayCount = n;
        return true;
    }
    if (key == kExpectedFrameRate) {
        const double *f = std::get_if<double>(&value);
        const std::int64_t *i = std::get_if<std::int64_t>(&value);
        // A value of the wrong type becomes -1, so the single check below refuses it together with
        // negative numbers. The check is written as a negation because a NaN fails every
        // comparison and must be refused too.
        const double fps = f ? *f : i ? double(*i) : -1;
        if (!(fps >= 0))
            return fail(key + " takes a number of at least 0");
        s.expectedFrameRate = fps;
        return true;
    }
    if (key == kDataRateLimits) {
        const auto *v = std::get_if<std::vector<double>>(&value);
        // Zero bytes are accepted but zero seconds are not. The negated comparisons also refuse
        // NaN in either place.
        if (!v || v->size() != 2 || !((*v)[0] >= 0) || !((*v)[1] > 0))
            return fail(key + " takes {bytes, seconds}");
        s.dataRateLimitBytes = std::int64_t((*v)[0]);
        s.dataRateLimitSeconds = (*v)[1];
        return true;
    }
    if (key == kProfileLevel) {
        const auto *t = std::get_if<std::string>(&value);
        if (!t)
            return fail(key + " takes a text");
        s.profileLevel = *t;
        return true;
    }
    return fail("unknown compression property " + key);
}

bool VideoCompressionSession::setMaxframeDelayCount(std::uint64_t count, std::string *error)
{
    // A count above INT64_MAX would turn negative in the conversion and be refused by
    // setProperty(), so it is capped first.
    return setProperty(kMaxFrameDelayCount, std::int64_t(std::min<std::uint64_t>(count, INT64_MAX)), error);
}

// Call with the mutex held. Every path that needs the encoder comes through here: Ready returns at
// once, Failed and Invalid refuse, and only Configuring does the work.
bool VideoCompressionSession::State::openLocked(std::string *error)
{
    if (phase == Phase::Ready)
        return true;
    if (phase != Phase::Configuring) {
        if (error)
            *error = "the session cannot encode";
        return false;
    }
    std::string why;
    if (!backend) {
        // Asked for only when the constructor got no backend. Without a codec table the backend
        // stays null, and the next check turns that into Failed.
        if (const MediaCodecsTable *codecs = MediaCodecs::get(CodecModule::Encoding, &why))
            backend = codecs->makeH264Encoder();
    }
    if (!backend || !backend->open(settings, why)) {
        phase = Phase::Failed;
        LogError("compression session {}x{} cannot start: {}", width, height, why);
        if (error)
            *error = why;
        return false;
    }
    phase = Phase::Ready;
    // The thread starts while the caller still holds the mutex, so run() cannot look at `jobs`
    // before the caller is done. In delegate queue mode no thread exists and runPending() does the
    // work.
    if (!onDelegateQueue)
        worker = std::thread([self = shared_from_this()] { self->run(); });
    return true;
}

// Refused once the session has opened, because openLocked() decides by this flag whether to start
// the worker. A later switch would leave jobs with nobody to take them.
bool VideoCompressionSession::setEncodesOnDelegateQueue(bool on)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->phase != State::Phase::Configuring)
        return false;
    m_state->onDelegateQueue = on;
    return true;
}

bool VideoCompressionSession::prepareToEncodeFrames(std::string *error)
{
    std::lock_guard lock(m_state->mutex);
    return m_state->openLocked(error);
}

// True before the encoder has opened as well; false only after a failed open or invalidate().
bool VideoCompressionSession::isValid() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->phase == State::Phase::Ready || m_state->phase == State::Phase::Configuring;
}

bool VideoCompressionSession::takeIn(CapturedFrame &frame)
{
    // The pointer is read under the mutex but used after its release, so a slow conversion here
    // does not hold up the encoder thread or the getters.
    VideoEncoderBackend *backend = nullptr;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->settings.realTime || !m_state->openLocked(nullptr))
            return false;
        backend = m_state->backend.get(); // lives as long as the state
    }
    return frame.buffer && backend->takeIn(frame);
}

// Takes the pixels in where that helps, replaces waiting pictures in real time mode, queues the
// job, then starts whichever runner serves this session. On the delegate queue in that mode it
// returns only after the encode.
void VideoCompressionSession::encode(const CapturedFrame &given, std::int64_t ptsUs, std::int64_t durationUs,
                                     bool forceKeyFrame)
{
    // A frame without pixels is one taken in before.
    if (!given && given.sequence == 0)
        return;
    // A copy, because takeIn() lets go of the frame's buffer and the caller's frame is const.
    CapturedFrame frame = given;
    // Handed over to the encoding thread: the picture is converted here
    // first, so that it is encoded while the next is captured and converted.
    if (frame.buffer && !(m_state->onDelegateQueue && m_state->delegateQueue->isCurrent()))
        takeIn(frame);
    int drops = 0;
    bool here = false; // encoded now, on the delegate queue
    bool post = false; // handed over to the delegate queue
    {
        std::lock_guard lock(m_state->mutex);
        // A session that failed or was invalidated ignores the picture: it is neither counted nor
        // reported as dropped.
        if (!m_state->openLocked(nullptr))
            return;
        auto &jobs = m_state->jobs;
        // Outside real time mode nothing is removed, so pictures are encoded in the order given
        // and the queue grows with the backlog.
        if (m_state->settings.realTime) {
            // Newest picture wins; a forced key frame is not lost with it.
            while (!jobs.empty()) {
                // With a forced picture A waiting and an unforced B arriving, A is dropped, B is
                // queued as forced and `drops` is 1.
                forceKeyFrame = forceKeyFrame || jobs.back().forceKeyFrame;
                jobs.pop_back();
                ++drops;
                ++m_state->dropped;
            }
        }
        jobs.push_back({std::move(frame), ptsUs, durationUs, forceKeyFrame});
        if (m_state->onDelegateQueue) {
            here = m_state->delegateQueue->isCurrent();
            // One posted block is enough, as runPending() goes on until the queue is empty.
            // Pictures arriving while it waits just join `jobs`.
            post = !here && !m_state->runnerPosted;
            m_state->runnerPosted = m_state->runnerPosted || post;
        }
    }
    // Runs after the mutex is released, since both calls below lock it again. The delegate hears
    // of the drops before it gets the new picture's samples.
    if (here) {
        m_state->deliverHere({}, drops);
        m_state->runPending();
        return;
    }
    if (post)
        m_state->delegateQueue->async([self = m_state] { self->runPending(); });
    else if (!m_state->onDelegateQueue)
        m_state->wake.notify_one();
    if (drops)
        m_state->deliver({}, drops);
}

void VideoCompressionSession::State::runPending()
{
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex);
            // Cleared under the same lock that looks at `jobs`. A picture pushed later therefore
            // either is seen by this loop or posts a new block; at worst that block finds nothing
            // to do.
            runnerPosted = false;
            if (jobs.empty() || phase != Phase::Ready)
                return;
            job = takeJob();
        }
        encodeJob(std::move(job));
    }
}

// `jobs` must not be empty; both callers check that under the same lock. The carried request is
// used up here, so it forces one picture only.
VideoCompressionSession::State::Job VideoCompressionSession::State::takeJob()
{
    Job job = std::move(jobs.front());
    jobs.pop_front();
    job.forceKeyFrame = job.forceKeyFrame || carriedKeyFrame;
    carriedKeyFrame = false;
    busy = true;
    return job;
}

// Runs without the mutex during the encode, so encode() can queue the next picture meanwhile.
// `busy` is cleared only after delivery, which is what lets completeFrames() promise that the
// samples have been handed on.
void VideoCompressionSession::State::encodeJob(Job job)
{
    std::vector<EncodedSample> out;
    const bool force = job.forceKeyFrame;
    // The backend lets the capture buffer go once it has the picture.
    const bool ok = backend->encode(std::move(job.frame), job.ptsUs, job.durationUs, force, out);
    {
        std::lock_guard lock(mutex);
        if (ok)
            ++encoded;
        else
            ++dropped;
        // `force` already includes a request carried in by takeJob(), so a key frame survives
        // several failures in a row until a picture succeeds.
        carriedKeyFrame = carriedKeyFrame || (!ok && force);
    }
    // On the delegate queue the delegate can be called directly; from the worker thread the
    // samples must be posted to that queue.
    if (onDelegateQueue)
        deliverHere(out, ok ? 0 : 1);
    else
        deliver(std::move(out), ok ? 0 : 1);
    {
        // `busy` changes under the mutex so that a waiter cannot check it, miss the change and
        // then sleep through the notification.
        std::lock_guard lock(mutex);
        busy = false;
    }
    idle.notify_all();
}

void VideoCompressionSession::State::run()
{
    // Linux limits thread names to 15 characters; a longer one is refused.
    pthread_setname_np(pthread_self(), "h264encoder");
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            // The condition is checked before sleeping, so a job queued before the thread got here
            // is not missed.
            wake.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (jobs.empty() && stopping)
                break;
            job = takeJob();
        }
        encodeJob(std::move(job));
    }
    std::vector<EncodedSample> rest;
    // On the same thread as the encodes and after the last of them, because the backend expects no
    // encode() after a flush.
    backend->flush(rest);
    deliver(std::move(rest), 0);
}

void VideoCompressionSession::State::deliver(std::vector<EncodedSample> samples, int drops)
{
    if (samples.empty() && drops == 0)
        return;
    // The block owns the samples and a reference to the state, so both last until the delegate
    // queue gets to it.
    delegateQueue->async(
        [self = shared_from_this(), samples = std::move(samples), drops] { self->deliverHere(samples, drops); });
}

// Must run on the delegate queue. The delegate is read again before each call because a callback
// may invalidate the session, and the mutex is free during the callback so that it may call the
// session's methods.
void VideoCompressionSession::State::deliverHere(const std::vector<EncodedSample> &samples, int drops)
{
    const auto current = [this] {
        std::lock_guard lock(mutex);
        return delegate;
    };
    for (int i = 0; i < drops; ++i)
        if (VideoCompressionSessionDelegate *d = current())
            d->compressionSessionDidDropFrame();
    for (const auto &sample : samples) {
        VideoCompressionSessionDelegate *d = current();
        if (!d)
            return;
        d->compressionSessionDidEncode(sample);
    }
}

void VideoCompressionSession::completeFrames()
{
    // On the queue the session encodes on, a picture handed to that queue
    // could not be encoded while this call waited: it is encoded here.
    if (m_state->onDelegateQueue && m_state->delegateQueue->isCurrent()) {
        m_state->runPending();
        return;
    }
    std::unique_lock lock(m_state->mutex);
    // Also ends when the session is not Ready: before opening nothing can be queued, and after
    // invalidate() the jobs are gone.
    m_state->idle.wait(
        lock, [&] { return m_state->phase != State::Phase::Ready || (m_state->jobs.empty() && !m_state->busy); });
}

// Clears the delegate first, then stops the encoding, then waits. A second call, such as the
// destructor's, finds no worker left to join.
void VideoCompressionSession::invalidate()
{
    std::thread worker;
    {
        std::unique_lock lock(m_state->mutex);
        m_state->delegate = nullptr;
        m_state->stopping = true;
        // Pictures thrown away here are not added to `dropped`.
        m_state->jobs.clear();
        m_state->phase = State::Phase::Invalid;
        // Moved out under the mutex but joined after its release, since the worker needs the mutex
        // to finish its picture and see `stopping`.
        worker = std::move(m_state->worker);
        // A picture being encoded on the delegate queue may be delivering to
        // the delegate it read: it is waited for (unless that is the caller).
        if (m_state->onDelegateQueue && !m_state->delegateQueue->isCurrent())
            m_state->idle.wait(lock, [&] { return !m_state->busy; });
    }
    // Wakes the worker so that it sees `stopping`, and then any completeFrames() caller, whose
    // wait ends because the phase is no longer Ready.
    m_state->wake.notify_all();
    m_state->idle.notify_all();
    if (worker.joinable())
        worker.join();
}

std::uint64_t VideoCompressionSession::framesEncoded() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->encoded;
}

std::uint64_t VideoCompressionSession::framesDropped() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->dropped;
}

} // namespace Platform
