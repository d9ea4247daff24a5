/*
 * Holds a connection to the receiver on a worker thread, carries out camera and microphone
 * requests and polls whether the camera is present. The setters only leave a wanted value and a
 * pending flag in atomics; run picks them up, sends the matching text through exchange and notes
 * what is running. When exchange finds the connection gone it empties m_fd, which is the sign for
 * run to reconnect and repeat the running starts. The callback gets the first availability result,
 * later changes of it, and the final failure to connect.
 */
#include "BYOM/Control/OldControl/ByomMonitor.h"
#include "Platform/ThreadName.h"

#include "BYOM/Control/VELog.h"

#include <algorithm>
#include <cstring>

using byom::IoResult;

ByomMonitor::ByomMonitor(std::string host, std::int32_t port, ByomStateCallback callback, void *context)
    : ByomMonitor(std::move(host), port, callback, context, Options{})
{
}

ByomMonitor::ByomMonitor(std::string host, std::int32_t port, ByomStateCallback callback, void *context,
                         Options options)
    : m_host(std::move(host)), m_port(port), m_callback(callback), m_context(context), m_options(std::move(options))
{
    BYOM_TRACE(kByomTag60, "***** byomControlType == 2 init *****");
}

ByomMonitor::~ByomMonitor()
{
    BYOM_TRACE(kByomTag60, "***** byomControlType == 2 release *****");
    // Joins the worker before the members it uses are destroyed. As the join is skipped on the
    // worker itself, the object must be destroyed from another thread.
    stop();
}

std::int64_t ByomMonitor::now() const { return m_options.clock ? m_options.clock() : byom::steadyMilliseconds(); }

void ByomMonitor::start()
{
    // One worker per object. A stop is final, because m_stopRequested is never cleared: a worker
    // started afterwards leaves run at once.
    if (!m_worker.joinable())
        m_worker = std::thread([this] {
            Platform::nameCurrentThread("com.vemora.VemoraPub.byomMonitor");
            run();
        });
}

void ByomMonitor::stop()
{
    // Both flags are set before the signal, so the woken worker sees them whichever one it tests.
    m_stopRequested = true;
    m_running = false;
    m_wake.signal();
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
    // The socket belongs to the worker, so it is touched only after the join, or on the worker's
    // own thread.
    m_fd.reset();
}

// The wanted value is stored before the pending flag, as the worker reads them in the opposite
// order; the other way round it could take the change with the old value. Only the latest request
// counts: a start followed by a stop before the worker looks sends just the stop.
void ByomMonitor::setCameraRequest(bool pending, bool wanted)
{
    m_cameraWanted = wanted;
    m_cameraChangePending = pending;
}

void ByomMonitor::setMicrophoneRequest(bool pending, bool wanted)
{
    m_micWanted = wanted;
    m_micChangePending = pending;
}

void ByomMonitor::report()
{
    if (m_callback)
        m_callback(m_state, m_context);
}

bool ByomMonitor::connectToHost()
{
    std::string error;
    m_fd = byom::connectTcp(m_host, static_cast<std::uint16_t>(m_port), m_options.timeoutMs, m_wake, &error);
    if (!m_fd.valid())
        BYOM_ERROR(kByomTag60, "Connection failed:%s", error.c_str());
    return m_fd.valid();
}

// m_connectFailures is never set back, so the limit holds over all reconnects together. Failures
// at counts 0 to 3 are retried; the fifth, at count 4, is reported and ends the worker.
bool ByomMonitor::connectWithRetries()
{
    while (!m_stopRequested) {
        if (connectToHost())
            return true;
        if (m_stopRequested)
            return false;
        BYOM_ERROR(kByomTag60, "camera monitor socket connect error:%d", m_connectFailures);
        if (m_connectFailures > 3) {
            m_state.connected = 0;
            report();
            return false;
        }
        ++m_connectFailures;
        // True means that the sleep was cut short by a stop.
        if (m_wake.sleepFor(m_options.pauseMs))
            return false;
    }
    return false;
}

// Returns an empty text for any failure, which readAvailability reads as Unknown. A timeout keeps
// the connection, while a close or an error drops it.
std::string ByomMonitor::exchange(const char *command)
{
    const IoResult sent = byom::sendAll(m_fd.get(), command, std::strlen(command), m_options.timeoutMs, m_wake);
    if (sent == IoResult::Error || sent == IoResult::Closed) {
        m_fd.reset();
        return {};
    }
    if (sent != IoResult::Ok)
        return {};
    char buffer[kReplyBytes];
    std::size_t received = 0;
    // One read is taken as the whole answer, since these replies are not framed.
    const IoResult r = byom::recvSome(m_fd.get(), buffer, kReplyBytes, m_options.timeoutMs, m_wake, &received);
    if (r == IoResult::Closed || r == IoResult::Error) {
        // The receiver is gone: the loop connects again.
        m_fd.reset();
        return {};
    }
    if (r != IoResult::Ok)
        return {};
    return replyText(buffer, received);
}

std::string ByomMonitor::replyText(const char *bytes, std::size_t size)
{
    const std::string_view received(bytes, std::min(size, kReplyBytes));
    // Without a zero byte find gives npos, and substr then keeps everything. The buffer is not
    // terminated, so the size has to come along.
    return std::string(received.substr(0, received.find('\0')));
}

