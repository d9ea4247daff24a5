#include "Platform/Posix/EventFd.h"
#include "Platform/Posix/FdGuard.h"
#include "Platform/Posix/PollServer.h"
#include "Platform/Posix/WriteAll.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Posix::FdGuard;

namespace {

struct SocketPair {
    FdGuard a, b;
};

// A connected pair with small kernel buffers, so a large write is taken in many pieces.
SocketPair smallBufferPair()
{
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int size = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return {FdGuard(fds[0]), FdGuard(fds[1])};
}

std::string pattern(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return s;
}

} // namespace

TEST(WriteAll, SlowReaderGetsEveryByteInOrder)
{
    SocketPair pair = smallBufferPair();
    const std::string data = pattern(2 * 1024 * 1024);
    std::string received;
    std::thread reader([&] {
        char buf[1500]; // small reads: the writer keeps meeting a full buffer
        for (;;) {
            const ssize_t n = ::read(pair.b.get(), buf, sizeof buf);
            if (n <= 0)
                break;
            received.append(buf, static_cast<std::size_t>(n));
        }
    });
    EXPECT_EQ(Posix::writeAll(pair.a.get(), data.data(), data.size(), 30s), 0);
    ::shutdown(pair.a.get(), SHUT_WR);
    reader.join();
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "bytes lost, repeated or reordered across partial writes";
}

TEST(WriteAll, PeerThatNeverReadsTimesOutEvenOnABlockingSocket)
{
    SocketPair pair = smallBufferPair(); // blocking descriptors: a plain send() would hang here
    const std::string data = pattern(8 * 1024 * 1024);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Posix::writeAll(pair.a.get(), data.data(), data.size(), 200ms), ETIMEDOUT);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 20s); // only a bound against a hang, not a speed figure
}

TEST(WriteAll, SignalledStopEndsTheWaitForAFullSocket)
{
    SocketPair pair = smallBufferPair();
    const std::string data = pattern(8 * 1024 * 1024);
    Posix::EventFd stop;
    ASSERT_TRUE(stop.valid());
    // Signalled before: the first wait ends it. Signalled during: a waiting writer wakes.
    stop.signal();
    EXPECT_EQ(Posix::writeAll(pair.a.get(), data.data(), data.size(), 30s, stop.fd()), ECANCELED);
    stop.drain();
    std::thread stopper([&] {
        // Wall-clock: the writer's entry into its wait on the full socket shows nowhere outside.
        std::this_thread::sleep_for(50ms);
        stop.signal();
    });
    EXPECT_EQ(Posix::writeAll(pair.a.get(), data.data(), data.size(), 30s, stop.fd()), ECANCELED);
    stopper.join();
    // An unsignalled stop changes nothing.
    stop.drain();
    EXPECT_EQ(Posix::writeAll(pair.a.get(), data.data(), data.size(), 100ms, stop.fd()), ETIMEDOUT);
}

TEST(WriteAll, ClosedPeerIsEpipeNotASignal)
{
    SocketPair pair = smallBufferPair();
    pair.b.reset();
    const std::string data = pattern(64 * 1024);
    // Without MSG_NOSIGNAL this would kill the test program with SIGPIPE.
    EXPECT_EQ(Posix::writeAll(pair.a.get(), data.data(), data.size(), 1s), EPIPE);
}

TEST(WriteAll, EmptyBufferAndBadDescriptor)
{
    EXPECT_EQ(Posix::writeAll(-1, "", 0, 1s), 0);
    EXPECT_EQ(Posix::writeAll(-1, "x", 1, 1s), EBADF);
}

