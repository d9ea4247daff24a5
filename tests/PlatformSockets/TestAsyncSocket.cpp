// AsyncSocket against real loopback peers: framing of reads, time-outs, the
// ways a connection ends, the write queue and its count, threads and
// lifetime.

#include "Platform/AsyncSocket.h"
#include "SocketTestKit.h"
#include "TestSupport.h"

#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace Platform;
using namespace sockettest;

namespace {

struct ReadEvent {
    QByteArray data;
    long tag;
};

// Records every callback with the thread it ran on.
class Recorder : public AsyncSocketDelegate {
public:
    void socketDidConnectToHost(AsyncSocket *, const std::string &host, uint16_t port) override
    {
        std::lock_guard l(m);
        connected = true;
        connectHost = host;
        connectPort = port;
        threads.push_back(QThread::currentThread());
        order.push_back("connect");
    }
    // The callbacks are copied under the lock: once a waiting test has seen
    // the record it may end, and this recorder with it.
    void socketDidReadData(AsyncSocket *s, const QByteArray &data, long tag) override
    {
        std::function<void(AsyncSocket *, const QByteArray &, long)> then;
        {
            std::lock_guard l(m);
            reads.push_back({data, tag});
            threads.push_back(QThread::currentThread());
            order.push_back("read");
            then = onRead;
        }
        if (then)
            then(s, data, tag);
    }
    void socketDidWriteData(AsyncSocket *, long tag) override
    {
        std::lock_guard l(m);
        writes.push_back(tag);
        threads.push_back(QThread::currentThread());
        order.push_back("write");
    }
    void socketDidDisconnect(AsyncSocket *s, const SocketError &e) override
    {
        std::function<void(AsyncSocket *)> then;
        {
            std::lock_guard l(m);
            ++disconnects;
            error = e;
            threads.push_back(QThread::currentThread());
            order.push_back("disconnect");
            then = onDisconnect;
        }
        if (then)
            then(s);
    }

    bool isConnected()
    {
        std::lock_guard l(m);
        return connected;
    }
    int disconnectCount()
    {
        std::lock_guard l(m);
        return disconnects;
    }
    SocketError lastError()
    {
        std::lock_guard l(m);
        return error;
    }
    size_t readCount()
    {
        std::lock_guard l(m);
        return reads.size();
    }
    std::vector<ReadEvent> allReads()
    {
        std::lock_guard l(m);
        return reads;
    }
    std::vector<long> allWrites()
    {
        std::lock_guard l(m);
        return writes;
    }
    size_t eventCount()
    {
        std::lock_guard l(m);
        return order.size();
    }
    std::vector<std::string> allEvents()
    {
        std::lock_guard l(m);
        return order;
    }
    std::vector<QThread *> allThreads()
    {
        std::lock_guard l(m);
        return threads;
    }

    std::function<void(AsyncSocket *, const QByteArray &, long)> onRead;
    std::function<void(AsyncSocket *)> onDisconnect;
    std::string connectHost;
    uint16_t connectPort = 0;

private:
    std::mutex m;
    bool connected = false;
    int disconnects = 0;
    SocketError error;
    std::vector<ReadEvent> reads;
    std::vector<long> writes;
    std::vector<std::string> order;
    std::vector<QThread *> threads;
};

// A client connected to a fresh peer, its delegate on the given queue.
struct Link {
    explicit Link(DispatchQueuePtr queue = nullptr, int peerReceiveBuffer = 0) : peer(peerReceiveBuffer), queue(queue)
    {
        sock = AsyncSocket::create(&rec, queue);
    }
    bool connect(double timeout = 5.0)
    {
        std::string err;
        if (!sock->connectToHost("127.0.0.1", peer.port(), timeout, &err)) {
            ADD_FAILURE() << err;
            return false;
        }
        return peer.accept() && waitUntil([&] { return rec.isConnected(); });
    }
    bool waitDisconnect()
    {
        return waitUntil([&] { return rec.disconnectCount() > 0; });
    }
    // Everything the delegate queue was handed so far has run.
    void drainDelegateQueue()
    {
        socketsupport::ioQueue()->sync([] {});
        if (queue)
            queue->sync([] {});
        else
            testsupport::drainMainQueue();
    }

