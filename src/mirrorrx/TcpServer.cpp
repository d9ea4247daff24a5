/*
 * Accepts mirror-stream connections on one task thread and feeds what they send to a packet
 * handler per connection. tcpserver_start opens the listening socket and starts task(), whose poll
 * loop calls back into the server: accepted() fills a slot, watch() lists the sockets and the next
 * deadline, ready() reads, and afterPass() closes connections that ran out of time. The slots, the
 * per-host quota and the byte budget must change together, which is why closing goes through
 * remove_connection. The mutex covers only what other threads touch: the thread object and the
 * listening socket.
 */
#include "TcpServer.h"

#include "MirrorHandler.h"
#include "NetUtils.h"
#include "Records.h"
#include "Platform/Posix/PollServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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

constexpr int kPollTimeoutMs = 1005;
constexpr int kListenBacklog = 5;
constexpr size_t kReadSize = 64 * 1024;
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// Lets a slot own its handler: resetting the pointer, or leaving accepted() early, destroys it.
struct HandlerFree {
    void operator()(mirror_handler *h) const { mirror_handler_destroy(h); }
};

// One place in the fixed connection table. Its index serves as the poll token, and a free slot has
// fd -1 and no handler.
struct Slot {
    bool in_use = false;
    int fd = -1;
    char peer[32] = {0};
    std::unique_ptr<mirror_handler, HandlerFree> handler;
    // The key this connection was counted under in the quota; the same key has to be released when
    // it closes.
    uint32_t peer_key = 0;
    ConnClock clock;
    size_t held = 0; // bytes of a packet not yet complete
};

using Clock = ConnClock::Clock;

} // namespace

struct tag_tcpserver : Posix::PollServerHandler {
    uint16_t requested_port = 0;
    std::atomic<uint16_t> port{0};
    std::string bind_ipv4;
    const rx_callbacks_s *callbacks = nullptr;
    void *owner = nullptr;

    std::mutex mutex; // held by start and stop; also guards the closing of the listening socket
    std::thread thread;
    Posix::PollServer loop{loop_options()};
    // Guarded by `mutex`; -1 while there is no listening socket.
    int server_fd = -1;
    std::atomic<bool> serving{false};

    ConnTimeouts timeouts{};
    PeerQuota quota{TCPSERVER_MAX_CONNECTIONS, TCPSERVER_MAX_CONNECTIONS};
    ByteBudget budget;
    int open_connections = 0; // task thread only
    std::array<Slot, TCPSERVER_MAX_CONNECTIONS> slots;
    // One buffer serves all connections, because the task thread reads one socket at a time and
    // passes the bytes on before the next read.
    std::unique_ptr<uint8_t[]> read_buffer;

    static Posix::PollServer::Options loop_options()
    {
        Posix::PollServer::Options options;
        options.pollTimeout = std::chrono::milliseconds(kPollTimeoutMs);
        options.acceptBackoff = kAcceptBackoff;
        return options;
    }

    // Call only for a slot in use, or the quota and open_connections would be lowered for a
    // connection that was not counted. The quota and budget are given back first, while peer_key
    // and held still tell how much this connection had taken.
    void remove_connection(Slot &slot)
    {
        quota.release(slot.peer_key);
        budget.update(slot.held, 0);
        budget.settle();
        slot.held = 0;
        shutdown(slot.fd, SHUT_WR);
        netutils_close(slot.fd);
        slot.in_use = false;
        slot.fd = -1;
        slot.peer[0] = '\0';
        slot.handler.reset();
        --open_connections;
    }

    // Also when full while some host holds two or more: a newcomer from another host may take the
    // place of that host's longest silent connection.
    bool wantsAccept() override { return open_connections < TCPSERVER_MAX_CONNECTIONS || quota.heaviest().second >= 2; }

    void acceptFailed(int error, Posix::AcceptError kind) override
    {
        if (kind == Posix::AcceptError::fatal)
            std::printf("error happened %s  %d\n", "tcpserver_accept_connection", 80);
        else
            std::printf("tcpserver accept failed for now: %s\n", std::strerror(error));
    }

