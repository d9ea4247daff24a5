/*
 * Sends and receives IPv4 UDP datagrams asynchronously, reporting results to a delegate. Public
 * calls run on the caller's thread: they check their input, put an operation in a queue under the
 * mutex and post a pump to the I/O queue. There the pump makes one send and one receive current at
 * a time, arms their timers and uses socket notifiers to wait for readiness. Results go out as
 * blocks on the delegate queue; for a received datagram the delegate's answer comes back to the
 * I/O queue and decides whether the receive is finished. Closing sets a flag under the mutex
 * first, and the descriptor and notifiers are torn down later on the I/O queue.
 */
#include "Platform/AsyncUdpSocket.h"

#include "Platform/SocketSupport.h"

#include <QObject>
#include <QSocketNotifier>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>

namespace Platform {

using namespace socketsupport;

// Shared state (under m_mutex): the descriptor (made on first need by the
// caller's thread, closed on the I/O queue), the queues, the delegate. The
// current send and receive and the notifiers belong to the I/O queue.
class AsyncUdpSocket::Impl : public std::enable_shared_from_this<AsyncUdpSocket::Impl> {
public:
    struct SendOp {
        QByteArray data;
        SocketAddress to;
        double timeout = -1;
        long tag = 0;
        // Ties a timer to its operation. Sends and receives draw from the same counter, so a timer
        // that fires late cannot match a newer operation.
        uint64_t id = 0;
    };
    struct ReceiveOp {
        double timeout = -1;
        long tag = 0;
        uint64_t id = 0;
    };

    Impl(AsyncUdpSocketDelegate *delegate, DispatchQueuePtr delegateQueue)
        : m_delegate(delegate), m_delegateQueue(std::move(delegateQueue)), m_io(ioQueue())
    {
    }

    // The last reference may be held by a block on the delegate queue itself, so the queue is
    // handed to releaseQueue instead of being dropped as an ordinary member.
    ~Impl() { releaseQueue(std::move(m_delegateQueue)); }

    // ---- any thread ----
    AsyncUdpSocketDelegate *delegate() const
    {
        std::lock_guard lock(m_mutex);
        return m_delegate;
    }
    // Blocks already queued look the delegate up when they run, so callbacks still waiting go to
    // the new delegate, or are dropped if it is null.
    void setDelegate(AsyncUdpSocketDelegate *d)
    {
        std::lock_guard lock(m_mutex);
        m_delegate = d;
    }

    bool bind(uint16_t port, std::string *error, const std::string &address)
    {
        SocketAddress addr;
        if (address.empty()) {
            parseAddress("0.0.0.0", port, addr, false);
        } else if (!parseAddress(address, port, addr, false)) {
            return fail(error, "not a numeric IPv4 address: " + address);
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return fail(error, "socket is closed");
            if (m_bound)
                return fail(error, "socket is already bound");
            if (!ensureFdLocked(error))
                return false;
            // Both options have to be set before bind, because the port conflict check happens
            // there.
            const int one = 1;
            if (::setsockopt(m_fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0 ||
                ::setsockopt(m_fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) < 0)
                return fail(error, SocketError::fromErrno(errno).message);
            if (::bind(m_fd.get(), addr.get(), addr.length) < 0)
                return fail(error, SocketError::fromErrno(errno).message);
            // Set only on success, so after a failed bind the caller can try again with another
            // port on the same descriptor.
            m_bound = true;
        }
        post([](Impl &s) { s.ioPump(); });
        return true;
    }

    // Acts on the descriptor at once, while sends wait for the I/O queue: a datagram still queued
    // goes out under the new setting. Without the option, the kernel refuses sends to a broadcast
    // address.
    bool enableBroadcast(bool on, std::string *error)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return fail(error, "socket is closed");
        if (!ensureFdLocked(error))
            return false;
        const int value = on ? 1 : 0;
        if (::setsockopt(m_fd.get(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) < 0)
            return fail(error, SocketError::fromErrno(errno).message);
        return true;
    }

    // True means only that the datagram was queued; the outcome comes later through the delegate.
    // False means nothing was queued and no callback follows: empty or oversized data, an address
    // that does not parse, a closed socket or no descriptor.
    bool send(const QByteArray &data, const std::string &host, uint16_t port, double timeout, long tag)
    {
        if (data.isEmpty() || data.size() > kMaxDatagram)
            return false;
        SendOp op;
        if (!parseAddress(host, port, op.to, false))
            return false;
        op.data = data;
        op.timeout = timeout;
        op.tag = tag;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed || !ensureFdLocked(nullptr))
                return false;
            // The id is taken and the operation queued under one lock, so ids rise in queue order
            // even when several threads send.
            op.id = m_nextId++;
            m_sends.push_back(std::move(op));
        }
        post([](Impl &s) { s.ioPump(); });
        return true;
    }