    Recorder rec;
    TcpPeer peer;
    DispatchQueuePtr queue;
    std::shared_ptr<AsyncSocket> sock;
};

// ---- connect ----

TEST(AsyncSocket, ConnectReportsAddressesOnTheMainThread)
{
    Link link;
    EXPECT_TRUE(link.sock->isDisconnected());
    ASSERT_TRUE(link.connect());
    EXPECT_TRUE(link.sock->isConnected());
    EXPECT_FALSE(link.sock->isDisconnected());
    EXPECT_EQ(link.rec.connectHost, "127.0.0.1");
    EXPECT_EQ(link.rec.connectPort, link.peer.port());
    EXPECT_EQ(link.sock->connectedHost(), "127.0.0.1");
    EXPECT_EQ(link.sock->connectedPort(), link.peer.port());
    EXPECT_EQ(link.sock->localHost(), "127.0.0.1");
    EXPECT_NE(link.sock->localPort(), 0);
    for (QThread *t : link.rec.allThreads())
        EXPECT_EQ(t, QThread::currentThread());

    std::string err;
    EXPECT_FALSE(link.sock->connectToHost("127.0.0.1", link.peer.port(), 1.0, &err)) << "second connect";
    EXPECT_FALSE(err.empty());
}

// The TCP_NODELAY of our own descriptor, found by its local port.
int noDelayOfLocalPort(uint16_t port)
{
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || a.sin_family != AF_INET ||
            ntohs(a.sin_port) != port)
            continue;
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLen) != 0)
            continue; // the listener, not the connection
        int value = -1;
        socklen_t vlen = sizeof value;
        ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &vlen);
        return value;
    }
    return -1;
}

TEST(AsyncSocket, NoDelayIsSetOnTheConnection)
{
    Link link;
    std::string err;
    EXPECT_FALSE(link.sock->setNoDelay(true, &err));
    EXPECT_FALSE(err.empty());
    ASSERT_TRUE(link.connect());
    EXPECT_EQ(noDelayOfLocalPort(link.sock->localPort()), 0);
    EXPECT_TRUE(link.sock->setNoDelay(true, &err)) << err;
    EXPECT_EQ(noDelayOfLocalPort(link.sock->localPort()), 1);
    link.sock->disconnect();
    EXPECT_FALSE(link.sock->setNoDelay(true));
}

TEST(AsyncSocket, ConnectCannotStartWithoutANumericAddress)
{
    Recorder rec;
    auto sock = AsyncSocket::create(&rec);
    for (const char *host : {"", "not-an-address", "300.1.1.1", "example.com"}) {
        std::string err;
        EXPECT_FALSE(sock->connectToHost(host, 80, 1.0, &err)) << host;
        EXPECT_FALSE(err.empty()) << host;
    }
    EXPECT_TRUE(sock->isDisconnected());
}

TEST(AsyncSocket, RefusedConnectReports61)
{
    ClosedPort closed;
    Recorder rec;
    auto sock = AsyncSocket::create(&rec);
    ASSERT_TRUE(sock->connectToHost("127.0.0.1", closed.port(), 3.0));
    ASSERT_TRUE(waitUntil([&] { return rec.disconnectCount() > 0; }));
    EXPECT_EQ(rec.lastError().code, SocketError::ConnectionRefused);
    EXPECT_FALSE(rec.isConnected());
    EXPECT_TRUE(sock->isDisconnected());
}

TEST(AsyncSocket, ConnectTimeOutReports2)
{
    FullBacklogPeer silent;
    Recorder rec;
    auto sock = AsyncSocket::create(&rec);
    ASSERT_TRUE(sock->connectToHost("127.0.0.1", silent.port(), 0.3));
    ASSERT_TRUE(waitUntil([&] { return rec.disconnectCount() > 0; }));
    EXPECT_EQ(rec.lastError().code, SocketError::ConnectTimeout);
    EXPECT_FALSE(rec.lastError().closedByPeer);
    EXPECT_FALSE(rec.isConnected());
    EXPECT_EQ(rec.disconnectCount(), 1);
}

