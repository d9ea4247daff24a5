/*
 * Keeps one worker thread connected to the receiver, sends it the application's commands and
 * passes its answers on to the state callback. Callers only store parameters and queue a code;
 * ThreadFunc takes the codes out one at a time, and exchange and readReply turn each into one
 * request and one reply. Every reply goes through ByomParseResult, whose m_allowed and m_available
 * decide what the loop does next: ask for permission, send commands, wait, or give up. The queue
 * is shared under m_queueLock and the running flags and parameters are atomics, while the socket
 * and protocol state belong to the worker alone.
 */
#include "BYOM/Control/NewControl/ByomThread.h"
#include "Platform/ThreadName.h"

#include "BYOM/Control/VELog.h"

#include <algorithm>

#include <sys/syscall.h>
#include <unistd.h>

using byom::IoResult;

namespace {
long threadId() { return static_cast<long>(syscall(SYS_gettid)); }
} // namespace

// Options{} leaves the clock empty, so this form runs on the steady clock.
ByomThread::ByomThread(std::string ip, ByomStateCallback callback, void *context)
    : ByomThread(std::move(ip), callback, context, Options{})
{
}

ByomThread::ByomThread(std::string ip, ByomStateCallback callback, void *context, Options options)
    : m_ip(std::move(ip)), m_callback(callback), m_context(context), m_options(std::move(options))
{
    BYOM_TRACE(kByomTag60, "***** byomControlType == 1 init *****");
}

ByomThread::~ByomThread()
{
    BYOM_TRACE(kByomTag60, "***** byomControlType == 1 release *****");
    // The worker uses the members, so it has to be joined before they go away. Destroy the object
    // from a thread other than the worker: stop skips the join there, and destroying a joinable
    // std::thread ends the program.
    stop();
}

// Heartbeats and the reconnect backoff are timed by this clock, so a supplied one controls them.
// The reply deadline in readReply uses the steady clock instead.
std::int64_t ByomThread::now() const { return m_options.clock ? m_options.clock() : byom::steadyMilliseconds(); }

void ByomThread::start()
{
    BYOM_TRACE(kByomTag70, "ByomThread start.%p", static_cast<void *>(this));
    // A worker that ended by itself is still joinable, so start does nothing until stop has joined
    // it.
    if (m_worker.joinable())
        return;
    // Set before the thread exists, because ThreadFunc tests it first; set inside the thread, it
    // could overwrite a stop that came in between.
    m_running = true;
    m_worker = std::thread([this] {
        Platform::nameCurrentThread("com.vemora.VemoraPub.byomEngine");
        ThreadFunc();
    });
}

void ByomThread::stop()
{
    BYOM_TRACE(kByomTag70, "ByomThread stop begin.%p,", static_cast<void *>(this));
    // The flag goes down before the signal, so a worker that wakes up already finds it false.
    m_running = false;
    m_wake.signal();
    // The callback runs on the worker and may call stop; a thread cannot join itself, so the join
    // is left out in that case.
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
    BYOM_TRACE(kByomTag70, "ByomThread stop over.%p", static_cast<void *>(this));
}

// ---- Commands ---------------------------------------------------------------

void ByomThread::enqueue(std::int32_t code)
{
    std::lock_guard lock(m_queueLock);
    // The queue holds at most one entry per code, and a repeated command moves to the back. With
    // CameraStart, CameraStop queued, another CameraStart gives CameraStop, CameraStart, so the
    // last wish is carried out last.
    std::erase_if(m_commandQueue, [code](const Entry &e) { return e.code == code; });
    m_commandQueue.push_back({code, m_nextEntryId++});
}

void ByomThread::startCamera(std::int32_t width, std::int32_t height, std::int32_t fps)
{
    // The queue entry carries only the code. The worker reads these values when it sends, so they
    // must be stored before the enqueue.
    m_width = width;
    m_height = height;
    m_fps = fps;
    enqueue(byom::kCameraStart);
}

void ByomThread::stopCamera() { enqueue(byom::kCameraStop); }
void ByomThread::quitByom() { enqueue(byom::kQuit); }

void ByomThread::startMicphone(std::int32_t sampleRate, std::int32_t channels)
{
    m_sampleRate = sampleRate;
    m_channels = channels;
    enqueue(byom::kMicStart);
}

void ByomThread::stopMicphone() { enqueue(byom::kMicStop); }

// Decides whether asking for permission is worthwhile: a waiting stop or quit alone does not cause
// a request.
bool ByomThread::queueHoldsStart()
{
    std::lock_guard lock(m_queueLock);
    return std::any_of(m_commandQueue.begin(), m_commandQueue.end(),
                       [](const Entry &e) { return e.code == byom::kCameraStart || e.code == byom::kMicStart; });
}

