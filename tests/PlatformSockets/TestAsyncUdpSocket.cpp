// AsyncUdpSocket on loopback: binding with reuse, the receive that stays armed
// while datagrams are not consumed, time-outs, broadcast and lifetime.

#include "Platform/AsyncUdpSocket.h"
#include "SocketTestKit.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <vector>

using namespace Platform;
using namespace sockettest;

namespace {

// The tests drive sockets over loopback and read the outcome from a recording delegate. Callbacks
// append to the recorder's lists under its mutex, while the test thread polls copies of those
// lists through waitUntil until the expected state appears. To show that something did not happen,
// a test first passes through drain or waits for a later event, then reads the lists again. Each
// recorder is declared before the sockets that hold its raw pointer, so it is destroyed after
// them; keep that order in new tests.
struct Datagram {
    QByteArray data;
    std::string host;
    uint16_t port;
    // Tag of the receive that took the datagram, not of the send: the sends in the first receive
    // test use tag 1, yet their datagrams arrive with 7 and 8.
    long tag;
};

class UdpRecorder : public AsyncUdpSocketDelegate {
public:
    // The return value tells the socket whether the datagram was consumed. It is recorded before
    // consume is asked, so a refused datagram still counts in datagramCount().
    bool udpSocketDidReceiveData(AsyncUdpSocket *, const QByteArray &data, const std::string &host, uint16_t port,
                                 long tag) override
    {
        std::lock_guard l(m);
        received.push_back({data, host, port, tag});
        threads.push_back(QThread::currentThread());
        return consume ? consume(data) : true;
    }
    void udpSocketDidNotReceiveData(AsyncUdpSocket *, long tag, const SocketError &e) override
    {
        std::lock_guard l(m);
        receiveTimeouts.push_back({tag, e});
        threads.push_back(QThread::currentThread());
    }
    void udpSocketDidSendData(AsyncUdpSocket *, long tag) override
    {
        std::lock_guard l(m);
        sent.push_back(tag);
        threads.push_back(QThread::currentThread());
    }
    void udpSocketDidNotSendData(AsyncUdpSocket *, long tag, const SocketError &e) override
    {
        std::lock_guard l(m);
        notSent.push_back({tag, e});
        threads.push_back(QThread::currentThread());
    }
    // Only the number of closes is kept. The thread is not recorded, so allThreads() speaks for
    // the send and receive callbacks alone.
    void udpSocketDidClose(AsyncUdpSocket *, const SocketError &) override
    {
        std::lock_guard l(m);
        ++closes;
    }

    std::vector<Datagram> datagrams()
    {
        std::lock_guard l(m);
        return received;
    }
    size_t datagramCount()
    {
        std::lock_guard l(m);
        return received.size();
    }
    std::vector<long> sentTags()
    {
        std::lock_guard l(m);
        return sent;
    }
    std::vector<std::pair<long, SocketError>> failedSends()
    {
        std::lock_guard l(m);
        return notSent;
    }
    std::vector<std::pair<long, SocketError>> timeouts()
    {
        std::lock_guard l(m);
        return receiveTimeouts;
    }
    int closeCount()
    {
        std::lock_guard l(m);
        return closes;
    }
    std::vector<QThread *> allThreads()
    {
        std::lock_guard l(m);
        return threads;
    }