    // The guard owns the socket until release() hands it to a slot, so the early returns need no
    // close of their own.
    void accepted(Posix::FdGuard connection, const sockaddr_storage &remote, socklen_t) override
    {
        sockaddr_storage local{};
        socklen_t locallen = sizeof local;
        if (getsockname(connection.get(), reinterpret_cast<sockaddr *>(&local), &locallen) < 0) {
            std::printf("error happened %s  %d\n", "tcpserver_accept_connection", 93);
            return;
        }
        int remote_len = 0;
        const uint8_t *remote_addr = netutils_get_address(reinterpret_cast<const sockaddr *>(&remote), &remote_len);
        const uint32_t peer = conn_peer_key(remote_addr, remote_len);
        // Makes room before the newcomer is counted. With hosts A and B holding four connections
        // each, one from host C can displace the longest silent connection of the heaviest host.
        // An index past the table means that nobody may be displaced, and the newcomer is turned
        // away.
        if (open_connections >= TCPSERVER_MAX_CONNECTIONS) {
            const size_t victim = conn_room_for(
                quota, peer, slots, [](const Slot &s) { return s.in_use; }, [](const Slot &s) { return s.peer_key; },
                [](const Slot &s) -> const ConnClock & { return s.clock; });
            if (victim >= slots.size()) {
                shutdown(connection.get(), SHUT_RDWR);
                return;
            }
            std::printf("Closing the stream of %s for a connection of another host: all are in use\n",
                        slots[victim].peer);
            remove_connection(slots[victim]);
        }
        // From here on the connection is counted for its host, so a later failure must release it
        // again.
        if (!quota.acquire(peer)) {
            // Not printed: a peer opening connections in a loop would fill standard output.
            shutdown(connection.get(), SHUT_RDWR);
            return;
        }
        std::printf("Accepted %s client on socket %d\n", "IPv4", connection.get());

        const auto slot = std::find_if(slots.begin(), slots.end(), [](const Slot &s) { return !s.in_use; });
        std::unique_ptr<mirror_handler, HandlerFree> handler;
        if (slot != slots.end())
            handler.reset(mirror_handler_create(callbacks, owner));
        if (slot == slots.end() || !handler) {
            std::printf("Max connections reached\n");
            quota.release(peer);
            shutdown(connection.get(), SHUT_RDWR);
        } else {
            netutils_ipv4_text(remote_addr, remote_len, slot->peer, sizeof slot->peer);
            slot->fd = connection.release();
            slot->in_use = true;
            slot->handler = std::move(handler);
            slot->peer_key = peer;
            // The clock runs from the accept, so a peer that connects and sends nothing still
            // reaches a deadline.
            slot->clock.start(Clock::now());
            ++open_connections;
        }
        std::printf("############################## new connection ##############################\n");
    }

    void watch(std::vector<Posix::PollWatch> &watches, std::chrono::milliseconds &timeout) override
    {
        const auto now = Clock::now();
        for (size_t i = 0; i < slots.size(); ++i) {
            if (!slots[i].in_use)
                continue;
            watches.push_back({slots[i].fd, POLLIN, i});
            // Rounded up, because a deadline 0.4 ms away would otherwise give a wait of 0 and the
            // loop would spin until it passed. A deadline already behind becomes 0, since poll
            // takes a negative timeout as waiting without end.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(slots[i].clock.deadline(timeouts) - now);
            timeout = std::min(timeout, std::max(left, std::chrono::milliseconds(0)));
        }
    }

    // A peer that stays silent, or never finishes a packet header, gives its slot back.
    void afterPass() override
    {
        const auto now = Clock::now();
        for (Slot &slot : slots) {
            if (slot.in_use && slot.clock.expired(now, timeouts)) {
                // The reason follows from what is held: 1 byte up to one less than a header means
                // the header stalled, while nothing, or a whole header and more, means the peer
                // went idle.
                std::printf("Closing the stream of %s: %s\n", slot.peer,
                            slot.held > 0 && slot.held < MIRROR_HEADER_LEN ? "packet header not complete in time"
                                                                           : "idle for too long");
                remove_connection(slot);
            }
        }
    }