std::size_t ByomThread::queueSize()
{
    std::lock_guard lock(m_queueLock);
    return m_commandQueue.size();
}

// Puts the starts of streams marked as running back in the queue, since a new connection or a
// returning camera needs them again. It can run repeatedly without piling up entries, because the
// old entry of the same code is erased first.
void ByomThread::requeueRunningStreams()
{
    std::lock_guard lock(m_queueLock);
    for (auto [flag, code] :
         {std::pair{m_cameraRunning.load(), byom::kCameraStart}, std::pair{m_micRunning.load(), byom::kMicStart}}) {
        if (!flag)
            continue;
        std::erase_if(m_commandQueue, [code = code](const Entry &e) { return e.code == code; });
        m_commandQueue.push_back({code, m_nextEntryId++});
    }
}

// ---- Exchanges ----------------------------------------------------------------

ByomThread::Reply ByomThread::readReply(std::string *reply)
{
    // One deadline covers the whole reply. With 3000 ms, a reply that trickles in piece by piece
    // does not get a fresh 3000 ms for each piece.
    const std::int64_t deadline = byom::steadyMilliseconds() + m_options.timeoutMs;
    char chunk[byom::kReplyLimit];
    for (;;) {
        std::size_t length = 0;
        switch (byom::frameReply(m_pending, &length)) {
        case byom::ReplyFrame::Complete:
            *reply = m_pending.substr(0, length);
            // Only the framed reply is cut off. Bytes behind it stay in m_pending, and the next
            // call frames them before it reads from the socket.
            m_pending.erase(0, length);
            return Reply::Answered;
        case byom::ReplyFrame::Oversize:
            BYOM_ERROR(kByomTag70, "reply larger than %zu bytes, connection cut", byom::kReplyLimit);
            m_pending.clear();
            return Reply::Closed;
        case byom::ReplyFrame::Incomplete: break;
        }
        const std::int64_t left = deadline - byom::steadyMilliseconds();
        std::size_t received = 0;
        // The read size keeps m_pending within kReplyLimit: with 48 bytes pending, at most 2000
        // more are taken.
        const IoResult r = left > 0 ? byom::recvSome(m_fd.get(), chunk, byom::kReplyLimit - m_pending.size(),
                                                     static_cast<int>(left), m_wake, &received)
                                    : IoResult::Timeout;
        if (r == IoResult::Ok) {
            m_pending.append(chunk, received);
            continue;
        }
        if (r == IoResult::Timeout) {
            // What arrived by the deadline is the reply, even without its end.
            if (m_pending.empty())
                return Reply::NoReply;
            // The swap leaves the caller's former text in m_pending, hence the clear.
            reply->swap(m_pending);
            m_pending.clear();
            return Reply::Answered;
        }
        // Half a reply must not end up in front of a later one.
        m_pending.clear();
        return r == IoResult::Closed ? Reply::Closed : Reply::Failed;
    }
}

// Sends one request and waits for its reply. A send that does not finish is Failed whatever the
// cause; Closed comes only from reading.
ByomThread::Reply ByomThread::exchange(const std::string &request, std::string *reply)
{
    const IoResult sent = byom::sendAll(m_fd.get(), request.data(), request.size(), m_options.timeoutMs, m_wake);
    if (sent != IoResult::Ok)
        return Reply::Failed;
    return readReply(reply);
}

// Returns 0 only when a reply was read. Unlike a heartbeat, a command without a reply counts as
// failed.
int ByomThread::ByomSetupCommand(std::int32_t code)
{
    if (!m_fd.valid()) {
        BYOM_ERROR(kByomTag70, "Setup command socket error\n");
        return -1;
    }
    const byom::CommandParameters p{m_width.load(), m_height.load(), m_fps.load(), m_sampleRate.load(),
                                    m_channels.load()};
    const std::string body = byom::commandBody(code, p);
    const char *name = byom::commandName(code);
    switch (code) {
    case byom::kCameraStart:
        // The running flags change before the exchange, so a start that fails on a dying
        // connection is still queued again by requeueRunningStreams on the next one.
        m_cameraRunning = true;
        BYOM_ERROR(kByomTag70, "Setup command = %s width = %d height=%d fps = %d\n", name, p.width, p.height, p.fps);
        break;
    case byom::kMicStart:
        m_micRunning = true;
        BYOM_ERROR(kByomTag70, "Setup command = %s sample=%d channel=%d \n", name, p.sampleRate, p.channels);
        break;
    case byom::kCameraStop:
    case byom::kQuit:
        m_cameraRunning = false;
        BYOM_ERROR(kByomTag70, "Setup command = %s \n", name);
        break;
    case byom::kMicStop:
        m_micRunning = false;
        BYOM_ERROR(kByomTag70, "Setup command = %s \n", name);
        break;
    case byom::kGetServerInfo: BYOM_ERROR(kByomTag70, "Setup command = %s", name); break;
    case byom::kRequest: BYOM_ERROR(kByomTag70, "Setup command = %s \n", name); break;
    default: break;
    }
    // The sequence number is shared with the heartbeats and starts at 0 on each connection, so the
    // server info request carries 0 and the next request 1.
    const std::string request = byom::setupRequest(m_ip, m_cseq++, code, body);
    std::string reply;
    const Reply r = exchange(request, &reply);
    if (r == Reply::Closed)
        m_connectionLost = true;
    if (r != Reply::Answered) {
        BYOM_ERROR(kByomTag70, "SetupCommand read data error = (%d),retry.\n", code);
        return -1;
    }
    ByomParseResult(reply);
    return 0;
}

