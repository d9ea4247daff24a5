/*
 * Serves all connections from one thread driven by a poll loop, which calls back to accept
 * sockets, to collect descriptors and deadlines, to read or send, and to sweep out what has timed
 * out. Received bytes run through the slot's request parser; a completed request goes to the
 * handler, whose reply is queued in the slot and sent as far as the socket takes it. After a
 * start, the slots and the peer quota belong to the server thread, while start, stop and the state
 * queries work from other threads through a mutex and atomics.
 */
#include "Httpd.h"

#include "NetUtils.h"
#include "Records.h"
#include "Platform/Posix/PollServer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <vector>

namespace mirrorrx {

namespace {

using Clock = std::chrono::steady_clock;

// Upper limit of one wait; watch() shortens it when a connection's deadline is nearer.
constexpr int kPollTimeoutMs = 1005;
constexpr int kReadSize = 4096;
constexpr int kListenBacklog = 5;
// After running out of descriptors or memory, accepting pauses this long instead of spinning.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

struct RequestFree {
    void operator()(http_request *r) const { http_request_destroy(r); }
};
struct ResponseFree {
    void operator()(http_response *r) const { http_response_destroy(r); }
};

// State of one connection, kept in a vector of fixed size and reused. A default-made slot is a
// free one, which is why removal ends by assigning Slot{}.
struct Slot {
    bool connected = false;
    int fd = -1;
    void *user = nullptr;
    std::unique_ptr<http_request, RequestFree> request;
    std::string out; // reply bytes not yet sent
    // Length of the part of `out` already sent: with a reply of 10000 bytes and 4000 sent, the
    // next send starts at offset 4000 and sending() stays true until this reaches 10000.
    size_t out_sent = 0;
    bool close_after_send = false;
    // Start of the send time-out: set when a reply is queued on an idle slot and again by each
    // send that moves bytes. It has no meaning while nothing is waiting to be sent.
    Clock::time_point last_progress;
    uint32_t peer = 0; // conn_peer_key of the remote address
    ConnClock clock;
    size_t held = 0; // bytes taken into the request not yet complete

    bool sending() const { return out_sent < out.size(); }
};

} // namespace

// Handler of the poll loop and owner of everything the server holds. The overrides run on the
// server thread and take no lock; only the end of run() takes the mutex there.
struct httpd : Posix::PollServerHandler {
    logger *log = nullptr;
    httpd_callbacks_t callbacks{};
    int max_connections = 0;
    int open_connections = 0; // server thread only
    std::string bind_ipv4;
    std::chrono::milliseconds send_timeout{5000};
    ConnTimeouts timeouts{};
    // Replaced in httpd_init by a quota made from the real connection limits.
    PeerQuota quota{1, 1};
    ByteBudget budget;

    std::mutex mutex; // guards running, joined and the closing of the listening socket
    // A start sets this and a stop request clears it, while `joined` turns true only after the
    // thread has been joined. Both are false while a stop is under way.
    bool running = false;
    bool joined = true;

    std::thread thread;
    Posix::PollServer loop{loop_options()};
    // The listening socket, or -1 when there is none. It is taken out with exchange(-1) before
    // closing, so the stored number never names a closed descriptor.
    std::atomic<int> server_fd{-1};
    std::atomic<uint16_t> port{0};
    // Cleared by the thread itself as it ends, so httpd_is_listening turns false even before a
    // stop has joined the thread.
    std::atomic<bool> serving{false};

    std::vector<Slot> slots;

    // Static because it runs in the initializer of `loop`, while the record is still being built.
    static Posix::PollServer::Options loop_options()
    {
        Posix::PollServer::Options options;
        options.pollTimeout = std::chrono::milliseconds(kPollTimeoutMs);
        options.acceptBackoff = kAcceptBackoff;
        options.acceptFlags = SOCK_NONBLOCK;
        return options;
    }