ByomMonitor::Availability ByomMonitor::readAvailability(std::string_view reply)
{
    // The order of the tests matters: a reply holding both digits, such as "10", is Present.
    if (reply.find('1') != std::string_view::npos)
        return Availability::Present;
    if (reply.find('0') != std::string_view::npos)
        return Availability::Absent;
    return Availability::Unknown;
}

void ByomMonitor::run()
{
    // When the attempts ran out, connectWithRetries has already reported it, so nothing is
    // reported here.
    if (m_stopRequested || !connectWithRetries()) {
        m_fd.reset();
        BYOM_TRACE(kByomTag60, "camera monitor has been exit.......");
        return;
    }
    m_state.connected = 1;
    m_backoff.connected(now());
    // The regular checks count from here, so the first is due 1500 ms later; the immediate one is
    // the separate first check below.
    std::int64_t t0 = now();
    while (m_running) {
        if (!m_fd.valid()) {
            BYOM_ERROR(kByomTag60, "camera sokcet is disconnect, begin connect....");
            BYOM_TRACE(kByomTag60, "camera monitor reconnect");
            // A receiver that keeps closing the connection is met with longer
            // and longer pauses, not a storm of connects.
            if (const std::int64_t wait = m_backoff.nextDelay(now()); wait > 0) {
                BYOM_TRACE(kByomTag60, "camera monitor reconnect in %lld ms", static_cast<long long>(wait));
                // A stop ends the wait early and leaves the loop without another connect.
                if (m_wake.sleepFor(wait, m_options.clock))
                    break;
            }
            if (!connectWithRetries())
                break;
            m_backoff.connected(now());
            // The running flags outlive the connection, and the new one has not seen these starts.
            // The command is sent by the argument of the trace, so this line is more than logging.
            if (m_cameraRunning)
                BYOM_TRACE(kByomTag60, "restart camera result:%s", exchange(kCameraStart).c_str());
            if (m_micRunning)
                BYOM_TRACE(kByomTag60, "restart microphone result:%s", exchange(kMicrophoneStart).c_str());
            // Back to the top, because the restarts may have found the new connection closed as
            // well.
            continue;
        }
        if (m_firstCheckPending) {
            const std::string reply = exchange(kAvailabilityCheck);
            BYOM_TRACE(kByomTag60, "CameraAvailability first check result: %s", reply.c_str());
            // An empty or unclear answer counts as not present here, whereas the later checks
            // ignore it.
            m_cameraAvailable = readAvailability(reply) == Availability::Present;
            m_state.allowed = 1;
            m_state.available = m_cameraAvailable ? 1 : 0;
            report();
            m_firstCheckPending = false;
        }
        // Taking and clearing the flag in one step keeps a request that arrives during the send:
        // it sets the flag again and is handled on the next pass.
        if (m_cameraChangePending.exchange(false)) {
            if (m_cameraWanted) {
                BYOM_TRACE(kByomTag60, "start camera result:%s", exchange(kCameraStart).c_str());
                // Set whatever the answer was, so a start lost with its connection is sent again
                // after the reconnect.
                m_cameraRunning = true;
            } else {
                BYOM_TRACE(kByomTag60, "stop camera result:%s", exchange(kCameraStop).c_str());
                m_cameraRunning = false;
            }
        }
        if (m_micChangePending.exchange(false)) {
            if (m_micWanted) {
                BYOM_TRACE(kByomTag60, "start microphone result:%s", exchange(kMicrophoneStart).c_str());
                m_micRunning = true;
            } else {
                BYOM_TRACE(kByomTag60, "stop microphone result:%s", exchange(kMicrophoneStop).c_str());
                m_micRunning = false;
            }
        }
        // Between checks the loop moves in steps of 100 ms, which is also how long a new request
        // may wait when the worker is idle. With t0 at 10000 the next check is due at 11500.
        if (now() - t0 < m_options.pollMs) {
            m_wake.sleepFor(m_options.pauseMs);
            continue;
        }
        // A stop during the exchanges above must not lead to one more send and read.
        if (m_stopRequested)
            break;
        const std::string reply = exchange(kAvailabilityCheck);
        BYOM_TRACE(kByomTag60, "CameraAvailability zzzzzz: %s", reply.c_str());
        const Availability said = readAvailability(reply);
        // Only a change is reported: Present twice in a row gives one callback. Unknown leaves the
        // last state alone, so a single timeout does not make the camera vanish.
        if (said == Availability::Present && !m_cameraAvailable) {
            BYOM_TRACE(kByomTag60, "cameraAvailability change to: %s", "true");
            m_cameraAvailable = true;
            m_state.allowed = m_state.available = 1;
            report();
        } else if (said == Availability::Absent && m_cameraAvailable) {
            BYOM_TRACE(kByomTag60, "cameraAvailability change to: %s", "false");
            m_cameraAvailable = false;
            m_state.allowed = m_state.available = -1;
            report();
        } else if (said == Availability::Unknown) {
            BYOM_TRACE(kByomTag60, "Camera availability receive: %s", reply.c_str());
        }
        // Taken after the exchange, so a slow answer does not bring the next check forward.
        t0 = now();
    }
    BYOM_TRACE(kByomTag60, "camera monitor ready to exit");
    // The loop's exits all meet here, so the socket is closed on the worker even when nobody calls
    // stop.
    m_fd.reset();
    BYOM_TRACE(kByomTag60, "camera monitor has been exit.......");
}