// 0 answered (or no reply in time, which counts as answered), -1 failed,
// -2 the connection is gone.
int ByomThread::ByomHeartBeat()
{
    if (!m_fd.valid()) {
        BYOM_ERROR(kByomTag70, "Setup option socket error\n");
        return -1;
    }
    std::string reply;
    switch (exchange(byom::optionsRequest(m_ip, m_cseq++), &reply)) {
    case Reply::Answered: ByomParseResult(reply); return 0;
    case Reply::NoReply: return 0;
    case Reply::Closed:
        m_connectionLost = true;
        BYOM_ERROR(kByomTag70, "ByomHeartBeat read data error\n");
        return -2;
    case Reply::Failed: break;
    }
    BYOM_ERROR(kByomTag70, "ByomHeartBeat send data error\n");
    return -1;
}

// -1 when the connection is gone, else 0.
int ByomThread::heartBeatTick()
{
    // The unsigned difference makes a clock that stepped back count as due: from 5000 to 4990 it
    // wraps to a huge value, while 5000 to 5400 gives 400 and a pause. After a connect the last
    // time is 0, so a clock reading of at least one interval makes the first heartbeat due at
    // once.
    const auto since = static_cast<std::uint64_t>(now() - m_lastHeartbeatMs);
    if (since < static_cast<std::uint64_t>(m_options.heartbeatMs)) {
        m_wake.sleepFor(m_options.pauseMs);
        return 0;
    }
    const int r = ByomHeartBeat();
    // Taken after the exchange, so the interval runs from its end and a slow answer is not
    // followed at once by another heartbeat.
    m_lastHeartbeatMs = now();
    if (r == 0)
        m_missedHeartbeats = 0;
    else
        ++m_missedHeartbeats;
    return r == -2 ? -1 : 0;
}

// Asks once per connection, since ThreadFunc clears m_requestSent before each connect. A failed
// request leaves it false, and a later pass of the loop tries again.
bool ByomThread::ByomRequestPermission()
{
    if (m_requestSent)
        return true;
    const bool ok = ByomSetupCommand(byom::kRequest) == 0;
    BYOM_TRACE(kByomTag70, ok ? "byom do request success" : "byom do request failed!!!");
    m_requestSent = ok;
    return ok;
}

// Returns 1 when a command was sent and answered, 0 when the queue is empty and -1 on failure. A
// failed command stays queued for the next connection.
int ByomThread::sendQueuedCommand()
{
    Entry front{};
    {
        std::lock_guard lock(m_queueLock);
        if (m_commandQueue.empty())
            return 0;
        front = m_commandQueue.front();
    }
    // The exchange runs without the lock, so a command issued meanwhile does
    // not wait for the network; an entry replaced meanwhile stays queued.
    if (ByomSetupCommand(front.code) != 0)
        return -1;
    std::lock_guard lock(m_queueLock);
    // Removal goes by id, not by position or code. If entry 7 is being sent and the same command
    // is issued again as entry 8, entry 7 is already gone and entry 8 must survive to be sent.
    std::erase_if(m_commandQueue, [&front](const Entry &e) { return e.id == front.id; });
    return 1;
}

// Compares with the state last reported, so the callback hears of changes and not of each reply.
// While a queued command is being answered, its entry is still counted in the queue size given to
// parseReply.
void ByomThread::ByomParseResult(const std::string &reply)
{
    if (reply.empty())
        return;
    std::int32_t allowed = m_allowed;
    std::int32_t available = m_available;
    byom::parseReply(reply, queueSize(), allowed, available);
    m_allowed = allowed;
    m_available = available;
    if (m_allowed != m_state.allowed || m_available != m_state.available) {
        BYOM_TRACE(kByomTag70,
                   "byomStateChanged ------ currentIsServerByomAlled = %d, currentAvaliable = %d,oldServerByomAlled = "
                   "%d,  oldAvaliable = %d",
                   m_allowed, m_available, m_state.allowed, m_state.available);
        m_state.allowed = m_allowed;
        m_state.available = m_available;
        // No lock is held here, so the callback may issue commands.
        if (m_callback)
            m_callback(m_state, m_context);
    }
}