    // While the unfinished packets of all connections hold more than the budget, the connection
    // holding the most is closed.
    void keep_to_budget()
    {
        // Each round closes one connection and gives its bytes back, so the loop ends. With a
        // budget of 6 MiB and connections holding 3, 2 and 1.5 MiB, the first is closed and 3.5
        // MiB remain.
        while (budget.over()) {
            const size_t i = conn_heaviest(slots, [](const Slot &s) { return s.in_use ? s.held : 0; });
            if (i >= slots.size())
                return;
            std::printf("Closing the stream of %s: %zu bytes of an unfinished packet (%zu held in all)\n",
                        slots[i].peer, slots[i].held, budget.used());
            remove_connection(slots[i]);
        }
    }

    // The slot may have been closed, or given to another connection, since the watch was made;
    // comparing the descriptor as well as in_use drops such an outdated event.
    void ready(const Posix::PollWatch &watch, short) override
    {
        Slot &slot = slots[watch.token];
        if (slot.in_use && slot.fd == watch.fd)
            read_slot(slot);
    }

    void read_slot(Slot &slot)
    {
        const ssize_t n = netutils_recv(slot.fd, read_buffer.get(), kReadSize, 0);
        // 0 is the peer's orderly end and a negative value an error; both give the slot back.
        if (n <= 0) {
            std::printf("(read %d) Connection closed for err %d\n", static_cast<int>(n), -1111);
            remove_connection(slot);
            return;
        }
        const int result =
            mirror_handler_add_data(slot.handler.get(), slot.peer, read_buffer.get(), static_cast<int>(n));
        if (result == -2) {
            std::printf("Closing the stream of %s: a packet larger than %d bytes\n", slot.peer, DATA_MEMORY_LEN);
            remove_connection(slot);
            return;
        }
        // The handler has consumed the complete packets by now, so what is pending is the
        // unfinished rest. The budget needs the old amount as well as the new one, so slot.held is
        // overwritten only after the update.
        const auto held = static_cast<size_t>(mirror_handler_pending(slot.handler.get()));
        budget.update(slot.held, held);
        budget.settle();
        slot.held = held;
        slot.clock.received(Clock::now(), held > 0 && held < MIRROR_HEADER_LEN);
        // Must stay the last step: the connection closed for the budget can be the very one just
        // read.
        keep_to_budget();
    }

    void task()
    {
        pthread_setname_np(pthread_self(), "rx.stream");
        std::printf("tcpserver task start(%d)\n", port.load());
        int listen_fd;
        {
            std::lock_guard lock(mutex);
            listen_fd = server_fd;
        }
        if (loop.run(listen_fd, *this) == Posix::PollServer::Exit::pollFailed)
            std::printf("Error in select\n");

        // Reached after a requested stop and after a poll failure alike, so the connections are
        // closed on this thread in both cases.
        for (Slot &slot : slots) {
            if (slot.in_use) {
                std::printf("Removing connection for socket %d\n", slot.fd);
                remove_connection(slot);
            }
        }
        // The flag and the descriptor change under the lock, so tcpserver_is_listening cannot
        // query a descriptor number that was closed meanwhile.
        std::lock_guard lock(mutex);
        serving.store(false);
        netutils_close(server_fd);
        server_fd = -1;
    }
};

