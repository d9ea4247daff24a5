/*
 * Runs one audio session: a thread waits on three sockets, puts accepted packets into the jitter
 * buffer and passes what comes out in order to the application. Callers on other threads never
 * touch the buffer while it runs; they leave a pending value under the mutex and signal `wake`,
 * and process_events applies it on the session thread. A session is made with rx_rtp_init, given
 * its allowed peer, then started; rx_rtp_stop joins the thread, after which it may be started
 * again.
 */
#include "RxRtp.h"

#include "NetUtils.h"
#include "Records.h"
#include "RxBuffer.h"
#include "Platform/Posix/EventFd.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <pthread.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <vector>

namespace mirrorrx {

namespace {

constexpr int kControlResendType = 0x56;

struct BufferFree {
    void operator()(rx_buffer *b) const { rx_buffer_destroy(b); }
};

} // namespace

// Fields fall into three groups: those under the mutex, those set before the thread starts and
// then read without a lock (callbacks, sockets, allowed address, remote ports), and those the
// session thread alone uses while it runs, such as `audio_handle` and `warned_foreign`.
struct rx_rtp {
    logger *log = nullptr;
    rx_callbacks_s callbacks{};
    int buffer_type = RX_BUFFER_AAC_ELD;
    std::unique_ptr<rx_buffer, BufferFree> buffer;

    std::mutex mutex; // guards running, joined and the pending values
    // Idle is running false and joined true; active is the reverse. Both are false while
    // rx_rtp_stop waits for the thread and cleans up, and rx_rtp_start refuses to run in that
    // state.
    bool running = false;
    bool joined = true;
    // Each pending slot keeps the latest value only: two volume changes before the thread wakes
    // result in one callback, with the second. For the two vectors, empty means nothing is
    // pending.
    std::optional<float> volume;
    std::optional<uint32_t> flush;
    std::vector<uint8_t> metadata;
    std::vector<uint8_t> coverart;
    struct Progress {
        uint32_t start, current, end;
    };
    std::optional<Progress> progress;

    // Wakes the session thread for a stop or a pending value; it sleeps in poll() otherwise.
    Posix::EventFd wake;
    std::thread thread;
    int csock = -1, tsock = -1, dsock = -1;
    uint16_t cport = 0, tport = 0, dport = 0;
    uint16_t remote_cport = 0, remote_tport = 0;

    bool have_allowed = false;
    std::array<uint8_t, 4> allowed{};
    bool warned_foreign = false;

    char peer[32] = {0}; // dotted sender of the last data packet; session thread only
    // Stored by the session thread and read by others; relaxed order is enough because no other
    // data depends on it.
    std::atomic<int64_t> last_packet{0};
    void *audio_handle = nullptr;

