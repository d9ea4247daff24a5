/*
 * Runs a TCP listening socket on one background thread and feeds the bytes of each client to that
 * client's own mirror handler. tcpserver_start opens the socket and launches the thread. There
 * task() runs the poll loop, which calls back into the same record to ask whether it may accept,
 * to hand over new sockets and to report readable ones. The slots and the connection count belong
 * to that thread and need no lock, while the mutex covers the thread object and the listening
 * socket. The thread must be joined before the record is freed, which tcpserver_destroy does by
 * stopping first.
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
// One buffer of this size serves all connections in turn; a longer burst is taken over several
// reads.
constexpr size_t kReadSize = 64 * 1024;
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// Lets unique_ptr release a handler through its C-style destroy function; unique_ptr skips the
// call for null.
struct HandlerFree {
    void operator()(mirror_handler *h) const { mirror_handler_destroy(h); }
};

// One place in the fixed connection table. While in_use is true, fd is open and handler is set; a
// freed slot goes back to the values below and can be taken again.
struct Slot {
    bool in_use = false;
    int fd = -1;
    char peer[32] = {0};
    std::unique_ptr<mirror_handler, HandlerFree> handler;
};

} // namespace

struct tag_tcpserver : Posix::PollServerHandler {
    // Kept as asked for, so that every start requests the same port; the atomic port below takes
    // whatever value the socket set-up leaves.
    uint16_t requested_port = 0;
    std::atomic<uint16_t> port{0};
    std::string bind_ipv4;
    const rx_callbacks_s *callbacks = nullptr;
    void *owner = nullptr;

    std::mutex mutex; // held by start and stop; also guards the closing of the listening socket
    std::thread thread;
    Posix::PollServer loop{loop_options()};
    int server_fd = -1;
    std::atomic<bool> serving{false};

    int open_connections = 0; // task thread only
    std::array<Slot, TCPSERVER_MAX_CONNECTIONS> slots;
    std::unique_ptr<uint8_t[]> read_buffer;

    static Posix::PollServer::Options loop_options()
    {
        Posix::PollServer::Options options;
        options.pollTimeout = std::chrono::milliseconds(kPollTimeoutMs);
        options.acceptBackoff = kAcceptBackoff;
        return options;
    }

    // Expects a slot that is in use, since the count is lowered unconditionally. It also clears
    // peer, so callers that log the address must do so first.
    void remove_connection(Slot &slot)
    {
        shutdown(slot.fd, SHUT_WR);
        netutils_close(slot.fd);
        slot.in_use = false;
        slot.fd = -1;
        slot.peer[0] = '\0';
        slot.handler.reset();
        --open_connections;
    }

    bool wantsAccept() override { return open_connections < TCPSERVER_MAX_CONNECTIONS; }

    void acceptFailed(int error, Posix::AcceptError kind) override
    {
        if (kind == Posix::AcceptError::fatal)
            std::printf("error happened %s  %d\n", "tcpserver_accept_connection", 80);
        else
            std::printf("tcpserver accept failed for now: %s\n", std::strerror(error));
    }

    // The guard owns the socket until release() passes it to a slot; the early return and the
    // refusal leave it with the guard.
    void accepted(Posix::FdGuard connection, const sockaddr_storage &remote, socklen_t) override
    {
        sockaddr_storage local{};
        socklen_t locallen = sizeof local;
        if (getsockname(connection.get(), reinterpret_cast<sockaddr *>(&local), &locallen) < 0) {
            std::printf("error happened %s  %d\n", "tcpserver_accept_connection", 93);
            return;
        }
        std::printf("Accepted %s client on socket %d\n", "IPv4", connection.get());
        int remote_len = 0;
        const uint8_t *remote_addr = netutils_get_address(reinterpret_cast<const sockaddr *>(&remote), &remote_len);

        const auto slot = std::find_if(slots.begin(), slots.end(), [](const Slot &s) { return !s.in_use; });
        // The handler is made before the slot is touched, so a failed creation leaves the slot
        // free instead of half filled.
        std::unique_ptr<mirror_handler, HandlerFree> handler;
        if (slot != slots.end())
            handler.reset(mirror_handler_create(callbacks, owner));
        if (slot == slots.end() || !handler) {
            std::printf("Max connections reached\n");
            shutdown(connection.get(), SHUT_RDWR);
        } else {
            netutils_ipv4_text(remote_addr, remote_len, slot->peer, sizeof slot->peer);
            // From here on remove_connection is what closes the socket.
            slot->fd = connection.release();
            slot->in_use = true;
            slot->handler = std::move(handler);
            ++open_connections;
        }
        std::printf("############################## new connection ##############################\n");
    }

    // The slot index travels as the token, which is how ready() finds the slot again.
    void watch(std::vector<Posix::PollWatch> &watches, std::chrono::milliseconds &) override
    {
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].in_use)
                watches.push_back({slots[i].fd, POLLIN, i});
        }
    }

    void ready(const Posix::PollWatch &watch, short) override
    {
        Slot &slot = slots[watch.token];
        // The slot may have been freed or taken again since the watch list was built. If slot 2
        // was listed with descriptor 9 and has since been removed, in_use is false and the event
        // is dropped.
        if (slot.in_use && slot.fd == watch.fd)
            read_slot(slot);
    }

    // Makes one recv per readiness report. Zero means the peer closed and a negative value means
    // an error, and both end the connection. Of the handler's results only -2 closes the stream.
    void read_slot(Slot &slot)
    {
        const ssize_t n = netutils_recv(slot.fd, read_buffer.get(), kReadSize, 0);
        if (n <= 0) {
            std::printf("(read %d) Connection closed for err %d\n", static_cast<int>(n), -1111);
            remove_connection(slot);
            return;
        }
        const int result = mirror_handler_add_data(slot.handler.get(), slot.peer, read_buffer.get(), static_cast<int>(n));
        if (result == -2) {
            std::printf("Closing the stream of %s: a packet larger than %d bytes\n", slot.peer, DATA_MEMORY_LEN);
            remove_connection(slot);
        }
    }

    void task()
    {
        pthread_setname_np(pthread_self(), "rx.stream");
        std::printf("tcpserver task start(%d)\n", port.load());
        int listen_fd;
        {
            // tcpserver_start holds the mutex until the thread object is stored, so this lock also
            // makes the new thread wait for that.
            std::lock_guard lock(mutex);
            listen_fd = server_fd;
        }
        if (loop.run(listen_fd, *this) == Posix::PollServer::Exit::pollFailed)
            std::printf("Error in select\n");

        // Whatever ended the loop, the remaining clients are closed here, on the thread that owns
        // the slots.
        for (Slot &slot : slots) {
            if (slot.in_use) {
                std::printf("Removing connection for socket %d\n", slot.fd);
                remove_connection(slot);
            }
        }
        // Clearing the flag and closing the socket under one lock keeps tcpserver_is_listening
        // from querying a descriptor number that is already closed.
        std::lock_guard lock(mutex);
        serving.store(false);
        netutils_close(server_fd);
        server_fd = -1;
    }
};

// Opens no socket yet. Returns null without callbacks, on failed allocation or when the loop is
// not valid, and the owning pointer then frees the partly built record. The callbacks pointer is
// stored as it is, so its target must outlive its use by the server.
tag_tcpserver *tcpserver_create(uint16_t port, const rx_callbacks_s *callbacks, void *owner, const char *bind_ipv4)
{
    if (!callbacks)
        return nullptr;
    std::unique_ptr<tag_tcpserver, decltype(&delete_record<tag_tcpserver>)> server(new_record<tag_tcpserver>(),
                                                                                   delete_record<tag_tcpserver>);
    if (!server || !server->loop.valid())
        return nullptr;
    try {
        // The buffer is left uninitialised because recv fills it before the handler reads it.
        server->read_buffer = std::make_unique_for_overwrite<uint8_t[]>(kReadSize);
        server->bind_ipv4 = bind_ipv4 ? bind_ipv4 : "";
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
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
    tcpserver_stop(server);
    delete_record(server);
}

// Returns 0 when started or when a thread is already held, -1 for a null server or a failed socket
// set-up, -2 for the reuse option, -3 for listen or non-blocking mode and -4 when no thread could
// be made. Failures after the socket is open close it again.
int tcpserver_start(tag_tcpserver *server)
{
    if (!server)
        return -1;
    std::lock_guard lock(server->mutex);
    if (server->thread.joinable())
        return 0;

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
    if (listen(fd, kListenBacklog) < 0 || !netutils_set_nonblocking(fd)) {
        netutils_close(fd);
        std::printf("tcpserver listen failed.(port = %d)\n", port);
        return -3;
    }
    server->server_fd = fd;
    server->port.store(port);
    // An earlier stop request must be gone before the new thread enters the loop.
    server->loop.clearStop();
    server->serving.store(true);
    try {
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

// The thread is moved out under the lock but joined without it, because task() takes the same
// mutex on its way out and would otherwise never finish. Must not be called from the task thread,
// which cannot join itself.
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
    // Asks the kernel whether the socket is really in the listening state; a failed query counts
    // as no.
    return getsockopt(server->server_fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) == 0 && accepting != 0;
}

// Needs no lock because port is atomic. Before the first successful start it gives the requested
// port, and after a stop the last one used.
uint16_t tcpserver_get_port(tag_tcpserver *server)
{
    return server ? server->port.load() : 0;
}

} // namespace mirrorrx