// A disconnect while the connect is still pending ends it as our own close;
// no connect callback follows.
TEST(AsyncSocket, DisconnectWhileConnectingReportsOurClose)
{
    FullBacklogPeer silent;
    Recorder rec;
    auto sock = AsyncSocket::create(&rec);
    ASSERT_TRUE(sock->connectToHost("127.0.0.1", silent.port(), -1));
    sock->writeData("queued", -1, 1);
    sock->disconnect();
    EXPECT_TRUE(sock->isDisconnected());
    EXPECT_EQ(sock->queneCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return rec.disconnectCount() > 0; }));
    EXPECT_EQ(rec.lastError().code, 0);
    EXPECT_FALSE(rec.lastError().closedByPeer);
    EXPECT_FALSE(rec.isConnected());
    EXPECT_TRUE(rec.allWrites().empty());
}

// Writes made while the connect is pending are all waiting (the count is
// exact before the connection exists) and go out in call order once it does.
TEST(AsyncSocket, WritesQueuedBeforeTheConnectArriveInOrder)
{
    FullBacklogPeer slow;
    Recorder rec;
    auto sock = AsyncSocket::create(&rec);
    ASSERT_TRUE(sock->connectToHost("127.0.0.1", slow.port(), -1));
    QByteArray expected;
    for (int i = 0; i < 20; ++i) {
        const QByteArray part = "write-" + QByteArray::number(i) + ";";
        sock->writeData(part, -1, i);
        expected += part;
    }
    sock->readDataToLength(4, -1, 100);
    EXPECT_EQ(sock->queneCount(), 20);
    EXPECT_FALSE(sock->isConnected());

    ASSERT_TRUE(slow.makeRoom());
    ASSERT_TRUE(slow.peer().accept(10.0)); // the SYN is retried after about a second
    EXPECT_EQ(slow.peer().readExactly(static_cast<size_t>(expected.size())), expected);
    ASSERT_TRUE(waitUntil([&] { return rec.allWrites().size() == 20; }));
    std::vector<long> tags(20);
    for (int i = 0; i < 20; ++i)
        tags[i] = i;
    EXPECT_EQ(rec.allWrites(), tags);
    EXPECT_EQ(sock->queneCount(), 0);
    // The read queued before the connect is served too.
    slow.peer().send("pong");
    ASSERT_TRUE(waitUntil([&] { return rec.readCount() == 1; }));
    EXPECT_EQ(rec.allReads()[0].data, "pong");
    EXPECT_EQ(rec.allReads()[0].tag, 100);
}

// ---- reads ----

struct ReadSpec {
    enum Kind { Length, Delimiter } kind;
    size_t length;
    QByteArray delimiter;
};

// Where each read of the list ends in the stream.
std::vector<qsizetype> readEnds(const QByteArray &stream, const std::vector<ReadSpec> &reads)
{
    std::vector<qsizetype> ends;
    qsizetype pos = 0;
    for (const ReadSpec &r : reads) {
        if (r.kind == ReadSpec::Length)
            pos += static_cast<qsizetype>(r.length);
        else
            pos = stream.indexOf(r.delimiter, pos) + r.delimiter.size();
        ends.push_back(pos);
    }
    return ends;
}