    // Called only when no session thread exists, that is before one has started or after it was
    // joined.
    void close_sockets()
    {
        netutils_close(csock);
        netutils_close(tsock);
        netutils_close(dsock);
        csock = tsock = dsock = -1;
    }
};

namespace {

// Takes the pending values under the mutex and applies them outside it. False when stopping.
bool process_events(rx_rtp *rtp)
{
    std::optional<float> volume;
    std::optional<uint32_t> flush;
    std::vector<uint8_t> metadata, coverart;
    std::optional<rx_rtp::Progress> progress;
    {
        std::lock_guard lock(rtp->mutex);
        // A stop wins over pending values: they stay where they are and are not applied in this
        // round.
        if (!rtp->running)
            return false;
        // The locals are empty, so a swap both takes the value and clears the slot, without
        // copying. The callbacks then run unlocked and cannot hold up a setter.
        volume.swap(rtp->volume);
        flush.swap(rtp->flush);
        metadata.swap(rtp->metadata);
        coverart.swap(rtp->coverart);
        progress.swap(rtp->progress);
    }
    const rx_callbacks_s &cb = rtp->callbacks;
    if (volume && cb.audio_set_volume)
        cb.audio_set_volume(cb.extra_cls, rtp->audio_handle, *volume);
    // The buffer is emptied before the application is told. Doing it on this thread keeps it from
    // overlapping the queue and dequeue calls.
    if (flush) {
        rx_buffer_flush(rtp->buffer.get(), *flush);
        if (cb.audio_flush)
            cb.audio_flush(cb.extra_cls, rtp->audio_handle);
    }
    if (!metadata.empty() && cb.audio_set_metadata)
        cb.audio_set_metadata(cb.extra_cls, rtp->audio_handle, metadata.data(), static_cast<int>(metadata.size()));
    if (!coverart.empty() && cb.audio_set_coverart)
        cb.audio_set_coverart(cb.extra_cls, rtp->audio_handle, coverart.data(), static_cast<int>(coverart.size()));
    if (progress && cb.audio_set_progress)
        cb.audio_set_progress(cb.extra_cls, rtp->audio_handle, progress->start, progress->current, progress->end);
    return true;
}

// True when the datagram's sender is the session's RTSP peer.
bool sender_allowed(rx_rtp *rtp, const sockaddr_storage &from)
{
    // Only the IPv4 address is compared, not the port. Without an allowed address every sender is
    // refused.
    int length = 0;
    const uint8_t *address = netutils_get_address(reinterpret_cast<const sockaddr *>(&from), &length);
    if (rtp->have_allowed && length == 4 && std::memcmp(address, rtp->allowed.data(), 4) == 0)
        return true;
    // Logged once per session, so a steady stream of foreign packets does not fill the log.
    if (!rtp->warned_foreign) {
        rtp->warned_foreign = true;
        char text[32];
        netutils_ipv4_text(address, length, text, sizeof text);
        logger_log(rtp->log, LOGGER_WARNING, "Dropping audio packets from %s: not the session's peer", text);
    }
    return false;
}

// One datagram of at most 32768 bytes; a longer one is read whole and reported as too long.
ssize_t receive(int sock, uint8_t *packet, sockaddr_storage &from)
{
    socklen_t fromlen = sizeof from;
    ssize_t n;
    do {
        // MSG_TRUNC makes the call return the real datagram size: one of 40000 bytes stores 32768
        // but returns 40000, and is rejected below. MSG_DONTWAIT keeps the thread from blocking if
        // the datagram is gone by the time it is read.
        n = recvfrom(sock, packet, RX_RTP_MAX_PACKET, MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                     &fromlen);
    } while (n < 0 && errno == EINTR);
    if (n > RX_RTP_MAX_PACKET)
        return -1;
    return n;
}

// The thread body. It pairs audio_init with audio_destroy on every path, even when the packet
// buffer cannot be allocated. `peer` is still empty at audio_init, because no packet has arrived.
void rtp_thread_udp(rx_rtp *rtp)
{
    pthread_setname_np(pthread_self(), "rx.audio");
    const rx_callbacks_s &cb = rtp->callbacks;
    rtp->audio_handle = cb.audio_init(cb.cls, cb.extra_cls, 16, 2, 44100, rtp->peer, rtp->buffer_type);

    std::unique_ptr<uint8_t[]> packet;
    try {
        packet = std::make_unique_for_overwrite<uint8_t[]>(RX_RTP_MAX_PACKET);
    } catch (const std::bad_alloc &) {
        logger_log(rtp->log, LOGGER_ERR, "No memory for the audio packet buffer");
    }

    // Run once before the first wait, so values set before the start are applied ahead of any
    // audio.
    bool keep_going = packet && process_events(rtp);
    while (keep_going) {
        pollfd fds[4] = {
            {rtp->csock, POLLIN, 0}, {rtp->tsock, POLLIN, 0}, {rtp->dsock, POLLIN, 0}, {rtp->wake.fd(), POLLIN, 0}};
        // There is no timeout, so a stop or a new value is noticed only through `wake`. An
        // interrupted wait goes on to process_events; another error ends the loop.
        const int ready = poll(fds, 4, -1);
        if (ready < 0 && errno != EINTR)
            break;
        // Drained before process_events, not after: a value stored after the drain signals again
        // and causes another round, whereas a later drain could swallow its signal.
        if (ready > 0 && (fds[3].revents & POLLIN))
            rtp->wake.drain();
        if (ready > 0) {
            sockaddr_storage from{};
            // An error state is read too, because the read clears it; left pending, it would make
            // poll return at once in every round.
            if (fds[0].revents & (POLLIN | POLLERR)) {
                const ssize_t n = receive(rtp->csock, packet.get(), from);
                if (n >= RX_RTP_MIN_PACKET && sender_allowed(rtp, from))
                    rx_rtp_take_datagram(rtp, rx_rtp_socket::control, packet.get(), static_cast<int>(n));
            }
            if (fds[1].revents & (POLLIN | POLLERR)) {
                // The datagram is thrown away, but it must be read or the socket would stay ready
                // and the loop would spin.
                receive(rtp->tsock, packet.get(), from);
                logger_log(rtp->log, LOGGER_DEBUG, "Would have timing packet in queue");
            }
            if (fds[2].revents & (POLLIN | POLLERR)) {
                const ssize_t n = receive(rtp->dsock, packet.get(), from);
                if (n >= RX_RTP_MIN_PACKET && sender_allowed(rtp, from)) {
                    int length = 0;
                    const uint8_t *address = netutils_get_address(reinterpret_cast<const sockaddr *>(&from), &length);
                    // Updated before the packet is handled, since audio_process is given this
                    // text. Only data packets set it and the time below; control packets do not.
                    netutils_ipv4_text(address, length, rtp->peer, sizeof rtp->peer);
                    rtp->last_packet.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count(),
                                           std::memory_order_relaxed);
                    rx_rtp_take_datagram(rtp, rx_rtp_socket::data, packet.get(), static_cast<int>(n));
                }
            }
        }
        // At most one datagram per socket is handled between two checks, so a stop gets through
        // even under constant traffic.
        keep_going = process_events(rtp);
    }