    void receive(double timeout, long tag)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed || !ensureFdLocked(nullptr))
                return;
            m_receives.push_back(ReceiveOp{timeout, tag, m_nextId++});
        }
        post([](Impl &s) { s.ioPump(); });
    }

    void close(bool notify)
    {
        {
            std::lock_guard lock(m_mutex);
            // Done even if the socket is already closed: when close(true) came first and its
            // teardown has not run yet, a later close(false) still suppresses the close callback.
            if (!notify) {
                m_notifyClose = false;
                m_delegate = nullptr;
            }
            if (m_closed)
                return;
            // From here new sends and receives are refused, and ioCheckClosed stops I/O work that
            // was posted earlier. Operations still queued are dropped without a callback.
            m_closed = true;
            m_sends.clear();
            m_receives.clear();
        }
        post([](Impl &s) { s.ioClose(); });
    }

    bool isClosed() const
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }

    // Port 0 passed to bind lets the kernel choose, and this reads the chosen port back. The
    // result is 0 without a descriptor, and also for one that has no port yet.
    uint16_t localPort() const
    {
        std::lock_guard lock(m_mutex);
        if (!m_fd.valid())
            return 0;
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        if (::getsockname(m_fd.get(), reinterpret_cast<sockaddr *>(&local), &len) < 0)
            return 0;
        return portOf(reinterpret_cast<sockaddr *>(&local));
    }

    std::weak_ptr<AsyncUdpSocket> m_owner; // set once by create(), before any other use