    // Ends a connection and frees its slot. The slot must be connected, since the quota and the
    // open count are given back unconditionally; callers must afterwards treat it as empty or as
    // no longer theirs.
    void remove_connection(Slot &slot)
    {
        logger_log(log, LOGGER_DEBUG, "Rx httpd_remove_connection");
        quota.release(slot.peer);
        // Takes this connection's unfinished bytes out of the shared sum. It has to come before
        // the slot is reset, which forgets how many there were.
        budget.update(slot.held, 0);
        budget.settle();
        slot.request.reset();
        if (callbacks.conn_destroy)
            callbacks.conn_destroy(slot.user);
        shutdown(slot.fd, SHUT_WR);
        // Bytes left unread would turn the close into a reset that can destroy the last reply
        // before the peer reads it.
        char discard[4096];
        // At most 16 reads of 4096 bytes, 64 KiB in all, so a peer that keeps sending cannot keep
        // the thread here.
        for (int i = 0; i < 16 && netutils_recv(slot.fd, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {}
        netutils_close(slot.fd);
        // With `connected` false and the descriptor at -1, ready() skips events still to come for
        // this slot in the same pass.
        slot = Slot{};
        --open_connections;
    }

    // Sends what the socket takes now. False when the connection was removed.
    bool flush(Slot &slot)
    {
        while (slot.sending()) {
            const ssize_t n =
                netutils_send(slot.fd, slot.out.data() + slot.out_sent, slot.out.size() - slot.out_sent, MSG_DONTWAIT);
            if (n > 0) {
                slot.out_sent += static_cast<size_t>(n);
                slot.last_progress = Clock::now();
                slot.clock.touch(slot.last_progress);
                continue;
            }
            // The socket buffer is full. The rest stays in `out`, and watch() asks for POLLOUT
            // until a later call gets it through.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            logger_log(log, LOGGER_ERR, "Rx Error in sending data");
            remove_connection(slot);
            return false;
        }
        slot.out.clear();
        slot.out_sent = 0;
        // Reached only when every queued byte has been handed to the socket, so closing does not
        // cut the reply short.
        if (slot.close_after_send) {
            remove_connection(slot);
            return false;
        }
        return true;
    }

    void queue_reply(Slot &slot, const char *data, int length)
    {
        if (!data || length <= 0)
            return;
        // Only a reply queued on an idle slot restarts the send time-out. One added behind waiting
        // bytes keeps the order of the requests and leaves the time-out running, so a peer cannot
        // extend it by sending more requests.
        if (!slot.sending()) {
            slot.out.clear();
            slot.out_sent = 0;
            slot.last_progress = Clock::now();
        }
        slot.out.append(data, static_cast<size_t>(length));
    }

    void log_parse_error(const http_request *request)
    {
        // Where the last "rtsp://" sits in the URL read so far (its first 1023 characters).
        std::string url(http_request_get_url(request) ? http_request_get_url(request) : "");
        if (url.size() > 1023)
            url.resize(1023);
        std::transform(url.begin(), url.end(), url.begin(), [](unsigned char c) { return std::tolower(c); });
        const size_t pos = url.rfind("rtsp://");
        logger_log(log, LOGGER_ERR, "Rx Error in parsing: %s %d", http_request_get_error_name(request),
                   pos == std::string::npos ? -1 : static_cast<int>(pos));
    }

    // Parses the bytes read and answers every request they complete, one after the other.
    void handle_bytes(Slot &slot, const char *data, int length)
    {
        // One read may hold several requests. With 300 bytes of which the first request takes 120,
        // `rest` is 180: the data moves on by 120 and the next round parses the remaining 180 with
        // a new parser.
        while (length > 0) {
            if (!slot.request) {
                slot.request.reset(http_request_init());
                if (!slot.request) {
                    remove_connection(slot);
                    return;
                }
            }
            const int rest = http_request_add_data(slot.request.get(), data, length);
            // Checked before `rest` is used, because a parse error also returns 0, just like bytes
            // that were all taken.
            if (http_request_has_error(slot.request.get())) {
                log_parse_error(slot.request.get());
                remove_connection(slot);
                return;
            }
            const bool complete = http_request_is_complete(slot.request.get());
            // An incomplete request has taken the whole input, so 4096 bytes held and 1000 new
            // ones make 5096. A complete one counts as 0, as its record is freed below.
            const size_t held = complete ? 0 : slot.held + static_cast<size_t>(length - rest);
            budget.update(slot.held, held);
            budget.settle();
            slot.held = held;
            if (complete) {
                http_response *raw = nullptr;
                callbacks.conn_request(slot.user, slot.request.get(), &raw);
                // The handler hands over the response through `raw`; from here it is freed on
                // every path, also when queuing the reply throws.
                std::unique_ptr<http_response, ResponseFree> response(raw);
                slot.request.reset();
                if (response) {
                    int replylen = 0;
                    const char *reply = http_response_get_data(response.get(), &replylen);
                    queue_reply(slot, reply, replylen);
                    if (http_response_get_disconnect(response.get())) {
                        logger_log(log, LOGGER_WARNING, "Rx Disconnecting on software request");
                        // Must be set before the flush, which then removes the connection as soon
                        // as the last byte is out. If the socket is full, the slot stays until a
                        // later flush finishes the job.
                        slot.close_after_send = true;
                        flush(slot); // the bytes behind this request are dropped
                        return;
                    }
                    // False means the slot has been removed, so the remaining bytes have no
                    // connection left to answer on.
                    if (!flush(slot))
                        return;
                } else {
                    logger_log(log, LOGGER_DEBUG, "Rx Didn't get response");
                }
            } else {
                logger_log(log, LOGGER_DEBUG, "Rx Request not complete, waiting for more data...");
            }
            data += length - rest;
            length = rest;
        }
    }

    // Takes one buffer at most per call; poll reports the socket again if more is waiting, so one
    // busy peer does not hold up the others.
    void read_slot(Slot &slot)
    {
        char buffer[kReadSize];
        const ssize_t n = netutils_recv(slot.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // 0 is the peer's orderly close, a negative value a real socket error; both end the
        // connection.
        if (n <= 0) {
            logger_log(log, LOGGER_DEBUG, "Rx (read %d) Connection closed for err %d", static_cast<int>(n),
                       n < 0 ? errno : 0);
            remove_connection(slot);
            return;
        }
        handle_bytes(slot, buffer, static_cast<int>(n));
        // handle_bytes may have removed the connection, and the clock of an empty slot must not be
        // started.
        if (slot.connected)
            slot.clock.received(Clock::now(), http_request_in_head(slot.request.get()));
        // May close any connection, this one included, so `slot` must not be used after it.
        keep_to_budget();
    }

    // While the unfinished requests of all connections hold more than the budget, the connection
    // holding the most is closed: one that fills its request slowly cannot starve the others.
    void keep_to_budget()
    {
        // With a budget of 6 MiB and connections holding 3, 2 and 1.5 MiB, the sum of 6.5 closes
        // the first and leaves 3.5, which ends the loop.
        while (budget.over()) {
            const size_t i = conn_heaviest(slots, [](const Slot &s) { return s.connected ? s.held : 0; });
            if (i >= slots.size())
                return;
            logger_log(log, LOGGER_WARNING,
                       "Rx closing socket %d: %zu bytes of an unfinished request (%zu held in all)", slots[i].fd,
                       slots[i].held, budget.used());
            remove_connection(slots[i]);
        }
    }

    // Also when full while some host holds two or more: a newcomer from another host may take the
    // place of that host's longest silent connection.
    bool wantsAccept() override { return open_connections < max_connections || quota.heaviest().second >= 2; }

    // A fatal error is logged as an error; other kinds are warnings, since accepting goes on
    // afterwards.
    void acceptFailed(int error, Posix::AcceptError kind) override
    {
        if (kind == Posix::AcceptError::fatal) {
            logger_log(log, LOGGER_ERR, "Rx error happened %s  %d", "httpd_accept_connection", 234);
            logger_log(log, LOGGER_ERR, "Rx Accept socket error");
        } else {
            logger_log(log, LOGGER_WARNING, "Rx accept failed for now: %s", std::strerror(error));
        }
    }

    // Turns an accepted socket into a connected slot or refuses it. The guard keeps the descriptor
    // until release() hands it to the slot, so the early returns need no close of their own.
    void accepted(Posix::FdGuard connection, const sockaddr_storage &remote, socklen_t) override
    {
        sockaddr_storage local{};
        socklen_t locallen = sizeof local;
        if (getsockname(connection.get(), reinterpret_cast<sockaddr *>(&local), &locallen) < 0) {
            logger_log(log, LOGGER_ERR, "Rx error happened %s  %d", "httpd_accept_connection", 243);
            return;
        }
        logger_log(log, LOGGER_DEBUG, "Rx Accepted %s client on socket %d", "IPv4", connection.get());

        int local_len = 0, remote_len = 0;
        const uint8_t *local_addr = netutils_get_address(reinterpret_cast<const sockaddr *>(&local), &local_len);
        const uint8_t *remote_addr = netutils_get_address(reinterpret_cast<const sockaddr *>(&remote), &remote_len);
        const uint32_t peer = conn_peer_key(remote_addr, remote_len);
        if (open_connections >= max_connections) {
            const size_t victim = conn_room_for(
                quota, peer, slots, [](const Slot &s) { return s.connected; }, [](const Slot &s) { return s.peer; },
                [](const Slot &s) -> const ConnClock & { return s.clock; });
            // An index past the end means that no open connection may give way to this peer, so
            // the newcomer is turned away.
            if (victim >= slots.size()) {
                logger_log(log, LOGGER_DEBUG, "Max connections reached");
                shutdown(connection.get(), SHUT_RDWR);
                return;
            }
            logger_log(log, LOGGER_INFO, "Rx closing socket %d for a connection of another host: all are in use",
                       slots[victim].fd);
            remove_connection(slots[victim]);
        }
        // From here the peer's count includes this connection. Each later refusal has to release
        // it again; once the slot is filled, remove_connection does so.
        if (!quota.acquire(peer)) {
            logger_log(log, LOGGER_DEBUG, "Rx refusing socket %d: %d connections of that peer are open",
                       connection.get(), quota.held_by(peer));
            shutdown(connection.get(), SHUT_RDWR);
            return;
        }

        const auto free_slot = std::find_if(slots.begin(), slots.end(), [](const Slot &s) { return !s.connected; });
        if (free_slot == slots.end()) {
            logger_log(log, LOGGER_INFO, "Max connections reached");
            quota.release(peer);
            shutdown(connection.get(), SHUT_RDWR);
            return;
        }
        // Called before the slot is touched: if the handler refuses with null, the slot is still
        // free and conn_destroy is not called for it.
        void *user = callbacks.conn_init(callbacks.opaque, local_addr, local_len, remote_addr, remote_len);
        if (!user) {
            logger_log(log, LOGGER_ERR, "Rx connection could not be set up");
            quota.release(peer);
            return;
        }
        free_slot->connected = true;
        free_slot->fd = connection.release();
        free_slot->user = user;
        free_slot->peer = peer;
        free_slot->clock.start(Clock::now());
        ++open_connections;
    }

    // Lists the connected sockets for the next wait and shortens the wait to the nearest deadline.
    // The slot index goes along as the token by which ready() finds the slot again.
    void watch(std::vector<Posix::PollWatch> &watches, std::chrono::milliseconds &timeout) override
    {
        const auto now = Clock::now();
        for (size_t i = 0; i < slots.size(); ++i) {
            const Slot &slot = slots[i];
            if (!slot.connected)
                continue;
            // While a reply waits to be sent, nothing more is read from that peer.
            watches.push_back({slot.fd, static_cast<short>(slot.sending() ? POLLOUT : POLLIN), i});
            const auto deadline = slot.sending() ? slot.last_progress + send_timeout : slot.clock.deadline(timeouts);
            // Rounded up, so that 0.4 ms left waits 1 ms rather than polling repeatedly with 0
            // until the deadline. One that has already passed is raised to 0 and the wait ends at
            // once: with a send time-out of 5000 ms and the last progress 4600 ms ago, the wait is
            // at most 400 ms.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            timeout = std::min(timeout, std::max(left, std::chrono::milliseconds(0)));
        }
    }

    // The reported events are not looked at: whether the slot is sending decides what to do, and
    // an error or hang-up shows in the result of the send or receive.
    void ready(const Posix::PollWatch &watch, short) override
    {
        Slot &slot = slots[watch.token];
        // A slot removed earlier in this pass is skipped.
        if (!slot.connected || slot.fd != watch.fd)
            return;
        // Running out of memory, for instance while a reply is appended, costs this one
        // connection; an exception leaving the thread function would end the process.
        try {
            if (slot.sending())
                flush(slot);
            else
                read_slot(slot);
        } catch (const std::exception &) {
            logger_log(log, LOGGER_ERR, "Rx connection dropped: out of resources");
            if (slot.connected)
                remove_connection(slot);
        }
    }

    // Whether the connection's audio session had traffic within the idle time-out; its clock then
    // counts from that traffic.
    bool active_elsewhere(Slot &slot, Clock::time_point now)
    {
        // Traffic elsewhere excuses silence between requests, not a request head that has been
        // started and not completed.
        if (!callbacks.conn_activity || http_request_in_head(slot.request.get()))
            return false;
        const int64_t ns = callbacks.conn_activity(slot.user);
        if (ns <= 0)
            return false;
        // Reads the count as time since the steady clock's epoch, which makes it comparable with
        // `now`.
        const Clock::time_point at{std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns))};
        if (now - at >= timeouts.idle)
            return false;
        // Without this, watch() would go on finding a deadline in the past and the loop would turn
        // without waiting.
        slot.clock.touch(at);
        return true;
    }

    // A peer that stopped reading cannot hold its reply, and the server, forever.
    void afterPass() override
    {
        const auto after = Clock::now();
        for (Slot &slot : slots) {
            if (!slot.connected)
                continue;
            // A slot is judged by one clock at a time: by send progress while a reply waits,
            // otherwise by its header or idle time-out. Removal resets the slot in place, so it
            // does not disturb the loop over the vector.
            if (slot.sending() && after - slot.last_progress >= send_timeout) {
                logger_log(log, LOGGER_WARNING, "Rx Error in sending data: peer stopped reading on socket %d", slot.fd);
                remove_connection(slot);
            } else if (!slot.sending() && slot.clock.expired(after, timeouts) && !active_elsewhere(slot, after)) {
                logger_log(log, LOGGER_INFO, "Rx closing socket %d: %s", slot.fd,
                           http_request_in_head(slot.request.get()) ? "request head not complete in time"
                                                                    : "idle for too long");
                remove_connection(slot);
            }
        }
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "rx.rtsp");
        // Blocks until a stop is requested or polling fails; the clean-up below runs in both
        // cases.
        if (loop.run(server_fd.load(), *this) == Posix::PollServer::Exit::pollFailed)
            logger_log(log, LOGGER_ERR, "Rx Error in select");

        // Done here and not in httpd_stop, so that conn_destroy runs on the server thread like the
        // other callbacks.
        for (Slot &slot : slots) {
            if (slot.connected) {
                logger_log(log, LOGGER_INFO, "Removing connection for socket %d", slot.fd);
                remove_connection(slot);
            }
        }
        {
            // httpd_is_listening queries the descriptor under the same mutex, so it cannot be
            // closed, and its number reused, in the middle of that query.
            std::lock_guard lock(mutex);
            serving.store(false);
            netutils_close(server_fd.exchange(-1));
        }
        logger_log(log, LOGGER_ERR, "Rx HTTP thread Exiting ,Mirror can't running!");
    }
};

httpd *httpd_init(logger *log, const httpd_callbacks_t *callbacks, int max_connections, const httpd_options *options)
{
    if (!log || !callbacks || !callbacks->conn_init || !callbacks->conn_request || max_connections < 1)
        return nullptr;
    // Frees the half-built server on each early return; release() at the end passes it to the
    // caller.
    std::unique_ptr<httpd, decltype(&delete_record<httpd>)> server(new_record<httpd>(), delete_record<httpd>);
    if (!server || !server->loop.valid())
        return nullptr;
    try {
        server->log = log;
        server->callbacks = *callbacks;
        server->max_connections = max_connections;
        // The vector is not resized after this, so references to slots stay valid while
        // connections come and go.
        server->slots.resize(static_cast<size_t>(max_connections));
        if (options) {
            server->bind_ipv4 = options->bind_ipv4 ? options->bind_ipv4 : "";
            server->send_timeout = std::chrono::milliseconds(std::max(1, options->send_timeout_ms));
        }
        const httpd_options defaults;
        const httpd_options &o = options ? *options : defaults;
        server->timeouts = o.timeouts;
        // The share of one peer is kept between 1 and the total: with 4 connections in all, the
        // default of 8 becomes 4, and 0 becomes 1.
        server->quota = PeerQuota(max_connections, std::clamp(o.per_peer_connections, 1, max_connections));
        server->budget.set_total(o.pending_budget);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return server.release();
}

void httpd_destroy(httpd *server)
{
    if (!server)
        return;
    // The thread works on this record, so it has to be joined before the memory is freed.
    httpd_stop(server);
    delete_record(server);
}

int httpd_start(httpd *server, uint16_t *port)
{
    if (!server || !port)
        return -1;
    std::lock_guard lock(server->mutex);
    if (server->running)
        return 0;
    if (!server->joined)
        return 0; // the thread ended on its own and waits to be joined by a stop

    const int fd = netutils_init_socket(port, false, false, server->bind_ipv4.c_str());
    if (fd < 0) {
        logger_log(server->log, LOGGER_ERR, "Rx Error initialising socket %d", errno);
        return -1;
    }
    // The listening socket must not block: a client may be gone between poll and accept, and a
    // blocking accept would then halt every connection.
    if (listen(fd, kListenBacklog) < 0 || !netutils_set_nonblocking(fd)) {
        logger_log(server->log, LOGGER_ERR, "Rx Error listening to IPv4 socket");
        netutils_close(fd);
        return -2;
    }
    logger_log(server->log, LOGGER_INFO, "Rx Initialized server socket success");
    // The state is stored before the thread exists, since run() loads the descriptor as soon as it
    // begins.
    server->server_fd.store(fd);
    server->port.store(*port);
    server->running = true;
    server->joined = false;
    // Withdraws the request left by an earlier stop, so that the same loop can be used again.
    server->loop.clearStop();
    server->serving.store(true);
    try {
        server->thread = std::thread([server] { server->run(); });
    } catch (const std::system_error &) {
        // Puts everything back to the stopped state, so that a later start can try again.
        server->running = false;
        server->joined = true;
        server->serving.store(false);
        netutils_close(server->server_fd.exchange(-1));
        return -3;
    }
    return 1;
}

// Must not be called from a callback: these run on the server thread, which cannot join itself. A
// server that was not started or has already been stopped is left as it is.
void httpd_stop(httpd *server)
{
    if (!server)
        return;
    {
        std::lock_guard lock(server->mutex);
        if (server->joined)
            return;
        server->running = false;
        server->loop.requestStop();
    }
    // Joined without the mutex, because the thread takes it to close the listening socket before
    // it ends; holding it here would leave both waiting for each other.
    if (server->thread.joinable())
        server->thread.join();
    std::lock_guard lock(server->mutex);
    server->joined = true;
}

bool httpd_is_running(httpd *server)
{
    if (!server)
        return false;
    std::lock_guard lock(server->mutex);
    // The second half keeps this true while a stop has been requested but the thread is not joined
    // yet.
    return server->running || !server->joined;
}

bool httpd_is_listening(httpd *server)
{
    if (!server)
        return false;
    std::lock_guard lock(server->mutex);
    if (!server->serving.load())
        return false;
    const int fd = server->server_fd.load();
    int accepting = 0;
    socklen_t len = sizeof accepting;
    // Asks the kernel whether the descriptor really is a listening socket, instead of relying on
    // the stored flag alone.
    return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) == 0 && accepting != 0;
}

// The port of the last successful listen, kept after a stop; 0 before the first one.
uint16_t httpd_get_port(httpd *server) { return server ? server->port.load() : 0; }

// Takes no mutex: it reads the figures the server thread settles after each change to the sum.
// Without a server both results are 0.
size_t httpd_pending_bytes(httpd *server, size_t *peak)
{
    if (peak)
        *peak = server ? server->budget.peak() : 0;
    return server ? server->budget.settled() : 0;
}

} // namespace mirrorrx