    logger_log(rtp->log, LOGGER_INFO, "Exiting UDP RX thread");
    cb.audio_destroy(cb.cls, cb.extra_cls, rtp->audio_handle, rtp->peer, rtp->buffer_type);
}

} // namespace

// Queues one packet and, for the data socket, plays out whatever is ready. It takes no lock on the
// buffer, so it must not overlap process_events or another call for the same session.
void rx_rtp_take_datagram(rx_rtp *rtp, rx_rtp_socket socket, const uint8_t *packet, int length)
{
    if (!rtp || !packet || length < RX_RTP_MIN_PACKET || length > RX_RTP_MAX_PACKET)
        return;
    if (socket == rx_rtp_socket::control) {
        // The top bit is a flag and not part of the type: a byte of 0xd6 gives 0x56, the resend
        // type.
        const int type = packet[1] & ~0x80;
        logger_log(rtp->log, LOGGER_DEBUG, "Got control packet of type 0x%02x", type);
        // A resent packet follows a header of 4 bytes.
        if (type == kControlResendType)
            rx_buffer_queue(rtp->buffer.get(), packet + 4, length - 4, true);
        // A resent packet is only queued; it is played when the next data packet runs the loop
        // below.
        return;
    }
    rx_buffer_queue(rtp->buffer.get(), packet, length, true);
    // The remote control port is 0, so missing packets are never asked for again.
    const bool no_resend = rtp->remote_cport == 0;
    const rx_callbacks_s &cb = rtp->callbacks;
    // One packet can release several entries. If 6 is due and 7 arrives, the first pass gives 2048
    // zero bytes for 6 and the second gives 7; a late 6 is then dropped as old. `audio` is valid
    // only until the next dequeue, so the callback must use or copy it at once.
    for (;;) {
        int audiolen = 0;
        const uint8_t *audio = rx_buffer_dequeue(rtp->buffer.get(), &audiolen, no_resend);
        if (!audio)
            break;
        cb.audio_process(cb.cls, cb.extra_cls, rtp->audio_handle, rtp->peer, audio, audiolen, rtp->buffer_type);
    }
}