// The same stream and reads under many chunkings: each read gets exactly its
// bytes however TCP splits or joins them, and a read completes as soon as its
// bytes are in, without waiting for more.
TEST(AsyncSocket, ReadsAreFramedExactlyWhateverTheChunking)
{
    const QByteArray stream = "HEAD\r\nline one\r\nABCDEFGHIJ\r\n\r\nbody-of-twelve!x\r\nlast";
    const std::vector<ReadSpec> reads = {
        {ReadSpec::Delimiter, 0, "\r\n"}, {ReadSpec::Delimiter, 0, "\r\n"},
        {ReadSpec::Length, 10, {}},       {ReadSpec::Delimiter, 0, "\r\n\r\n"},
        {ReadSpec::Length, 12, {}},       {ReadSpec::Delimiter, 0, "x\r\n"},
        {ReadSpec::Length, 4, {}},
    };
    const std::vector<qsizetype> ends = readEnds(stream, reads);

    struct Chunking {
        const char *name;
        std::vector<int> sizes; // cycled until the stream is sent
    };
    const std::vector<Chunking> chunkings = {
        {"all at once", {static_cast<int>(stream.size())}},
        {"byte by byte", {1}},
        {"pairs", {2}},
        {"threes", {3}},
        {"split inside delimiters", {5, 1, 10, 2, 3, 1, 7}},
        {"uneven", {13, 29, 1, 40}},
    };
    for (const Chunking &c : chunkings) {
        SCOPED_TRACE(c.name);
        Link link(DispatchQueue::makeSerial("com.vemora.test.reads"));
        ASSERT_TRUE(link.connect());
        link.peer.setNoDelay();
        for (size_t i = 0; i < reads.size(); ++i) {
            if (reads[i].kind == ReadSpec::Length)
                link.sock->readDataToLength(reads[i].length, 5.0, static_cast<long>(i));
            else
                link.sock->readDataToData(reads[i].delimiter, 5.0, static_cast<long>(i));
        }
        qsizetype sent = 0;
        size_t k = 0;
        while (sent < stream.size()) {
            const qsizetype n = std::min<qsizetype>(c.sizes[k++ % c.sizes.size()], stream.size() - sent);
            link.peer.send(stream.mid(sent, n));
            sent += n;
            const size_t due =
                static_cast<size_t>(std::count_if(ends.begin(), ends.end(), [&](qsizetype e) { return e <= sent; }));
            ASSERT_TRUE(waitUntil([&] { return link.rec.readCount() >= due; })) << "after " << sent << " bytes";
        }
        const auto got = link.rec.allReads();
        ASSERT_EQ(got.size(), reads.size());
        qsizetype start = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].tag, static_cast<long>(i));
            EXPECT_EQ(got[i].data, stream.mid(start, ends[i] - start)) << "read " << i;
            start = ends[i];
        }
        EXPECT_EQ(link.rec.disconnectCount(), 0);
    }
}

// A read without length or delimiter takes what has arrived, and bytes that
// arrived before any read was queued wait in the buffer.
TEST(AsyncSocket, ReadDataDeliversWhatHasArrived)
{
    Link link;
    ASSERT_TRUE(link.connect());
    link.peer.send("first");
    link.sock->readData(-1, 1);
    ASSERT_TRUE(waitUntil([&] { return link.rec.readCount() == 1; }));
    EXPECT_EQ(link.rec.allReads()[0].data, "first");
    link.peer.send("0123456789");
    link.sock->readDataToLength(4, -1, 2);
    link.sock->readData(-1, 3);
    ASSERT_TRUE(waitUntil([&] { return link.rec.readCount() == 3; }));
    const auto got = link.rec.allReads();
    EXPECT_EQ(got[1].data, "0123");
    EXPECT_EQ(got[2].data, "456789");
    EXPECT_EQ(got[2].tag, 3);
}

// A peer cannot make the buffer grow without bound: a delimiter read that
// finds no delimiter within its maximum, or within the overall bound, ends
// the connection with code 3.
TEST(AsyncSocket, DelimiterReadBeyondItsLimitEndsWithCode3)
{
    {
        Link link;
        ASSERT_TRUE(link.connect());
        link.sock->readDataToData("\n", -1, 1, 50);
        link.peer.send(QByteArray(49, 'a'));
        link.peer.send("b\n"); // the delimiter ends at byte 51
        ASSERT_TRUE(link.waitDisconnect());
        EXPECT_EQ(link.rec.lastError().code, SocketError::ReadMaxedOut);
        EXPECT_EQ(link.rec.readCount(), 0u);
    }
    {
        Link link;
        ASSERT_TRUE(link.connect());
        link.sock->readDataToData("\n", -1, 1, 50);
        link.peer.send(QByteArray(49, 'a') + "\n"); // exactly 50: fits
        ASSERT_TRUE(waitUntil([&] { return link.rec.readCount() == 1; }));
        EXPECT_EQ(link.rec.allReads()[0].data.size(), 50);
    }
    {
        Link link(DispatchQueue::makeSerial("com.vemora.test.flood"));
        ASSERT_TRUE(link.connect());
        link.sock->readDataToData("\n", -1, 1);
        std::thread flood([&] {
            // Sends until the client cuts the connection.
            const QByteArray block(1024 * 1024, 'z');
            for (size_t i = 0; i <= AsyncSocket::kReadBufferLimit / block.size() + 4; ++i) {
                if (!link.peer.trySend(block))
                    break;
            }
        });
        const bool ended = link.waitDisconnect();
        flood.join();
        ASSERT_TRUE(ended);
        EXPECT_EQ(link.rec.lastError().code, SocketError::ReadMaxedOut);
    }
}

