/*
 * Runs a local socket service that hands camera pictures to joined clients. run() blocks its
 * thread in the poll loop, where Joins holds new connections until their first message and moves
 * accepted ones into m_clients. Meanwhile sendPixelBuffer packs a picture into a sealed memfd and
 * sends its descriptor to a copy of that set, dropping clients that fail. m_lock guards the set
 * and the m_serving flag; the destructor waits on that flag for run() to finish before it closes
 * the clients.
 */
#include "BYOM/Camera/Decoder/VEDALMachServer.h"

#include "Platform/Log.h"
#include "Platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using Platform::SysLog;

namespace {
constexpr int kError = 100;
constexpr int kInfo = 400;
} // namespace

VEDALMachServer::VEDALMachServer() : VEDALMachServer(Platform::Paths::runtimeFile(QString::fromLatin1(kServiceName))) {}

VEDALMachServer::VEDALMachServer(QString socketPath)
    : m_socketPath(std::move(socketPath)), m_loop(Posix::PollServer::Options{.acceptFlags = SOCK_NONBLOCK})
{
}

VEDALMachServer::~VEDALMachServer()
{
    if (m_port)
        SysLog("cast-virtualCam-data-transmit(level): {} tearing down MachServer", kInfo);
    m_loop.requestStop();
    std::unique_lock lock(m_lock);
    // run() uses the members until it clears m_serving, so nothing may be closed or destroyed
    // before that.
    m_ended.wait(lock, [this] { return !m_serving; });
    for (int fd : m_clients)
        ::close(fd);
    m_clients.clear();
}

void VEDALMachServer::run()
{
    {
        // Test and set happen under one lock, so two threads calling run() together cannot both
        // start serving.
        std::lock_guard lock(m_lock);
        if (m_serving) {
            SysLog("cast-virtualCam-data-transmit(level): {} mach server already running!", kInfo);
            return;
        }
        m_serving = true;
    }
    // Each way out of run() after this point must call this, or the destructor waits forever.
    // Notifying under the lock keeps the destructor from destroying m_ended while notify_all is
    // still using it.
    auto finish = [this] {
        std::lock_guard lock(m_lock);
        m_serving = false;
        m_running = false;
        m_ended.notify_all();
    };
    const int listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = m_socketPath.toLocal8Bit();
    // The path must leave room for the terminating zero, which the zeroed addr supplies: with the
    // 108-byte sun_path of Linux, 107 bytes fit and 108 are refused.
    if (listenFd < 0 || path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof addr.sun_path) {
        SysLog("cast-virtualCam-data-transmit(level): {} Unable to open mach server port.", kError);
        if (listenFd >= 0)
            ::close(listenFd);
        finish();
        return;
    }
    std::memcpy(addr.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    ::unlink(path.constData()); // a socket left by an earlier run of this user's client
    // bind creates the socket file with the permissions the mask leaves, here the owner's alone.
    // The mask belongs to the whole process, so it is put back right after.
    const mode_t oldMask = ::umask(0077);
    const bool bound =
        ::bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(listenFd, 8) == 0;
    ::umask(oldMask);
    if (!bound) {
        SysLog("cast-virtualCam-data-transmit(level): {} Unable to open mach server port.", kError);
        ::close(listenFd);
        finish();
        return;
    }
    m_port = true;
    m_running = true;

    // Connections that have not joined yet: their first message decides.
    class Joins final : public Posix::PollServerHandler {
    public:
        explicit Joins(VEDALMachServer &server) : m_server(server) {}
        void accepted(Posix::FdGuard connection, const sockaddr_storage &, socklen_t) override
        {
            m_pending.push_back(std::move(connection));
        }
        void watch(std::vector<Posix::PollWatch> &watches, std::chrono::milliseconds &) override
        {
            // The token is the index in m_pending. It stays valid during a pass because new
            // connections go to the end and removal waits for afterPass.
            for (std::size_t i = 0; i < m_pending.size(); ++i)
                watches.push_back({m_pending[i].get(), POLLIN, i});
        }
        void ready(const Posix::PollWatch &watch, short) override
        {
            if (watch.token >= m_pending.size() || m_pending[watch.token].get() != watch.fd)
                return;
            // Marked before the message is read, so a connection that hung up or sent too little
            // is dropped like a refused one.
            m_done.push_back(watch.token);
            const int fd = watch.fd;
            CameraServiceMessage message{};
            const ssize_t n = ::recv(fd, &message, sizeof message, MSG_DONTWAIT);
            // The four bytes of the id are enough to join; the other fields are not looked at.
            if (n >= static_cast<ssize_t>(sizeof message.id) && message.id == 1) {
                SysLog("cast-virtualCam-data-transmit(level): {} mach server received connect message from port {}!",
                       kInfo, fd);
                std::lock_guard lock(m_server.m_lock);
                // release() passes ownership of the descriptor to m_clients, so erasing the
                // emptied guard later does not close it. From here sendMessageToClients or the
                // destructor closes it.
                m_server.m_clients.insert(m_pending[watch.token].release());
            } else if (n >= static_cast<ssize_t>(sizeof message.id)) {
                SysLog("cast-virtualCam-data-transmit(level): {} Unexpected mach message ID {}", kError, message.id);
            }
        }
        void afterPass() override
        {
            // Joined (released) or refused (closed here): either way no longer pending.
            std::sort(m_done.rbegin(), m_done.rend());
            // The highest index goes first: with 0 and 2 done, erasing 2 leaves 0 valid, while
            // erasing 0 first would move entry 2 to index 1.
            for (std::size_t i : m_done)
                m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(i));
            m_done.clear();
        }

    private:
        VEDALMachServer &m_server;
        std::vector<Posix::FdGuard> m_pending;
        std::vector<std::size_t> m_done;
    } joins(*this);
    m_loop.run(listenFd, joins);
    ::close(listenFd);
    ::unlink(path.constData());
    SysLog("cast-virtualCam-data-transmit(level): {} mach server running!", kInfo);
    finish();
}