rx_rtp *rx_rtp_init(logger *log, const rx_callbacks_s *callbacks, int buffer_type)
{
    // These three callbacks are called without a null check later, so a table lacking one is
    // refused here. The others are optional.
    if (!log || !callbacks || !callbacks->audio_init || !callbacks->audio_process || !callbacks->audio_destroy)
        return nullptr;
    std::unique_ptr<rx_rtp, decltype(&delete_record<rx_rtp>)> rtp(new_record<rx_rtp>(), delete_record<rx_rtp>);
    if (!rtp)
        return nullptr;
    rtp->log = log;
    // The table is copied, so later changes to the caller's table have no effect on this session.
    rtp->callbacks = *callbacks;
    rtp->buffer_type = buffer_type;
    rtp->buffer.reset(rx_buffer_init(buffer_type));
    if (!rtp->buffer || !rtp->wake.valid())
        return nullptr;
    return rtp.release();
}

void rx_rtp_set_allowed_peer(rx_rtp *rtp, const uint8_t *address, int length)
{
    if (!rtp)
        return;
    // Anything but a 4-byte address clears the permission, and sender_allowed then refuses every
    // packet.
    rtp->have_allowed = address && length == 4;
    if (rtp->have_allowed)
        std::memcpy(rtp->allowed.data(), address, 4);
}

// Opens the sockets and starts the thread. The ports are zeroed first, so they read 0 after any
// failure. Returns -1 when the session is already active or still stopping.
int rx_rtp_start(rx_rtp *rtp, bool use_udp, uint16_t remote_cport, uint16_t remote_tport, uint16_t *cport,
                 uint16_t *tport, uint16_t *dport, const char *bind_ipv4)
{
    if (cport)
        *cport = 0;
    if (tport)
        *tport = 0;
    if (dport)
        *dport = 0;
    if (!rtp || !cport || !tport || !dport)
        return -1;
    std::lock_guard lock(rtp->mutex);
    if (rtp->running || !rtp->joined)
        return -1;

    rtp->remote_cport = remote_cport;
    rtp->remote_tport = remote_tport;
    uint16_t c = 0, t = 0, d = 0;
    rtp->csock = netutils_init_socket(&c, false, use_udp, bind_ipv4);
    // Each socket is opened only if the one before it was, so a valid `dsock` proves that all
    // three are open.
    rtp->tsock = rtp->csock >= 0 ? netutils_init_socket(&t, false, use_udp, bind_ipv4) : -1;
    rtp->dsock = rtp->tsock >= 0 ? netutils_init_socket(&d, false, use_udp, bind_ipv4) : -1;
    if (rtp->dsock < 0) {
        rtp->close_sockets();
        logger_log(rtp->log, LOGGER_INFO, "Initializing sockets failed");
        return -1;
    }
    rtp->cport = c;
    rtp->tport = t;
    rtp->dport = d;
    rtp->peer[0] = '\0';
    // The mutex is held until return, so the new thread's first process_events waits for it and
    // then finds `running` true.
    rtp->running = true;
    rtp->joined = false;
    try {
        rtp->thread = std::thread(rtp_thread_udp, rtp);
    } catch (const std::system_error &) {
        // Back to the idle state, so that a later start is possible.
        rtp->running = false;
        rtp->joined = true;
        rtp->close_sockets();
        logger_log(rtp->log, LOGGER_ERR, "Starting the audio thread failed");
        return -1;
    }
    *cport = c;
    *tport = t;
    *dport = d;
    return 0;
}