TEST(WriteAll, FileIsWrittenWithWrite)
{
    char path[] = "/tmp/posix-writeall-XXXXXX";
    FdGuard file(::mkstemp(path));
    ASSERT_TRUE(file.valid());
    ::unlink(path);
    const std::string data = pattern(300 * 1000);
    ASSERT_EQ(Posix::writeAll(file.get(), data.data(), data.size(), 1s), 0);
    std::string back(data.size(), '\0');
    ASSERT_EQ(::pread(file.get(), back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
    EXPECT_TRUE(back == data);
}

TEST(FdGuard, ClosesOnceKeepsErrnoAndMoves)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    FdGuard writer(fds[1]);
    {
        FdGuard reader(fds[0]);
        FdGuard moved(std::move(reader));
        EXPECT_FALSE(reader.valid());
        errno = ENOSPC;
        moved.reset(); // closes the read end
        EXPECT_EQ(errno, ENOSPC) << "closing must not overwrite the error being reported";
        EXPECT_FALSE(moved.valid());
    } // nothing left to close twice
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
    EXPECT_TRUE(writer.close());
    EXPECT_FALSE(writer.valid());
}

namespace {

FdGuard listenOnLoopback(std::uint16_t &port)
{
    FdGuard fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    socklen_t len = sizeof sin;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&sin), &len);
    port = ntohs(sin.sin_port);
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    return fd;
}

FdGuard connectTo(std::uint16_t port)
{
    FdGuard fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    return fd;
}

// Keeps at most one connection and collects what it sends; all on the loop's thread
// except the promise.
class EchoCounter : public Posix::PollServerHandler {
public:
    bool wantsAccept() override { return !m_connection.valid(); }
    void accepted(FdGuard connection, const sockaddr_storage &, socklen_t) override
    {
        m_connection = std::move(connection);
    }
    void acceptFailed(int error, Posix::AcceptError kind) override { failures.push_back({error, kind}); }
    void watch(std::vector<Posix::PollWatch> &watches, std::chrono::milliseconds &) override
    {
        if (m_connection.valid())
            watches.push_back({m_connection.get(), POLLIN, 7});
    }
    void ready(const Posix::PollWatch &watch, short) override
    {
        EXPECT_EQ(watch.token, 7u);
        char buf[256];
        const ssize_t n = ::read(m_connection.get(), buf, sizeof buf);
        if (n <= 0) {
            m_connection.reset();
            closed.set_value();
            return;
        }
        received.append(buf, static_cast<std::size_t>(n));
    }

    std::string received;
    std::promise<void> closed;
    std::vector<std::pair<int, Posix::AcceptError>> failures;

private:
    FdGuard m_connection;
};

Posix::PollServer::Options slowLoop()
{
    Posix::PollServer::Options options;
    // A stop that only the time-out noticed would hang the test: the wake must do it.
    options.pollTimeout = std::chrono::milliseconds(24 * 3600 * 1000);
    return options;
}

} // namespace

TEST(PollServer, ServesAConnectionAndStopsAtOnceWhenAsked)
{
    std::uint16_t port = 0;
    FdGuard listener = listenOnLoopback(port);
    Posix::PollServer loop(slowLoop());
    ASSERT_TRUE(loop.valid());
    EchoCounter handler;
    auto exit = std::async(std::launch::async, [&] { return loop.run(listener.get(), handler); });

    {
        FdGuard client = connectTo(port);
        ASSERT_EQ(Posix::writeAll(client.get(), "hello", 5, 5s), 0);
    } // closing the client ends the connection
    ASSERT_EQ(handler.closed.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(handler.received, "hello");

    loop.requestStop();
    ASSERT_EQ(exit.wait_for(30s), std::future_status::ready) << "the stop did not wake the loop";
    EXPECT_EQ(exit.get(), Posix::PollServer::Exit::stopped);

    // A stopped loop serves again once the stop is cleared; a stop before run() returns at once.
    loop.requestStop();
    EXPECT_EQ(loop.run(listener.get(), handler), Posix::PollServer::Exit::stopped);
    loop.clearStop();
    EXPECT_FALSE(loop.stopRequested());
}

TEST(PollServer, BrokenListeningSocketEndsTheLoop)
{
    // A pipe with data polls readable but is no socket: accept4 fails with ENOTSOCK.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    FdGuard readEnd(fds[0]), writeEnd(fds[1]);
    ASSERT_EQ(::write(writeEnd.get(), "x", 1), 1);
    Posix::PollServer loop(slowLoop());
    EchoCounter handler;
    EXPECT_EQ(loop.run(readEnd.get(), handler), Posix::PollServer::Exit::acceptFailed);
    ASSERT_EQ(handler.failures.size(), 1u);
    EXPECT_EQ(handler.failures[0].first, ENOTSOCK);
    EXPECT_EQ(handler.failures[0].second, Posix::AcceptError::fatal);
}