// ---- time-outs ----

TEST(AsyncSocket, ReadTimeOutReports4)
{
    Link link;
    ASSERT_TRUE(link.connect());
    link.sock->readDataToLength(10, 0.2, 7);
    link.peer.send("12345"); // not enough
    ASSERT_TRUE(link.waitDisconnect());
    EXPECT_EQ(link.rec.lastError().code, SocketError::ReadTimeout);
    EXPECT_EQ(link.rec.readCount(), 0u);
    bool closed = false;
    link.peer.readUntilClosed(5.0, &closed);
    EXPECT_TRUE(closed);
}

// Time-outs of reads and writes that completed in time fire no later: the
// connection ends only by the time-out of the read still pending, after its
// own full time.
TEST(AsyncSocket, CompletedOperationsLeaveNoTimerBehind)
{
    Link link;
    ASSERT_TRUE(link.connect());
    link.sock->readDataToLength(3, 0.2, 1);
    link.sock->writeData("abc", 0.2, 2);
    link.peer.send("xyz");
    EXPECT_EQ(link.peer.readExactly(3), "abc");
    ASSERT_TRUE(waitUntil([&] { return link.rec.readCount() == 1 && link.rec.allWrites().size() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    link.sock->readData(0.6, 3);
    ASSERT_TRUE(link.waitDisconnect());
    EXPECT_EQ(link.rec.lastError().code, SocketError::ReadTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550));
}

// A peer that stops reading: the first write sticks in the kernel, the next
// ones wait and the count shows exactly them; its time-out then closes with 5.
TEST(AsyncSocket, StalledPeerBacksUpTheQueueThenWriteTimesOut)
{
    Link link(nullptr, 4096);
    ASSERT_TRUE(link.connect());
    const QByteArray big(32 * 1024 * 1024, 'q');
    link.sock->writeData(big, 0.5, 1);
    for (int i = 2; i <= 6; ++i)
        link.sock->writeData("small", -1, i);
    EXPECT_TRUE(waitUntil([&] { return link.sock->queneCount() == 5; }));
    ASSERT_TRUE(link.waitDisconnect());
    EXPECT_EQ(link.rec.lastError().code, SocketError::WriteTimeout);
    EXPECT_TRUE(link.rec.allWrites().empty());
    EXPECT_EQ(link.sock->queneCount(), 0);
    // Writes after the close are dropped without a callback.
    link.sock->writeData("late", -1, 9);
    EXPECT_EQ(link.sock->queneCount(), 0);
}

// The count is exact while the peer is stalled, and everything flows in order
// once the peer reads again.
TEST(AsyncSocket, QueueCountIsExactWhileThePeerIsStalled)
{
    Link link(nullptr, 4096);
    ASSERT_TRUE(link.connect());
    const QByteArray big(16 * 1024 * 1024, 'b');
    link.sock->writeData(big, -1, 1);
    ASSERT_TRUE(waitUntil([&] { return link.sock->queneCount() == 0; }));
    QByteArray expected = big;
    for (int i = 2; i <= 8; ++i) {
        const QByteArray part = "part" + QByteArray::number(i);
        link.sock->writeData(part, -1, i);
        expected += part;
        EXPECT_EQ(link.sock->queneCount(), i - 1);
    }
    EXPECT_TRUE(link.rec.allWrites().empty());
    const QByteArray got = link.peer.readExactly(static_cast<size_t>(expected.size()), 30.0);
    EXPECT_TRUE(got == expected) << "peer got " << got.size() << " of " << expected.size() << " bytes";
    ASSERT_TRUE(waitUntil([&] { return link.rec.allWrites().size() == 8; }));
    EXPECT_EQ(link.rec.allWrites(), (std::vector<long>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(link.sock->queneCount(), 0);
}

// ---- ends of a connection ----

TEST(AsyncSocket, PeerResetReports54)
{
    Link link;
    ASSERT_TRUE(link.connect());
    link.sock->readData(-1, 1);
    link.peer.closeWithReset();
    ASSERT_TRUE(link.waitDisconnect());
    EXPECT_EQ(link.rec.lastError().code, SocketError::ConnectionReset);
    EXPECT_FALSE(link.rec.lastError().closedByPeer);
    EXPECT_EQ(link.rec.disconnectCount(), 1);
}

// A clean close by the peer is reported after the reads its last bytes can
// satisfy, including a read queued after the close arrived.
TEST(AsyncSocket, CleanPeerCloseDeliversBufferedReadsFirst)
{
    Link link;
    ASSERT_TRUE(link.connect());
    link.sock->readDataToLength(3, -1, 1);
    link.peer.send("abcdef\nrest");
    link.peer.closeConnection();
    ASSERT_TRUE(waitUntil([&] { return link.rec.readCount() == 1; }));
    link.sock->readDataToData("\n", -1, 2);
    link.sock->readDataToLength(100, -1, 3); // cannot be satisfied
    ASSERT_TRUE(link.waitDisconnect());
    const auto got = link.rec.allReads();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, "abc");
    EXPECT_EQ(got[1].data, "def\n");
    EXPECT_EQ(link.rec.lastError().code, 0);
    EXPECT_TRUE(link.rec.lastError().closedByPeer);
    EXPECT_EQ(link.rec.allEvents().back(), "disconnect");
}

TEST(AsyncSocket, DisconnectDropsPendingWorkAndReportsOurClose)
{
    Link link(nullptr, 4096);
    ASSERT_TRUE(link.connect());
    link.sock->writeData(QByteArray(16 * 1024 * 1024, 'd'), -1, 1);
    link.sock->writeData("never", -1, 2);
    link.sock->readDataToLength(10, -1, 3);
    link.sock->disconnect();
    EXPECT_TRUE(link.sock->isDisconnected());
    EXPECT_EQ(link.sock->queneCount(), 0);
    link.sock->writeData("after", -1, 4);
    link.sock->readData(-1, 5);
    EXPECT_EQ(link.sock->queneCount(), 0);
    ASSERT_TRUE(link.waitDisconnect());
    EXPECT_EQ(link.rec.lastError().code, 0);
    EXPECT_FALSE(link.rec.lastError().closedByPeer);
    bool closed = false;
    const QByteArray got = link.peer.readUntilClosed(10.0, &closed);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(got.contains("never"));
    EXPECT_FALSE(got.contains("after"));
    link.sock->disconnect(); // twice: nothing more
    link.drainDelegateQueue();
    EXPECT_EQ(link.rec.disconnectCount(), 1);
    EXPECT_TRUE(link.rec.allWrites().empty());
}

TEST(AsyncSocket, DisconnectAfterWritingFlushesFirst)
{
    Link link;
    ASSERT_TRUE(link.connect());
    link.sock->writeData("one,", -1, 1);
    link.sock->writeData("two,", -1, 2);
    link.sock->writeData("three", -1, 3);
    link.sock->disconnectAfterWriting();
    link.sock->writeData("refused", -1, 4); // no new writes after the request
    bool closed = false;
    EXPECT_EQ(link.peer.readUntilClosed(10.0, &closed), "one,two,three");
    EXPECT_TRUE(closed);
    ASSERT_TRUE(link.waitDisconnect());
    EXPECT_EQ(link.rec.allWrites(), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(link.rec.lastError().code, 0);
    EXPECT_FALSE(link.rec.lastError().closedByPeer);
}

// A delegate that has no use for write reports turns them off: the bytes
// still go, in order, and the queue empties; the reports come back when
// turned on again.
TEST(AsyncSocket, WritesGoUnreportedWhenReportsAreOff)
{
    Link link;
    ASSERT_TRUE(link.connect());
    link.sock->setReportsWrites(false);
    link.sock->writeData("one,", -1, 1);
    link.sock->writeData("two,", -1, 2);
    EXPECT_EQ(link.peer.readExactly(8), "one,two,");
    ASSERT_TRUE(waitUntil([&] { return link.sock->queneCount() == 0; }));
    link.sock->setReportsWrites(true);
    link.sock->writeData("three", -1, 3);
    EXPECT_EQ(link.peer.readExactly(5), "three");
    ASSERT_TRUE(waitUntil([&] { return !link.rec.allWrites().empty(); }));
    link.drainDelegateQueue();
    EXPECT_EQ(link.rec.allWrites(), (std::vector<long>{3}));
}

TEST(AsyncSocket, DisconnectAfterReadingAndWritingWaitsForTheReads)
{
    Link link;
    ASSERT_TRUE(link.connect());
    link.sock->writeData("request", -1, 1);
    link.sock->readDataToData("\r\n", -1, 2);
    link.sock->disconnectAfterReadingAndWriting();
    EXPECT_EQ(link.peer.readExactly(7), "request");
    link.drainDelegateQueue();
    EXPECT_EQ(link.rec.disconnectCount(), 0); // the read is still pending
    link.peer.send("reply\r\n");
    ASSERT_TRUE(link.waitDisconnect());
    ASSERT_EQ(link.rec.readCount(), 1u);
    EXPECT_EQ(link.rec.allReads()[0].data, "reply\r\n");
    EXPECT_EQ(link.rec.lastError().code, 0);
}

// ---- threads ----

// The delegate runs on the queue it was given; writes from several threads at
// once each arrive whole and in each thread's order, every write is reported
// once, and the count read meanwhile from another thread never goes wrong.
TEST(AsyncSocket, WritesFromManyThreadsOnASerialDelegateQueue)
{
    auto queue = DispatchQueue::makeSerial("com.vemora.VemoraPub.masterControl");
    Link link(queue);
    ASSERT_TRUE(link.connect());
    constexpr int kThreads = 4, kPerThread = 400;
    std::atomic<bool> done{false};
    std::atomic<int> badCount{0};
    std::thread watcher([&] {
        while (!done.load()) {
            const int n = link.sock->queneCount();
            if (n < 0 || n > kThreads * kPerThread)
                badCount.fetch_add(1);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                link.sock->writeData(QByteArray::number(t) + ":" + QByteArray::number(i) + "\n", -1,
                                     t * kPerThread + i);
        });
    }
    QByteArray received;
    while (received.count('\n') < kThreads * kPerThread) {
        const QByteArray more = link.peer.readExactly(1, 10.0);
        if (more.isEmpty())
            break;
        received += more;
    }
    for (auto &w : writers)
        w.join();
    ASSERT_TRUE(waitUntil([&] { return link.rec.allWrites().size() == size_t(kThreads * kPerThread); }));
    done = true;
    watcher.join();
    EXPECT_EQ(badCount.load(), 0);
    EXPECT_EQ(link.sock->queneCount(), 0);

    std::vector<int> next(kThreads, 0);
    std::vector<long> sentOrder;
    for (const QByteArray &line : received.split('\n')) {
        if (line.isEmpty())
            continue;
        const auto parts = line.split(':');
        ASSERT_EQ(parts.size(), 2) << line.constData();
        const int t = parts[0].toInt(), i = parts[1].toInt();
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
        sentOrder.push_back(t * kPerThread + i);
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kPerThread);
    // Writes are reported in the order their bytes went out, whichever
    // thread sent them.
    std::vector<long> tags = link.rec.allWrites();
    EXPECT_EQ(tags, sentOrder);
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(std::adjacent_find(tags.begin(), tags.end()), tags.end()) << "a write reported twice";
    for (QThread *th : link.rec.allThreads())
        EXPECT_EQ(th, queue->thread());
}

// Once setDelegate returns on the delegate queue, the old delegate hears
// nothing more; the new one gets the rest.
TEST(AsyncSocket, SetDelegateOnTheDelegateQueueCutsOffTheOldDelegate)
{
    auto queue = DispatchQueue::makeSerial("com.vemora.VemoraPub.directCast");
    Link link(queue);
    Recorder second;
    ASSERT_TRUE(link.connect());
    link.rec.onRead = [&](AsyncSocket *s, const QByteArray &, long tag) {
        if (tag == 1)
            s->setDelegate(&second);
    };
    for (long tag = 1; tag <= 4; ++tag)
        link.sock->readDataToLength(2, -1, tag);
    link.peer.send("aabbccdd"); // all four reads can complete at once
    link.peer.closeConnection();
    ASSERT_TRUE(waitUntil([&] { return second.disconnectCount() == 1; }));
    link.drainDelegateQueue();
    ASSERT_EQ(link.rec.readCount(), 1u);
    EXPECT_EQ(link.rec.disconnectCount(), 0);
    ASSERT_EQ(second.readCount(), 3u);
    EXPECT_EQ(second.allReads()[0].data, "bb");

    // Cleared: nothing is called at all.
    Link quiet(queue);
    ASSERT_TRUE(quiet.connect());
    quiet.sock->setDelegate(nullptr);
    quiet.sock->readDataToLength(1, -1, 1);
    quiet.peer.send("x");
    quiet.peer.closeConnection();
    ASSERT_TRUE(waitUntil([&] { return quiet.sock->isDisconnected(); }));
    quiet.drainDelegateQueue();
    EXPECT_EQ(quiet.rec.eventCount(), 1u); // the connect only
}

// ---- lifetime ----

// Dropping the last reference mid-transfer closes the connection; the delegate
// hears nothing afterwards, whatever was in flight.
TEST(AsyncSocket, ReleasingTheSocketMidTransferStopsEverything)
{
    auto queue = DispatchQueue::makeSerial("com.vemora.test.release");
    Link link(queue, 4096);
    ASSERT_TRUE(link.connect());
    link.sock->writeData(QByteArray(8 * 1024 * 1024, 'r'), -1, 1);
    for (long tag = 1; tag <= 100; ++tag)
        link.sock->readDataToLength(1, -1, tag);
    link.peer.send(QByteArray(50, 'x'));
    ASSERT_TRUE(waitUntil([&] { return link.rec.readCount() > 0; }));
    link.sock.reset();
    const size_t seen = link.rec.eventCount();
    link.peer.send(QByteArray(50, 'y'));
    bool closed = false;
    link.peer.readUntilClosed(10.0, &closed);
    EXPECT_TRUE(closed);
    link.drainDelegateQueue();
    // Callbacks already running when the socket was released may finish, but
    // nothing starts after the release and no disconnect is reported.
    EXPECT_LE(link.rec.eventCount(), seen + 1);
    EXPECT_EQ(link.rec.disconnectCount(), 0);
}

// The owner may drop the socket from inside its own callbacks.
TEST(AsyncSocket, ReleasingTheSocketInsideACallbackIsSafe)
{
    Link link;
    ASSERT_TRUE(link.connect());
    link.rec.onRead = [&](AsyncSocket *, const QByteArray &, long) { link.sock.reset(); };
    for (long tag = 1; tag <= 3; ++tag)
        link.sock->readDataToLength(1, -1, tag);
    link.peer.send("abc");
    ASSERT_TRUE(waitUntil([&] { return link.sock == nullptr; }));
    bool closed = false;
    link.peer.readUntilClosed(10.0, &closed);
    EXPECT_TRUE(closed);
    link.drainDelegateQueue();
    EXPECT_EQ(link.rec.readCount(), 1u);
    EXPECT_EQ(link.rec.disconnectCount(), 0);

    Link second;
    ASSERT_TRUE(second.connect());
    second.rec.onDisconnect = [&](AsyncSocket *) { second.sock.reset(); };
    second.peer.closeConnection();
    ASSERT_TRUE(second.waitDisconnect());
    EXPECT_EQ(second.sock, nullptr);
}

// A socket that is the only owner of its delegate queue (as a factory that
// makes a fresh queue per socket leaves it) can be dropped from any thread,
// including its own queue, without waiting for that queue.
TEST(AsyncSocket, SocketOwningItsDelegateQueueEndsCleanly)
{
    for (bool fromOwnQueue : {false, true}) {
        SCOPED_TRACE(fromOwnQueue ? "released on its queue" : "released on the main thread");
        TcpPeer peer;
        Recorder rec;
        auto sock = AsyncSocket::create(&rec, DispatchQueue::makeSerial("com.vemora.VemoraPub.directCast"));
        ASSERT_TRUE(sock->connectToHost("127.0.0.1", peer.port(), 5.0));
        ASSERT_TRUE(peer.accept());
        std::atomic<bool> released{false};
        if (fromOwnQueue) {
            rec.onRead = [&](AsyncSocket *, const QByteArray &, long) {
                sock.reset();
                released = true;
            };
            sock->readData(-1, 1);
            peer.send("go");
            ASSERT_TRUE(waitUntil([&] { return released.load(); }));
        } else {
            ASSERT_TRUE(waitUntil([&] { return rec.isConnected(); }));
            sock.reset();
        }
        bool closed = false;
        peer.readUntilClosed(10.0, &closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(rec.disconnectCount(), 0);
    }
}

} // namespace