tag_tcpserver *tcpserver_create(uint16_t port, const rx_callbacks_s *callbacks, void *owner, const char *bind_ipv4,
                                const tcpserver_options *options)
{
    if (!callbacks)
        return nullptr;
    // Until release() at the end, an early return frees the half-made server through
    // delete_record.
    std::unique_ptr<tag_tcpserver, decltype(&delete_record<tag_tcpserver>)> server(new_record<tag_tcpserver>(),
                                                                                   delete_record<tag_tcpserver>);
    if (!server || !server->loop.valid())
        return nullptr;
    try {
        server->read_buffer = std::make_unique_for_overwrite<uint8_t[]>(kReadSize);
        server->bind_ipv4 = bind_ipv4 ? bind_ipv4 : "";
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    const tcpserver_options defaults;
    const tcpserver_options &o = options ? *options : defaults;
    server->timeouts = o.timeouts;
    // Keeps the limit per host between 1 and the table size: 0 becomes 1, and 20 becomes 8.
    server->quota =
        PeerQuota(TCPSERVER_MAX_CONNECTIONS, std::clamp(o.per_peer_connections, 1, TCPSERVER_MAX_CONNECTIONS));
    server->budget.set_total(o.pending_budget);
    server->requested_port = port;
    server->port.store(port);
    server->callbacks = callbacks;
    server->owner = owner;
    return server.release();
}

void tcpserver_destroy(tag_tcpserver *server)
{
    if (!server)
        return;
    // Does nothing after an earlier stop. Otherwise it joins the task, which still uses the record
    // that is deleted next.
    tcpserver_stop(server);
    delete_record(server);
}

int tcpserver_start(tag_tcpserver *server)
{
    if (!server)
        return -1;
    std::lock_guard lock(server->mutex);
    if (server->thread.joinable())
        return 0;

    // A copy, because the call writes the bound port back. requested_port stays as asked, so a
    // restart with port 0 chooses anew.
    uint16_t port = server->requested_port;
    const int fd = netutils_init_socket(&port, false, false, server->bind_ipv4.c_str());
    if (fd < 0) {
        std::printf("tcpserver start failed.(port = %d)\n", server->requested_port);
        return -1;
    }
    const int reuse = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) < 0) {
        netutils_close(fd);
        std::printf("tcpserver reuseaddr failed.(port = %d)\n", port);
        return -2;
    }
    // Non-blocking, since a client can vanish between poll and accept, and a blocking accept would
    // then hold up the other connections.
    if (listen(fd, kListenBacklog) < 0 || !netutils_set_nonblocking(fd)) {
        netutils_close(fd);
        std::printf("tcpserver listen failed.(port = %d)\n", port);
        return -3;
    }
    server->server_fd = fd;
    server->port.store(port);
    // A stop request left over from before would end the new run at once, so it is cleared before
    // the thread exists.
    server->loop.clearStop();
    server->serving.store(true);
    try {
        // The new thread waits at the lock in task() until this function returns, and then finds
        // server_fd set.
        server->thread = std::thread([server] { server->task(); });
    } catch (const std::system_error &) {
        server->serving.store(false);
        netutils_close(server->server_fd);
        server->server_fd = -1;
        return -4;
    }
    std::printf("tcpserver start.(port = %d) success\n", port);
    return 0;
}

// Not for the task thread itself, for instance from a callback, because a thread cannot join
// itself.
void tcpserver_stop(tag_tcpserver *server)
{
    if (!server)
        return;
    std::thread thread;
    {
        std::lock_guard lock(server->mutex);
        if (!server->thread.joinable())
            return;
        server->loop.requestStop();
        thread = std::move(server->thread);
    }
    // Joined outside the lock, because task() takes the mutex at its end; holding it here would
    // leave both waiting for each other.
    thread.join();
    server->loop.clearStop();
}

bool tcpserver_is_listening(tag_tcpserver *server)
{
    if (!server)
        return false;
    std::lock_guard lock(server->mutex);
    if (!server->serving.load() || server->server_fd < 0)
        return false;
    int accepting = 0;
    socklen_t len = sizeof accepting;
    // Asks the kernel whether the socket really accepts connections, so the flag alone does not
    // decide.
    return getsockopt(server->server_fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) == 0 && accepting != 0;
}

uint16_t tcpserver_get_port(tag_tcpserver *server) { return server ? server->port.load() : 0; }

size_t tcpserver_pending_bytes(tag_tcpserver *server, size_t *peak)
{
    if (peak)
        *peak = server ? server->budget.peak() : 0;
    return server ? server->budget.settled() : 0;
}

} // namespace mirrorrx