    // Left empty, every datagram counts as consumed. Since the lock is held and std::mutex is not
    // recursive, the function must not call this recorder's accessors. It is assigned without the
    // lock, so set it before arming a receive.
    std::function<bool(const QByteArray &)> consume; // called under the lock

private:
    std::mutex m;
    std::vector<Datagram> received;
    std::vector<std::pair<long, SocketError>> receiveTimeouts;
    std::vector<long> sent;
    std::vector<std::pair<long, SocketError>> notSent;
    std::vector<QThread *> threads;
    int closes = 0;
};

// The order matters: work on the I/O queue may post callbacks to q, so the I/O queue is passed
// first and q second. The other way round, a callback posted in between could still be pending on
// return.
void drain(const DispatchQueuePtr &q)
{
    socketsupport::ioQueue()->sync([] {});
    q->sync([] {});
}

TEST(AsyncUdpSocket, TwoSocketsBindOnePortWithReuse)
{
    UdpRecorder a, b;
    auto first = AsyncUdpSocket::create(&a);
    std::string err;
    // Port 0 lets the system pick a free port, which localPort() then reports; a fixed number
    // could clash with another program.
    ASSERT_TRUE(first->bindToPort(0, &err, "127.0.0.1")) << err;
    const uint16_t port = first->localPort();
    ASSERT_NE(port, 0);
    auto second = AsyncUdpSocket::create(&b);
    EXPECT_TRUE(second->bindToPort(port, &err, "127.0.0.1")) << err;
    EXPECT_EQ(second->localPort(), port);
    EXPECT_FALSE(second->bindToPort(port, &err)) << "a socket binds once";
    EXPECT_FALSE(second->bindToPort(1, &err, "not-an-address"));
}

// A datagram reported as not consumed leaves the same receive armed: the next
// datagram comes with the same tag; one that arrives with no receive armed
// waits for the next receive.
TEST(AsyncUdpSocket, NotConsumedDatagramKeepsTheReceiveArmed)
{
    auto queue = DispatchQueue::makeSerial("com.vemora.test.udp");
    UdpRecorder rec, senderRec;
    // Refusing "one" keeps the receive with tag 7 armed, so "two" arrives under 7 as well.
    // Accepting "two" ends that receive, and "three" has to wait for tag 8.
    rec.consume = [](const QByteArray &d) { return d != "one"; };
    auto receiver = AsyncUdpSocket::create(&rec, queue);
    ASSERT_TRUE(receiver->bindToPort(0, nullptr, "127.0.0.1"));
    auto sender = AsyncUdpSocket::create(&senderRec, queue);
    receiver->receiveWithTimeout(-1, 7);
    for (const char *text : {"one", "two", "three"})
        ASSERT_TRUE(sender->sendData(text, "127.0.0.1", receiver->localPort(), -1, 1));
    ASSERT_TRUE(waitUntil([&] { return rec.datagramCount() == 2; }));
    // Reaching two does not show that a third callback isn't already queued; the drain lets such a
    // callback land before the count is read again.
    drain(queue);
    EXPECT_EQ(rec.datagramCount(), 2u) << "the third datagram has no receive";
    receiver->receiveWithTimeout(-1, 8);
    ASSERT_TRUE(waitUntil([&] { return rec.datagramCount() == 3; }));
    const auto got = rec.datagrams();
    EXPECT_EQ(got[0].data, "one");
    EXPECT_EQ(got[0].tag, 7);
    EXPECT_EQ(got[1].data, "two");
    EXPECT_EQ(got[1].tag, 7);
    EXPECT_EQ(got[2].data, "three");
    EXPECT_EQ(got[2].tag, 8);
    EXPECT_EQ(got[0].host, "127.0.0.1");
    // The sender was never bound explicitly; sending gave it a local port, and the receiver must
    // see that same port as the source.
    EXPECT_EQ(got[0].port, sender->localPort());
    // Send reports are separate callbacks from the arrivals, so seeing all three datagrams does
    // not mean all three reports are in yet.
    ASSERT_TRUE(waitUntil([&] { return senderRec.sentTags().size() == 3; }));
    // Callbacks must run on the queue given to create(), not on the I/O queue or the test's
    // thread.
    for (QThread *t : rec.allThreads())
        EXPECT_EQ(t, queue->thread());
    EXPECT_TRUE(rec.timeouts().empty());
}

TEST(AsyncUdpSocket, ReceiveTimeOutReports4AndTheSocketStaysOpen)
{
    UdpRecorder rec, senderRec;
    auto sock = AsyncUdpSocket::create(&rec);
    ASSERT_TRUE(sock->bindToPort(0, nullptr, "127.0.0.1"));
    // No sender exists yet, so the time-out is the only way this receive can end.
    sock->receiveWithTimeout(0.2, 9);
    ASSERT_TRUE(waitUntil([&] { return !rec.timeouts().empty(); }));
    EXPECT_EQ(rec.timeouts()[0].first, 9);
    EXPECT_EQ(rec.timeouts()[0].second.code, SocketError::ReadTimeout);
    EXPECT_FALSE(sock->isClosed());

    auto sender = AsyncUdpSocket::create(&senderRec);
    // A second receive on the same socket must work normally after the first expired. The final
    // count of one shows that the old time-out is not reported again.
    sock->receiveWithTimeout(5.0, 10);
    ASSERT_TRUE(sender->sendData("late", "127.0.0.1", sock->localPort(), -1, 1));
    ASSERT_TRUE(waitUntil([&] { return rec.datagramCount() == 1; }));
    EXPECT_EQ(rec.datagrams()[0].tag, 10);
    EXPECT_EQ(rec.timeouts().size(), 1u);
}

// Loopback's broadcast address stays on this machine: refused without the
// broadcast option, delivered to a wildcard-bound socket with it.
TEST(AsyncUdpSocket, BroadcastNeedsTheOption)
{
    UdpRecorder rec, senderRec;
    auto receiver = AsyncUdpSocket::create(&rec);
    ASSERT_TRUE(receiver->bindToPort(0));
    receiver->receiveWithTimeout(-1, 1);
    const uint16_t port = receiver->localPort();
    auto sender = AsyncUdpSocket::create(&senderRec);
    // The send is accepted here because queuing succeeds; the system's refusal comes later through
    // the delegate, with the errno value as its code.
    ASSERT_TRUE(sender->sendData("no", "127.255.255.255", port, -1, 1));
    ASSERT_TRUE(waitUntil([&] { return !senderRec.failedSends().empty(); }));
    EXPECT_EQ(senderRec.failedSends()[0].first, 1);
    EXPECT_EQ(senderRec.failedSends()[0].second.code, EACCES);

    std::string err;
    // The option is set on the socket whose send just failed, which also shows that a failed send
    // leaves it usable.
    ASSERT_TRUE(sender->enableBroadcast(true, &err)) << err;
    ASSERT_TRUE(sender->sendData("probe", "127.255.255.255", port, -1, 2));
    ASSERT_TRUE(waitUntil([&] { return rec.datagramCount() == 1; }));
    EXPECT_EQ(rec.datagrams()[0].data, "probe");
    EXPECT_EQ(senderRec.sentTags(), std::vector<long>{2});
}

TEST(AsyncUdpSocket, SendsThatCannotBeQueuedAreRefused)
{
    UdpRecorder rec;
    auto sock = AsyncUdpSocket::create(&rec);
    EXPECT_FALSE(sock->sendData("x", "not-an-address", 1, -1, 1));
    EXPECT_FALSE(sock->sendData({}, "127.0.0.1", 1, -1, 1));
    // One byte over the limit is the smallest size that must be refused.
    EXPECT_FALSE(sock->sendData(QByteArray(AsyncUdpSocket::kMaxDatagram + 1, 'x'), "127.0.0.1", 1, -1, 1));
    // An explicit close is reported to the delegate, unlike releasing the socket, after which the
    // last test expects a close count of 0.
    sock->close();
    ASSERT_TRUE(waitUntil([&] { return rec.closeCount() == 1; }));
    EXPECT_TRUE(sock->isClosed());
    EXPECT_FALSE(sock->sendData("x", "127.0.0.1", 1, -1, 1));
    EXPECT_FALSE(sock->bindToPort(0));
}

// Releasing the socket with a receive armed and datagrams on the way: no
// callback follows, and the port is free again.
TEST(AsyncUdpSocket, ReleasingTheSocketStopsCallbacks)
{
    auto queue = DispatchQueue::makeSerial("com.vemora.test.udprelease");
    UdpRecorder rec, senderRec;
    auto sock = AsyncUdpSocket::create(&rec, queue);
    ASSERT_TRUE(sock->bindToPort(0, nullptr, "127.0.0.1"));
    const uint16_t port = sock->localPort();
    // Refusing "a" keeps the receive armed, so its 0.3 time-out is still pending when the socket
    // is released.
    rec.consume = [](const QByteArray &) { return false; };
    sock->receiveWithTimeout(0.3, 1);
    auto sender = AsyncUdpSocket::create(&senderRec, queue);
    ASSERT_TRUE(sender->sendData("a", "127.0.0.1", port, -1, 1));
    ASSERT_TRUE(waitUntil([&] { return rec.datagramCount() == 1; }));
    sock.reset();
    for (int i = 0; i < 5; ++i)
        sender->sendData("b", "127.0.0.1", port, -1, 2);
    // Six is "a" plus the five "b" sends. Waiting for them ensures the datagrams have really gone
    // out before the recorder is checked for silence.
    ASSERT_TRUE(waitUntil([&] { return senderRec.sentTags().size() == 6; }));
    drain(queue);
    EXPECT_EQ(rec.datagramCount(), 1u);
    EXPECT_TRUE(rec.timeouts().empty());
    EXPECT_EQ(rec.closeCount(), 0);

    // Give the receive's time-out a chance to fire had it survived.
    UdpRecorder probe;
    auto again = AsyncUdpSocket::create(&probe, queue);
    std::string err;
    EXPECT_TRUE(again->bindToPort(port, &err, "127.0.0.1")) << err;
    // This time-out is longer than the released receive's 0.3 and starts later, so once it fires
    // the old one would already have been due.
    again->receiveWithTimeout(0.4, 3);
    ASSERT_TRUE(waitUntil([&] { return !probe.timeouts().empty(); }));
    EXPECT_TRUE(rec.timeouts().empty());
}

} // namespace