// Must not be called from an audio callback: those run on the session thread, which cannot join
// itself. A second call made while the first is still joining returns without waiting.
void rx_rtp_stop(rx_rtp *rtp)
{
    if (!rtp)
        return;
    {
        std::lock_guard lock(rtp->mutex);
        if (!rtp->running || rtp->joined)
            return;
        rtp->running = false;
    }
    // `running` is cleared before the signal, or the thread could wake, see no change and sleep
    // again. The mutex is free by now because process_events needs it to see the stop.
    rtp->wake.signal();
    if (rtp->thread.joinable())
        rtp->thread.join();
    // Closed only after the join, so the thread cannot poll a descriptor that has been closed or
    // reused. The flush keeps old packets out of a restarted session.
    rtp->close_sockets();
    rx_buffer_flush(rtp->buffer.get(), RX_FLUSH_EMPTY);
    std::lock_guard lock(rtp->mutex);
    // Set last: until then rx_rtp_start is refused, so new sockets cannot mix with this cleanup.
    rtp->joined = true;
}

void rx_rtp_destroy(rx_rtp *rtp)
{
    if (!rtp)
        return;
    // The thread must be joined before the record goes, since destroying a joinable std::thread
    // ends the process.
    rx_rtp_stop(rtp);
    delete_record(rtp);
}

// Keeps the value between -144 and 0: 5 becomes 0 and -200 becomes -144. NaN is turned away first,
// because it would pass both comparisons. A value set before the start waits for the thread.
void rx_rtp_set_volume(rx_rtp *rtp, float volume)
{
    if (!rtp || std::isnan(volume))
        return;
    if (volume > 0.0f)
        volume = 0.0f;
    else if (volume < -144.0f)
        volume = -144.0f;
    {
        std::lock_guard lock(rtp->mutex);
        rtp->volume = volume;
    }
    rtp->wake.signal();
}

void rx_rtp_set_metadata(rx_rtp *rtp, const void *data, int datalen)
{
    if (!rtp || !data || datalen <= 0)
        return;
    try {
        // The copy is made before locking, so the mutex is held only for a swap. The replaced
        // value ends up in `copy` and is freed after the unlock. If memory runs out, the earlier
        // pending value stays.
        std::vector<uint8_t> copy(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + datalen);
        std::lock_guard lock(rtp->mutex);
        rtp->metadata.swap(copy);
    } catch (const std::bad_alloc &) {
        return;
    }
    rtp->wake.signal();
}

// Handed over like the metadata. Empty input is ignored, so it cannot be used to remove a picture.
void rx_rtp_set_coverart(rx_rtp *rtp, const void *data, int datalen)
{
    if (!rtp || !data || datalen <= 0)
        return;
    try {
        std::vector<uint8_t> copy(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + datalen);
        std::lock_guard lock(rtp->mutex);
        rtp->coverart.swap(copy);
    } catch (const std::bad_alloc &) {
        return;
    }
    rtp->wake.signal();
}

void rx_rtp_set_progress(rx_rtp *rtp, uint32_t start, uint32_t current, uint32_t end)
{
    if (!rtp)
        return;
    {
        std::lock_guard lock(rtp->mutex);
        // The three numbers are replaced together, so the thread never mixes two updates.
        rtp->progress = rx_rtp::Progress{start, current, end};
    }
    rtp->wake.signal();
}

// Returns before the flush has happened; packets handled until the thread takes the number still
// go through the old window.
void rx_rtp_flush(rx_rtp *rtp, uint32_t next_seq)
{
    if (!rtp)
        return;
    {
        std::lock_guard lock(rtp->mutex);
        rtp->flush = next_seq;
    }
    rtp->wake.signal();
}

// Turns false as soon as a stop begins, while the thread may still be finishing.
bool rx_rtp_is_running(rx_rtp *rtp)
{
    if (!rtp)
        return false;
    std::lock_guard lock(rtp->mutex);
    return rtp->running;
}

// Gives 0 for a null session or before the first accepted data packet; a restart does not reset
// it.
int64_t rx_rtp_last_packet(rx_rtp *rtp) { return rtp ? rtp->last_packet.load(std::memory_order_relaxed) : 0; }

} // namespace mirrorrx