std::size_t VEDALMachServer::clientCount() const
{
    std::lock_guard lock(m_lock);
    return m_clients.size();
}

// Returns true once the whole message has gone out. The descriptor stays the caller's; the kernel
// gives the receiver its own reference.
bool VEDALMachServer::sendTo(int client, const CameraServiceMessage &message, int memfd)
{
    iovec iov{const_cast<CameraServiceMessage *>(&message), sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // A negative memfd means a plain message without a descriptor, as stop() sends.
    if (memfd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &memfd, sizeof(int));
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ssize_t n = ::sendmsg(client, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(sizeof message))
            return true;
        if (n < 0 && errno == EINTR) {
            // An interrupted call does not use up an attempt: this cancels the loop's increment.
            --attempt;
            continue;
        }
        // A full queue on attempt 0 goes on to the wait below; still full on attempt 1, the client
        // counts as failed. Other errors fail at once.
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || attempt == 1)
            return false;
        // A client whose queue is full gets up to 1.0 s to take the message.
        pollfd p{client, POLLOUT, 0};
        if (::poll(&p, 1, kSendTimeoutMs) <= 0 || !(p.revents & POLLOUT))
            return false;
    }
    return false;
}

void VEDALMachServer::sendMessageToClients(const CameraServiceMessage &message, int memfd)
{
    // Sending works on a copy because one slow client can hold it for a second, during which joins
    // and clientCount() must not be blocked.
    std::set<int> clients;
    {
        std::lock_guard lock(m_lock);
        clients = m_clients;
    }
    std::vector<int> failed;
    for (int client : clients) {
        if (!sendTo(client, message, memfd)) {
            SysLog(
                "cast-virtualCam-data-transmit(level): {} failed to send message to {}, removing it from the clients!",
                kInfo, client);
            failed.push_back(client);
        }
    }
    std::lock_guard lock(m_lock);
    for (int client : failed) {
        // The descriptor is closed just when this call took it out of the set, so it cannot be
        // closed twice.
        if (m_clients.erase(client))
            ::close(client);
    }
}

void VEDALMachServer::sendPixelBuffer(const Platform::YuvPlanes &picture, std::uint64_t timestamp,
                                      std::uint32_t fpsNumerator, std::uint32_t fpsDenominator)
{
    // Spares the packing and the memfd when nobody would receive the picture.
    if (clientCount() == 0)
        return;
    std::vector<std::uint8_t> packed;
    Platform::packYu12(picture, packed);
    const int memfd = ::memfd_create("vemora-camera-picture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memfd < 0) {
        SysLog("cast-virtualCam-data-transmit(level): {} unable to access IOSurface associated with CVPixelBuffer",
               kError);
        return;
    }
    bool ok = true;
    std::size_t done = 0;
    // write may take fewer bytes than asked, so it goes on from done. A result of 0 counts as
    // failure, since the loop would otherwise make no progress.
    while (ok && done < packed.size()) {
        const ssize_t n = ::write(memfd, packed.data() + done, packed.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // Clients get the picture as it is: nobody may change or resize it.
    if (!ok || ::fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        SysLog("cast-virtualCam-data-transmit(level): {} unable to allocate mach port for IOSurface", kError);
        ::close(memfd);
        return;
    }
    const CameraServiceMessage message{2,
                                       static_cast<std::uint32_t>(picture.width),
                                       static_cast<std::uint32_t>(picture.height),
                                       fpsNumerator,
                                       fpsDenominator,
                                       0,
                                       timestamp};
    sendMessageToClients(message, memfd);
    ::close(memfd); // our own reference; each client holds its own
}

// Tells the clients and nothing more: the loop, the socket and the clients that took the message
// remain, so pictures can still follow.
void VEDALMachServer::stop()
{
    SysLog("cast-virtualCam-data-transmit(level): {} sending stop message to {} clients", kInfo, clientCount());
    sendMessageToClients(CameraServiceMessage{3, 0, 0, 0, 0, 0, 0}, -1);
}