private:
    enum class TimerKind { Send, Receive };

    static bool fail(std::string *error, const std::string &text)
    {
        if (error)
            *error = text;
        return false;
    }

    // The caller holds m_mutex and has already checked m_closed; without that check, a call after
    // the teardown would open a new descriptor.
    bool ensureFdLocked(std::string *error)
    {
        if (m_fd.valid())
            return true;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return fail(error, SocketError::fromErrno(errno).message);
        m_fd.reset(fd);
        return true;
    }

    template <class Fn>
    void post(Fn fn)
    {
        // The block owns a reference, so the state outlives its socket object until the posted
        // work has run.
        m_io->async([self = shared_from_this(), fn = std::move(fn)]() mutable { fn(*self); });
    }

    // Runs fn(delegate, socket) on the delegate queue unless the owner has
    // released the socket or the delegate has been cleared by then.
    template <class Fn>
    void notify(Fn fn)
    {
        m_delegateQueue->async([self = shared_from_this(), fn = std::move(fn)] {
            std::shared_ptr<AsyncUdpSocket> owner = self->m_owner.lock();
            if (!owner)
                return;
            // delegate() releases the mutex before the call is made, so the delegate may call back
            // into the socket without deadlock.
            if (AsyncUdpSocketDelegate *d = self->delegate())
                fn(d, owner.get());
        });
    }

    // ---- I/O queue only ----
    bool ioCheckClosed()
    {
        if (m_ioClosed)
            return true;
        {
            std::lock_guard lock(m_mutex);
            if (!m_closed)
                return false;
        }
        // Called after the lock is released, because ioClose takes the same non-recursive mutex.
        // Work that runs ahead of the posted close does the teardown here, and the posted one then
        // finds m_ioClosed set.
        ioClose();
        return true;
    }

    // Makes the notifiers once the descriptor exists; false without one.
    bool ioEnsureNotifiers()
    {
        if (m_ioFd >= 0)
            return true;
        {
            std::lock_guard lock(m_mutex);
            // The copy lets the I/O queue make its system calls without the mutex. It stays valid
            // because the descriptor is closed on this same queue.
            m_ioFd = m_fd.get();
        }
        if (m_ioFd < 0)
            return false;
        m_readNotifier = new QSocketNotifier(m_ioFd, QSocketNotifier::Read, m_io->context());
        // A notifier made with a descriptor starts enabled, and a UDP socket is writable nearly
        // all the time, so both are switched off until there is something to wait for.
        m_readNotifier->setEnabled(false);
        QObject::connect(m_readNotifier, &QSocketNotifier::activated, m_readNotifier, [this] { ioReadable(); });
        m_writeNotifier = new QSocketNotifier(m_ioFd, QSocketNotifier::Write, m_io->context());
        m_writeNotifier->setEnabled(false);
        QObject::connect(m_writeNotifier, &QSocketNotifier::activated, m_writeNotifier, [this] { ioPump(); });
        return true;
    }

    void ioPump()
    {
        const auto keep = shared_from_this();
        if (ioCheckClosed() || !ioEnsureNotifiers())
            return;
        ioServeSends();
        ioServeReceive();
    }

    void ioServeSends()
    {
        while (true) {
            if (!m_curSend) {
                {
                    std::lock_guard lock(m_mutex);
                    if (m_sends.empty())
                        break;
                    m_curSend = std::move(m_sends.front());
                    m_sends.pop_front();
                }
                // The clock starts when the send becomes current, not when it was queued. With two
                // sends of 5 seconds each, the second gets its full 5 seconds after the first is
                // done.
                ioArmTimer(TimerKind::Send, m_curSend->id, m_curSend->timeout);
            }
            const SendOp &s = *m_curSend;
            const ssize_t n = ::sendto(m_ioFd, s.data.constData(), static_cast<size_t>(s.data.size()), MSG_NOSIGNAL,
                                       s.to.get(), s.to.length);
            // Copied out because s refers into m_curSend, which is reset before the callback is
            // queued.
            const long tag = s.tag;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // The datagram stays in m_curSend, so the next pump retries it under the timer
                    // already running. Later sends wait behind it, which keeps call order.
                    m_writeNotifier->setEnabled(true);
                    return;
                }
                const SocketError e = SocketError::fromErrno(errno);
                m_curSend.reset();
                notify([tag, e](AsyncUdpSocketDelegate *d, AsyncUdpSocket *sock) {
                    d->udpSocketDidNotSendData(sock, tag, e);
                });
                // A failed datagram is reported and the next one is tried; one unreachable target
                // does not hold up the queue.
                continue;
            }
            m_curSend.reset();
            notify([tag](AsyncUdpSocketDelegate *d, AsyncUdpSocket *sock) { d->udpSocketDidSendData(sock, tag); });
        }
        // Nothing is left to send; left on, the notifier would keep firing for as long as the
        // socket is writable.
        m_writeNotifier->setEnabled(false);
    }

    // Takes the next receive when none is current, and listens while a receive
    // is armed and no datagram is with the delegate.
    void ioServeReceive()
    {
        if (!m_curReceive) {
            {
                std::lock_guard lock(m_mutex);
                if (!m_receives.empty()) {
                    m_curReceive = m_receives.front();
                    m_receives.pop_front();
                }
            }
            if (m_curReceive) {
                m_receiveTimedOut = false;
                ioArmTimer(TimerKind::Receive, m_curReceive->id, m_curReceive->timeout);
            }
        }
        // While the delegate holds a datagram, later ones wait in the kernel's buffer, so at most
        // one is handed over at a time.
        m_readNotifier->setEnabled(m_curReceive && !m_deliveryInFlight);
    }

    void ioReadable()
    {
        const auto keep = shared_from_this();
        if (ioCheckClosed())
            return;
        if (!m_curReceive || m_deliveryInFlight) {
            m_readNotifier->setEnabled(false);
            return;
        }
        // One byte more than any IPv4 datagram can carry, so none is cut short.
        QByteArray data(kMaxDatagram + 1, Qt::Uninitialized);
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(m_ioFd, data.data(), static_cast<size_t>(data.size()), 0,
                                     reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (n < 0)
            return; // EAGAIN, EINTR, or an error queued by ICMP: wait for the next datagram
        // n may be 0: UDP allows empty datagrams, and one is delivered as empty data.
        data.resize(n);
        const std::string host = hostOf(reinterpret_cast<sockaddr *>(&from));
        const uint16_t port = portOf(reinterpret_cast<sockaddr *>(&from));
        const long tag = m_curReceive->tag;
        const uint64_t id = m_curReceive->id;
        m_deliveryInFlight = true;
        m_readNotifier->setEnabled(false);
        // Does the same owner and delegate checks as notify, but needs the delegate's answer. With
        // no owner or delegate, consumed stays false and the receive remains current.
        m_delegateQueue->async([self = shared_from_this(), data = std::move(data), host, port, tag, id] {
            bool consumed = false;
            if (std::shared_ptr<AsyncUdpSocket> owner = self->m_owner.lock()) {
                if (AsyncUdpSocketDelegate *d = self->delegate())
                    consumed = d->udpSocketDidReceiveData(owner.get(), data, host, port, tag);
            }
            // Posted whatever the outcome; otherwise m_deliveryInFlight would stay set and reading
            // would not resume.
            self->post([consumed, id](Impl &s) { s.ioDelivered(consumed, id); });
        });
    }

    void ioDelivered(bool consumed, uint64_t id)
    {
        m_deliveryInFlight = false;
        if (ioCheckClosed())
            return;
        // A datagram the delegate declines leaves the receive current, with its original timer
        // still running. If that timer fired in the meantime, the time-out is reported now.
        if (m_curReceive && m_curReceive->id == id) {
            if (consumed)
                m_curReceive.reset();
            else if (m_receiveTimedOut)
                ioReceiveTimedOut();
        }
        ioServeReceive();
    }

    void ioReceiveTimedOut()
    {
        const long tag = m_curReceive->tag;
        m_curReceive.reset();
        const SocketError e = SocketError::make(SocketError::ReadTimeout, "receive timed out");
        notify(
            [tag, e](AsyncUdpSocketDelegate *d, AsyncUdpSocket *sock) { d->udpSocketDidNotReceiveData(sock, tag, e); });
    }

    void ioArmTimer(TimerKind kind, uint64_t id, double timeout)
    {
        if (!usableTimeout(timeout))
            return;
        // The weak reference keeps a long timer from holding the state alive after the socket is
        // gone. A time-out that usableTimeout rejects arms nothing, so the operation waits without
        // limit.
        m_io->after(timeout, [weak = weak_from_this(), kind, id] {
            if (auto self = weak.lock())
                self->ioTimerFired(kind, id);
        });
    }

    void ioTimerFired(TimerKind kind, uint64_t id)
    {
        if (ioCheckClosed())
            return;
        if (kind == TimerKind::Send) {
            // A send is still current here only if the socket was not writable. It is dropped, and
            // the pump goes on to the next one.
            if (m_curSend && m_curSend->id == id) {
                const long tag = m_curSend->tag;
                m_curSend.reset();
                const SocketError e = SocketError::make(SocketError::WriteTimeout, "send timed out");
                notify([tag, e](AsyncUdpSocketDelegate *d, AsyncUdpSocket *sock) {
                    d->udpSocketDidNotSendData(sock, tag, e);
                });
                ioPump();
            }
            return;
        }
        if (!m_curReceive || m_curReceive->id != id)
            return;
        // For example, a receive with a 2 second time-out gets a datagram at 1.9 s and the timer
        // fires at 2.0 s while the delegate is looking at it. If the delegate accepts it, no
        // time-out is reported; if it declines, ioDelivered reports one.
        if (m_deliveryInFlight) {
            // The delegate has a datagram of this receive: it decides first.
            m_receiveTimedOut = true;
            return;
        }
        ioReceiveTimedOut();
        ioServeReceive();
    }

    void ioClose()
    {
        if (m_ioClosed)
            return;
        m_ioClosed = true;
        // The notifiers go before the descriptor, so the event loop is not left watching a closed
        // number that the system may reuse. Deleting them also ends the connections whose lambdas
        // hold a raw this.
        delete m_readNotifier;
        m_readNotifier = nullptr;
        delete m_writeNotifier;
        m_writeNotifier = nullptr;
        m_curSend.reset();
        m_curReceive.reset();
        bool notifyDelegate;
        {
            std::lock_guard lock(m_mutex);
            // Under the mutex because localPort reads m_fd from other threads.
            m_fd.reset();
            m_ioFd = -1;
            notifyDelegate = m_notifyClose;
        }
        if (notifyDelegate)
            notify([](AsyncUdpSocketDelegate *d, AsyncUdpSocket *sock) { d->udpSocketDidClose(sock, SocketError{}); });
    }

    mutable std::mutex m_mutex;
    AsyncUdpSocketDelegate *m_delegate;
    UniqueFd m_fd;
    bool m_bound = false;
    bool m_closed = false;
    // Read when the teardown runs, not when close is called.
    bool m_notifyClose = true;
    uint64_t m_nextId = 1;
    std::deque<SendOp> m_sends;
    std::deque<ReceiveOp> m_receives;

    DispatchQueuePtr m_delegateQueue; // set once; moved out only by the destructor
    const DispatchQueuePtr m_io;

    // ---- I/O queue only ----
    int m_ioFd = -1;
    QSocketNotifier *m_readNotifier = nullptr; // children of the I/O queue's context
    QSocketNotifier *m_writeNotifier = nullptr;
    bool m_ioClosed = false;
    bool m_deliveryInFlight = false;
    bool m_receiveTimedOut = false;
    std::optional<SendOp> m_curSend;
    std::optional<ReceiveOp> m_curReceive;
};

