#include "Platform/SocketSupport.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace Platform::socketsupport {

namespace {

std::mutex g_ioMutex;
DispatchQueuePtr *g_io = nullptr; // never freed: the queue outlives every socket

void stopIoQueue()
{
    DispatchQueuePtr q;
    {
        std::lock_guard lock(g_ioMutex);
        if (g_io)
            q = *g_io;
    }
    // Joins the thread after the blocks already queued; later posts are dropped.
    if (q)
        q->shutdown();
}

} // namespace

DispatchQueuePtr ioQueue()
{
    std::lock_guard lock(g_ioMutex);
    if (!g_io) {
        g_io = new DispatchQueuePtr(DispatchQueue::makeSerial("com.vemora.VemoraPub.socketIO"));
        qAddPostRoutine(stopIoQueue);
    }
    return *g_io;
}

void releaseQueue(DispatchQueuePtr queue)
{
    if (!queue || queue == DispatchQueue::main())
        return;
    // The block takes the reference and drops it while it runs, on the queue's
    // own thread; when that was the last one, the queue lets its thread end by
    // itself. (Qt may free a queued functor on the posting thread, so the
    // reference must not be left to the functor's destructor.) A stopped queue
    // drops the block at once, which joins nothing either.
    DispatchQueue *q = queue.get();
    q->async([keep = std::move(queue)]() mutable { keep.reset(); });
}

bool usableTimeout(double seconds) { return seconds >= 0 && seconds < 7 * 24 * 3600.0; }

bool parseAddress(const std::string &host, uint16_t port, SocketAddress &out, bool allowIpv6)
{
    out = SocketAddress{};
    if (host.empty())
        return false;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&out.storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        out.length = sizeof(sockaddr_in);
        return true;
    }
    if (!allowIpv6)
        return false;
    out = SocketAddress{};
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&out.storage);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        out.length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

std::string hostOf(const sockaddr *sa)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(sa);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (sa->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(sa);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return text;
}

uint16_t portOf(const sockaddr *sa)
{
    if (sa->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(sa)->sin_port);
    if (sa->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port);
    return 0;
}

} // namespace Platform::socketsupport