// ---- Worker ---------------------------------------------------------------------

void ByomThread::ThreadFunc()
{
    BYOM_TRACE(kByomTag70, "ByomThread Task this = %p", static_cast<void *>(this));
    while (m_running) {
        BYOM_TRACE(kByomTag70, "byom socket connect begin(seqNum = %d)(isServerByomAlled = %d)", m_cseq, m_allowed);
        // Everything tied to one connection starts afresh. m_allowed and m_available are kept, so
        // a permission already given still lets queued commands out after a reconnect.
        m_requestSent = false;
        m_cseq = 0;
        m_lastHeartbeatMs = 0;
        m_missedHeartbeats = 0;
        m_pending.clear();
        m_connectionLost = false;
        std::string error;
        m_fd = byom::connectTcp(m_ip, m_options.port, m_options.timeoutMs, m_wake, &error);
        if (!m_fd.valid()) {
            BYOM_TRACE(kByomTag70, "byom socket connect failed!!!(%s)", m_ip.c_str());
            // A stop during the connect is not a failure to report.
            if (m_wake.sleepFor(m_options.pauseMs) || !m_running)
                break;
            // A failed connect ends the worker instead of being retried; the backoff below serves
            // connections that were made and then lost. The flag is cleared first, so isRunning is
            // already false inside the callback.
            m_running = false;
            m_state.connected = 0;
            if (m_callback)
                m_callback(m_state, m_context);
            BYOM_TRACE(kByomTag70, "ByomThread Task tid = %ld exit.", threadId());
            return;
        }
        // Not reported by itself; it travels with the next change of permission or presence.
        m_state.connected = 1;
        m_backoff.connected(now());
        requeueRunningStreams();
        // The result is not needed here: if the receiver closes the connection, m_connectionLost
        // keeps the loop below from starting.
        ByomSetupCommand(byom::kGetServerInfo);

        while (m_running && !m_connectionLost) {
            // No decision from the receiver yet. Commands stay queued, and heartbeats go on
            // because their replies can bring the decision.
            if (m_allowed < 0) {
                if (m_available == 1 && queueHoldsStart())
                    ByomRequestPermission();
                if (heartBeatTick() < 0)
                    break;
            } else if (m_allowed == 1 && m_available != 0) {
                const int r = sendQueuedCommand();
                if (r == -1) {
                    BYOM_TRACE(kByomTag70, "byom handle message failed!!!");
                    break;
                }
                // The queue is emptied without pauses or heartbeats in between; three waiting
                // commands make three exchanges in a row.
                if (r == 1)
                    continue;
                if (heartBeatTick() < 0)
                    break;
            } else if (m_allowed == 1 && m_available == 0) {
                BYOM_TRACE(kByomTag70, "byom camera is removed!!!!");
                // Nothing is sent while the camera is absent. The starts wait in the queue until a
                // heartbeat reply says it is back.
                requeueRunningStreams();
                if (heartBeatTick() < 0)
                    break;
            } else if (m_allowed == 0) {
                // A refusal is final for this worker: clearing the flag also ends the outer loop,
                // so there is no reconnect.
                m_running = false;
                BYOM_TRACE(kByomTag70, "byom send request is refused!!!");
                break;
            }
            // Counts failed heartbeats in a row; an answered or merely silent one sets the count
            // back to 0.
            if (m_missedHeartbeats >= 6) {
                BYOM_TRACE(kByomTag70, "byom heartbeat timeout!!!");
                break;
            }
        }
        // Closed before the pause, so the old connection is not held open during a wait of many
        // seconds.
        m_fd.reset();
        if (!m_running)
            break;
        // A receiver that keeps dropping the connection is met with longer
        // and longer pauses, not a storm of connects.
        const std::int64_t wait = std::max<std::int64_t>(m_options.pauseMs, m_backoff.nextDelay(now()));
        // The pause is the longer of the two: a backoff of 0 gives 100 ms, one of 1000 gives 1000
        // ms. Only a wait beyond the normal pause is logged.
        if (wait > m_options.pauseMs)
            BYOM_TRACE(kByomTag70, "byom socket reconnect in %lld ms", static_cast<long long>(wait));
        m_wake.sleepFor(wait, m_options.clock);
    }
    // Reached after a stop or a refusal. Unlike the failed connect above, this way out makes no
    // further callback.
    m_fd.reset();
    BYOM_TRACE(kByomTag70, "ByomThread Task tid = %ld exit.", threadId());
}