std::shared_ptr<AsyncUdpSocket> AsyncUdpSocket::create(AsyncUdpSocketDelegate *delegate, DispatchQueuePtr delegateQueue)
{
    std::shared_ptr<AsyncUdpSocket> sock(new AsyncUdpSocket);
    sock->m_impl = std::make_shared<Impl>(delegate, delegateQueue ? std::move(delegateQueue) : DispatchQueue::main());
    // A weak reference, since the socket owns the Impl; a strong one would form a cycle and the
    // destructor would not run.
    sock->m_impl->m_owner = sock;
    return sock;
}

// Only starts the teardown: the posted block keeps the Impl alive until the I/O queue has closed
// the descriptor.
AsyncUdpSocket::~AsyncUdpSocket() { m_impl->close(false); }

bool AsyncUdpSocket::bindToPort(uint16_t port, std::string *error, const std::string &address)
{
    return m_impl->bind(port, error, address);
}

bool AsyncUdpSocket::enableBroadcast(bool on, std::string *error) { return m_impl->enableBroadcast(on, error); }

bool AsyncUdpSocket::sendData(const QByteArray &data, const std::string &host, uint16_t port, double timeout, long tag)
{
    return m_impl->send(data, host, port, timeout, tag);
}

void AsyncUdpSocket::receiveWithTimeout(double timeout, long tag) { m_impl->receive(timeout, tag); }
void AsyncUdpSocket::close() { m_impl->close(true); }
bool AsyncUdpSocket::isClosed() const { return m_impl->isClosed(); }
uint16_t AsyncUdpSocket::localPort() const { return m_impl->localPort(); }
void AsyncUdpSocket::setDelegate(AsyncUdpSocketDelegate *delegate) { m_impl->setDelegate(delegate); }
AsyncUdpSocketDelegate *AsyncUdpSocket::delegate() const { return m_impl->delegate(); }

} // namespace Platform
