/*
 * Runs a non-blocking TCP socket whose reads and writes are queued and reported to a delegate on
 * the delegate's queue. Callers' requests go into queues under m_mutex and a posted ioPump()
 * serves them in order on the I/O queue, except that a write with nothing ahead of it is sent from
 * the calling thread. Errors, timeouts, the peer's end of stream and callers' closes meet in
 * ioClose(), which acts once. Posted blocks keep the Impl alive but reach the AsyncSocket only
 * through a weak pointer, so callbacks end when the owner lets go.
 */
#include "Platform/AsyncSocket.h"

#include "Platform/SocketSupport.h"

#include <QByteArrayView>
#include <QObject>
#include <QSocketNotifier>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>

namespace Platform {

using namespace socketsupport;

namespace {
// Bytes taken from the kernel per readiness event, so one busy peer cannot
// hold the I/O queue from the other sockets.
constexpr size_t kRecvPerEvent = 1024 * 1024;
// At full chunks, one readiness event takes at most 16 of these before other sockets get their
// turn.
constexpr size_t kRecvChunk = 64 * 1024;
} // namespace

// Shared state (under m_mutex) is what callers on any thread change: the state,
// the queues of reads and writes not yet started, the delegate. Everything
// below "I/O queue only" is touched on the I/O queue alone.
class AsyncSocket::Impl : public std::enable_shared_from_this<AsyncSocket::Impl> {
public:
    // Moves forward only, so a socket connects once and cannot be used again. Closed may be set by
    // a caller before the I/O queue has closed the descriptor; m_ioClosed tells when that is done.
    enum class State { Fresh, Connecting, Connected, Closed };
    enum class CloseAfter { Nothing, ReadsAndWrites, Writes };
    enum class TimerKind { Connect, Read, Write };

    // `length` belongs to ToLength, `delimiter` and `maxLength` to ToData. A maxLength of 0 sets
    // no limit of its own, but kReadBufferLimit still applies.
    struct ReadOp {
        enum class Kind { ToLength, ToData, Available };
        Kind kind = Kind::Available;
        size_t length = 0;
        QByteArray delimiter;
        size_t maxLength = 0;
        double timeout = -1;
        long tag = 0;
        // Lets a timer tell whether the operation it was armed for is still the current one.
        uint64_t id = 0;
    };
    struct WriteOp {
        QByteArray data;
        // Bytes the kernel has already taken; sending goes on from here, whichever thread sent the
        // first part.
        qsizetype offset = 0;
        double timeout = -1;
        long tag = 0;
        uint64_t id = 0;
    };

    Impl(AsyncSocketDelegate *delegate, DispatchQueuePtr delegateQueue)
        : m_delegate(delegate), m_delegateQueue(std::move(delegateQueue)), m_io(ioQueue())
    {
    }

    // Posted blocks hold references to this object, so this runs on whichever thread drops the
    // last one.
    ~Impl() { releaseQueue(std::move(m_delegateQueue)); }

    // ---- any thread ----
    AsyncSocketDelegate *delegate() const
    {
        std::lock_guard lock(m_mutex);
        return m_delegate;
    }
    void setDelegate(AsyncSocketDelegate *d)
    {
        std::lock_guard lock(m_mutex);
        m_delegate = d;
    }

    // Takes numeric addresses only and parses before touching the state, so a bad address leaves
    // the socket Fresh for another try. True means the attempt was started; its outcome reaches
    // the delegate.
    bool connectToHost(const std::string &host, uint16_t port, double timeout, std::string *error)
    {
        SocketAddress addr;
        if (!parseAddress(host, port, addr)) {
            if (error)
                *error = "not a numeric IP address: " + host;
            return false;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_state != State::Fresh) {
                if (error)
                    *error = m_state == State::Closed ? "socket has been closed"
                                                      : "socket is already connecting or connected";
                return false;
            }
            // Set before the block is posted, so the caller can queue reads and writes right away;
            // they wait until the connection stands.
            m_state = State::Connecting;
        }
        post([addr, timeout](Impl &s) { s.ioStartConnect(addr, timeout); });
        return true;
    }

    void enqueueRead(ReadOp op)
    {
        {
            std::lock_guard lock(m_mutex);
            // Requests on a socket that is not open, or that is about to close, are ignored
            // without a report.
            if (!acceptsOps())
                return;
            op.id = m_nextId++;
            m_reads.push_back(std::move(op));
        }
        post([](Impl &s) { s.ioPump(); });
    }

    void enqueueWrite(WriteOp op)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!acceptsOps())
                return;
            op.id = m_nextId++;
            // The attempt and the push below share one lock, so another caller's write cannot get
            // between the bytes sent here and the rest of the same message.
            if (writeAtOnceLocked(op))
                return;
            m_writes.push_back(std::move(op));
            m_waitingWrites.store(static_cast<int>(m_writes.size()));
        }
        post([](Impl &s) { s.ioPump(); });
    }

    // notify false: the owner has gone; nothing more reaches the delegate.
    void closeNow(bool notify)
    {
        bool active;
        {
            std::lock_guard lock(m_mutex);
            // Done even when the socket is not active, so that notices already posted find no
            // delegate when they run.
            if (!notify) {
                m_notifyClose = false;
                m_delegate = nullptr;
            }
            active = m_state == State::Connecting || m_state == State::Connected;
            if (!active)
                return;
            // Other threads see the socket as closed from here on and new requests are refused.
            // The descriptor itself is closed later by ioCheckClosed() on the I/O queue.
            m_state = State::Closed;
            m_closeReason = SocketError{};
            dropQueuedLocked();
        }
        // The block holds the Impl, so the close is still carried out when the call came from the
        // owner's destructor.
        post([](Impl &s) { s.ioPump(); });
    }

    // Refuses new requests and lets those already accepted finish. The posted ioPump() closes at
    // once if nothing is left, otherwise ioCheckCloseAfter() closes when the last one is done.
    void closeAfter(CloseAfter what)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_state != State::Connecting && m_state != State::Connected)
                return;
            m_forbidReadsWrites = true;
            // Writes overrides ReadsAndWrites, never the other way round: after a Writes request,
            // a later ReadsAndWrites changes nothing.
            if (what == CloseAfter::Writes || m_closeAfter == CloseAfter::Nothing)
                m_closeAfter = what;
        }
        post([](Impl &s) { s.ioPump(); });
    }

    State state() const
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }

    // Counts writes not yet started; the one being sent has already left m_writes. An atomic copy
    // of the size spares callers the lock.
    int waitingWrites() const { return m_waitingWrites.load(std::memory_order_acquire); }
    void setReportsWrites(bool on) { m_reportWrites.store(on, std::memory_order_relaxed); }

    // Null pointers are skipped. The values are empty or 0 until the connection stands and are
    // kept after a close.
    void addresses(std::string *peerHost, uint16_t *peerPort, std::string *localHost, uint16_t *localPort) const
    {
        std::lock_guard lock(m_mutex);
        if (peerHost)
            *peerHost = m_peerHost;
        if (peerPort)
            *peerPort = m_peerPort;
        if (localHost)
            *localHost = m_localHost;
        if (localPort)
            *localPort = m_localPort;
    }

    const DispatchQueuePtr &delegateQueue() const { return m_delegateQueue; }

    bool setNoDelay(bool on, std::string *error)
    {
        // Under the lock the descriptor cannot be closed by the I/O queue.
        std::lock_guard lock(m_mutex);
        // Both are checked because a caller's close sets Closed at once, while m_openFd stays set
        // until the I/O queue gets to the close.
        if (m_state != State::Connected || m_openFd < 0) {
            if (error)
                *error = "socket is not connected";
            return false;
        }
        const int value = on ? 1 : 0;
        if (::setsockopt(m_openFd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) < 0) {
            if (error)
                *error = SocketError::fromErrno(errno).message;
            return false;
        }
        return true;
    }

    std::weak_ptr<AsyncSocket> m_owner; // set once by create(), before any other use

private:
    // Call with m_mutex held. Connecting counts as open, so requests can be queued ahead of the
    // connection.
    bool acceptsOps() const
    {
        return (m_state == State::Connecting || m_state == State::Connected) && !m_forbidReadsWrites;
    }
    // Call with m_mutex held. Dropped requests get no report of their own. A read or write already
    // started is not in these queues; ioClose() drops it.
    void dropQueuedLocked()
    {
        m_reads.clear();
        m_writes.clear();
        m_waitingWrites.store(0, std::memory_order_release);
    }

    // With nothing ahead of it, a write goes to the kernel from the caller's
    // thread: a stream of messages (a cast's pictures) then costs the I/O
    // thread no wake-up each. What the kernel does not take waits in the
    // queue as any write does, its offset past the bytes sent; an error is
    // left for the I/O thread's own send to find and report. True when all
    // was sent. The descriptor cannot close meanwhile: the I/O thread clears
    // m_openFd under the same lock before closing it.
    bool writeAtOnceLocked(WriteOp &op)
    {
        // Needs both an empty queue and no started write; otherwise these bytes would overtake or
        // land inside an earlier message.
        if (m_state != State::Connected || m_openFd < 0 || !m_writes.empty() || m_ioWriting)
            return false;
        // If the kernel takes 60000 of 100000 bytes, the offset stays at 60000 and false is
        // returned, so the remaining 40000 are queued.
        while (op.offset < op.data.size()) {
            // MSG_DONTWAIT keeps the caller from blocking while it holds the mutex. MSG_NOSIGNAL
            // turns a broken connection into an error code instead of a SIGPIPE that could end the
            // process.
            const ssize_t n = ::send(m_openFd, op.data.constData() + op.offset,
                                     static_cast<size_t>(op.data.size() - op.offset), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            op.offset += n;
        }
        // Posted while m_mutex is held, so reports from several callers are posted in the order of
        // their sends.
        if (m_reportWrites.load(std::memory_order_relaxed))
            notify([tag = op.tag](AsyncSocketDelegate *d, AsyncSocket *s) { d->socketDidWriteData(s, tag); });
        return true;
    }

    template <class Fn>
    void post(Fn fn)
    {
        // The reference to self keeps the Impl alive until fn has run.
        m_io->async([self = shared_from_this(), fn = std::move(fn)]() mutable { fn(*self); });
    }

    // Runs fn(delegate, socket) on the delegate queue, unless by then the owner
    // has released the socket or the delegate has been cleared.
    template <class Fn>
    void notify(Fn fn)
    {
        m_delegateQueue->async([self = shared_from_this(), fn = std::move(fn)] {
            // Held through the callback, so the socket still exists if the delegate drops its own
            // last reference inside it.
            std::shared_ptr<AsyncSocket> owner = self->m_owner.lock();
            if (!owner)
                return;
            AsyncSocketDelegate *d = self->delegate();
            if (d)
                fn(d, owner.get());
        });
    }

    // ---- I/O queue only ----
    void ioStartConnect(const SocketAddress &addr, double timeout)
    {
        // A caller may have closed the socket between connectToHost() and this block.
        if (ioCheckClosed())
            return;
        const int fd = ::socket(addr.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ioClose(SocketError::fromErrno(errno));
            return;
        }
        m_fd.reset(fd);
        // Serves two purposes: while connecting, writable means the attempt has ended; later it
        // means the kernel has room for more of a started write.
        m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, m_io->context());
        m_writeNotifier->setEnabled(false);
        QObject::connect(m_writeNotifier, &QSocketNotifier::activated, m_writeNotifier, [this] { ioWritable(); });

        // A non-blocking connect is not restarted after EINTR: it goes on by itself.
        if (::connect(fd, addr.get(), addr.length) == 0) {
            ioDidConnect();
            return;
        }
        if (errno != EINPROGRESS && errno != EINTR) {
            ioClose(SocketError::fromErrno(errno));
            return;
        }
        m_writeNotifier->setEnabled(true);
        // The connect timer belongs to no request, hence id 0; request ids start at 1.
        ioArmTimer(TimerKind::Connect, 0, timeout);
    }

    void ioFinishConnect()
    {
        int err = 0;
        socklen_t len = sizeof err;
        // Writable alone does not say whether the connect succeeded. SO_ERROR holds its result, 0
        // for success.
        if (::getsockopt(m_fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) < 0)
            err = errno;
        if (err != 0) {
            ioClose(SocketError::fromErrno(err));
            return;
        }
        ioDidConnect();
    }

    void ioDidConnect()
    {
        m_ioConnected = true;
        // A connected socket is writable nearly all the time, so the notifier would fire without
        // pause if left on.
        m_writeNotifier->setEnabled(false);
        sockaddr_storage peer{}, local{};
        socklen_t peerLen = sizeof peer, localLen = sizeof local;
        ::getpeername(m_fd.get(), reinterpret_cast<sockaddr *>(&peer), &peerLen);
        ::getsockname(m_fd.get(), reinterpret_cast<sockaddr *>(&local), &localLen);
        const std::string host = hostOf(reinterpret_cast<sockaddr *>(&peer));
        const uint16_t port = portOf(reinterpret_cast<sockaddr *>(&peer));
        {
            std::lock_guard lock(m_mutex);
            // Only Connecting advances. A caller may have set Closed meanwhile, and that must not
            // be undone.
            if (m_state == State::Connecting)
                m_state = State::Connected;
            m_peerHost = host;
            m_peerPort = port;
            m_localHost = hostOf(reinterpret_cast<sockaddr *>(&local));
            m_localPort = portOf(reinterpret_cast<sockaddr *>(&local));
            // From here on callers may set options and write directly, though requests queued
            // while connecting still go first.
            m_openFd = m_fd.get();
        }
        // Before the notice below, so that a socket closed by its caller in the meantime is not
        // reported as connected.
        if (ioCheckClosed())
            return;
        m_readNotifier = new QSocketNotifier(m_fd.get(), QSocketNotifier::Read, m_io->context());
        QObject::connect(m_readNotifier, &QSocketNotifier::activated, m_readNotifier, [this] { ioReadable(); });
        // Posted before ioPump(), so that the connection is reported ahead of the reads served
        // there.
        notify([host, port](AsyncSocketDelegate *d, AsyncSocket *s) { d->socketDidConnectToHost(s, host, port); });
        ioPump();
    }

    // Closes when a caller has closed the socket meanwhile; true when closed.
    bool ioCheckClosed()
    {
        // Turns a close that a caller marked in the shared state into the real one. Each I/O
        // handler asks this first and stops on true.
        if (m_ioClosed)
            return true;
        SocketError reason;
        {
            std::lock_guard lock(m_mutex);
            if (m_state != State::Closed)
                return false;
            reason = m_closeReason;
        }
        ioClose(reason);
        return true;
    }

    // Posted after each change a caller makes. It looks at the state afresh and does whatever is
    // possible, so an extra call with nothing to do has no effect.
    void ioPump()
    {
        const auto keep = shared_from_this();
        if (ioCheckClosed())
            return;
        // Before the connection stands nothing can be served, but a close requested with empty
        // queues still takes effect.
        if (m_ioConnected) {
            ioServeReads();
            if (m_ioClosed)
                return;
            ioServeWrites();
            if (m_ioClosed)
                return;
        }
        ioCheckCloseAfter();
    }

    void ioWritable()
    {
        // The notifier's lambda holds a bare `this`, so this reference keeps the object alive
        // until the handler returns.
        const auto keep = shared_from_this();
        if (ioCheckClosed())
            return;
        if (!m_ioConnected) {
            ioFinishConnect();
            return;
        }
        ioServeWrites();
        if (!m_ioClosed)
            ioCheckCloseAfter();
    }

    void ioReadable()
    {
        const auto keep = shared_from_this();
        if (ioCheckClosed())
            return;
        // Fills first and serves second, so data that arrived together with the end of the stream
        // can still reach waiting reads before the close.
        ioFillBuffer();
        ioServeReads();
        if (!m_ioClosed)
            ioCheckCloseAfter();
    }

    void ioCheckCloseAfter()
    {
        CloseAfter what;
        bool noWrites, noReads;
        {
            std::lock_guard lock(m_mutex);
            what = m_closeAfter;
            noWrites = m_writes.empty();
            noReads = m_reads.empty();
        }
        if (what == CloseAfter::Nothing)
            return;
        // An empty queue is not enough: a started write has left m_writes but may be only partly
        // sent. With CloseAfter::Writes, waiting reads do not delay the close and are dropped by
        // it.
        bool done = noWrites && !m_curWrite;
        if (what == CloseAfter::ReadsAndWrites)
            done = done && noReads && !m_curRead;
        if (done)
            ioClose(SocketError{});
    }

    // Sends started and queued writes until none is left or the kernel takes no more. In the
    // second case m_curWrite keeps its offset and ioWritable() goes on from there.
    void ioServeWrites()
    {
        while (!m_ioClosed) {
            if (!m_curWrite) {
                {
                    std::lock_guard lock(m_mutex);
                    if (m_writes.empty())
                        break;
                    m_curWrite = std::move(m_writes.front());
                    m_writes.pop_front();
                    // Set under the lock that empties the queue; otherwise a caller could find
                    // m_writes empty and send ahead of the write just taken.
                    m_ioWriting = true;
                    m_waitingWrites.store(static_cast<int>(m_writes.size()), std::memory_order_release);
                }
                // The time runs from the moment the write starts here, not from when it was
                // queued.
                ioArmTimer(TimerKind::Write, m_curWrite->id, m_curWrite->timeout);
            }
            WriteOp &w = *m_curWrite;
            const ssize_t n = ::send(m_fd.get(), w.data.constData() + w.offset,
                                     static_cast<size_t>(w.data.size() - w.offset), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // The kernel's send buffer is full; the notifier calls back when there is
                    // room.
                    m_writeNotifier->setEnabled(true);
                    return;
                }
                ioClose(SocketError::fromErrno(errno));
                return;
            }
            w.offset += n;
            if (w.offset == w.data.size()) {
                const long tag = w.tag;
                m_curWrite.reset();
                // Reported before a caller may write at once, so reports keep the writes' order.
                if (m_reportWrites.load(std::memory_order_relaxed))
                    notify([tag](AsyncSocketDelegate *d, AsyncSocket *s) { d->socketDidWriteData(s, tag); });
                // If more writes wait, the non-empty m_writes still keeps callers from sending
                // directly until the loop takes the next one.
                std::lock_guard lock(m_mutex);
                m_ioWriting = false;
            }
        }
        if (m_writeNotifier)
            m_writeNotifier->setEnabled(false);
    }

    qsizetype ioAvailable() const { return m_rbuf.size() - m_rpos; }

    // How much may wait in the buffer: the overall bound, or more when the
    // current read asks for a longer length.
    size_t ioBufferLimit() const
    {
        // Without this, a read for more than kReadBufferLimit bytes could never complete, since
        // filling would stop below its length.
        if (m_curRead && m_curRead->kind == ReadOp::Kind::ToLength)
            return std::max(kReadBufferLimit, m_curRead->length);
        return kReadBufferLimit;
    }

    // Drops consumed bytes, but moves the rest only when the gain is large, so small reads do not
    // shift the buffer each time. With 120000 of 200000 bytes consumed the other 80000 move to the
    // front; with 70000 consumed nothing moves. m_scanned counts from m_rpos and so stays right.
    void ioCompact()
    {
        if (m_rpos == 0)
            return;
        if (m_rpos == m_rbuf.size()) {
            m_rbuf.clear();
            m_rpos = 0;
        } else if (m_rpos > 64 * 1024 && m_rpos * 2 > m_rbuf.size()) {
            m_rbuf.remove(0, m_rpos);
            m_rpos = 0;
        }
    }

    // Stops watching when the buffer is full, so the kernel's own buffer fills and TCP slows the
    // peer down. It also stops after the end of the stream or an error, when the descriptor would
    // stay readable for good.
    void ioUpdateReadNotifier()
    {
        if (m_readNotifier)
            m_readNotifier->setEnabled(!m_eof && !m_readError && static_cast<size_t>(ioAvailable()) < ioBufferLimit());
    }

    void ioFillBuffer()
    {
        size_t taken = 0;
        while (!m_eof && !m_readError && taken < kRecvPerEvent) {
            const size_t avail = static_cast<size_t>(ioAvailable());
            const size_t limit = ioBufferLimit();
            if (avail >= limit)
                break;
            const size_t want = std::min(kRecvChunk, limit - avail);
            ioCompact();
            const qsizetype old = m_rbuf.size();
            // Grows the buffer, receives straight into it and trims it to what came: with 1000
            // bytes present and 200 received the size ends at 1200. On an error n is -1 and the
            // old size returns.
            m_rbuf.resize(old + static_cast<qsizetype>(want));
            const ssize_t n = ::recv(m_fd.get(), m_rbuf.data() + old, want, 0);
            m_rbuf.resize(old + std::max<qsizetype>(n, 0));
            if (n > 0) {
                taken += static_cast<size_t>(n);
                continue;
            }
            if (n == 0) {
                // Only noted here, as is a read error below; ioServeReads() closes after it has
                // served what is buffered.
                m_eof = true;
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                m_readError = SocketError::fromErrno(errno);
            }
            break;
        }
        ioUpdateReadNotifier();
    }

    // Completes the current read from the buffer while it can; then closes when
    // the peer has ended the stream and nothing more can be served.
    void ioServeReads()
    {
        while (!m_ioClosed) {
            if (!m_curRead) {
                {
                    std::lock_guard lock(m_mutex);
                    if (m_reads.empty())
                        break;
                    m_curRead = std::move(m_reads.front());
                    m_reads.pop_front();
                }
                // Counts from the read position, which the previous read may have moved, so each
                // read starts its search anew.
                m_scanned = 0;
                ioArmTimer(TimerKind::Read, m_curRead->id, m_curRead->timeout);
            }
            const ReadOp &r = *m_curRead;
            const qsizetype avail = ioAvailable();
            qsizetype take = 0;
            switch (r.kind) {
            case ReadOp::Kind::ToLength:
                if (static_cast<size_t>(avail) >= r.length)
                    take = static_cast<qsizetype>(r.length);
                break;
            // Takes all there is; with an empty buffer take stays 0 and the read goes on waiting.
            case ReadOp::Kind::Available: take = avail; break;
            case ReadOp::Kind::ToData: {
                const QByteArrayView view(m_rbuf.constData() + m_rpos, avail);
                // Steps back by the delimiter's length less one, in case it was split between two
                // receives. With 4 delimiter bytes and 100 searched, the search resumes at 97, so
                // a match starting in the last three old bytes is found.
                const qsizetype from = std::max<qsizetype>(0, m_scanned - r.delimiter.size() + 1);
                const qsizetype at = view.indexOf(QByteArrayView(r.delimiter), from);
                if (at >= 0) {
                    // The delimiter is part of the data delivered and counts towards maxLength.
                    take = at + r.delimiter.size();
                    if (r.maxLength > 0 && static_cast<size_t>(take) > r.maxLength) {
                        ioClose(SocketError::make(SocketError::ReadMaxedOut, "read exceeded its maximum length"));
                        return;
                    }
                } else {
                    m_scanned = avail;
                    // A delimiter still to come would end past maxLength, so waiting is pointless.
                    // At kReadBufferLimit the buffer is full and nothing more would be received
                    // for this read.
                    if ((r.maxLength > 0 && static_cast<size_t>(avail) >= r.maxLength) ||
                        static_cast<size_t>(avail) >= kReadBufferLimit) {
                        ioClose(SocketError::make(SocketError::ReadMaxedOut, "read exceeded its maximum length"));
                        return;
                    }
                }
                break;
            }
            }
            // The read stays in m_curRead and is tried again when more data arrives; later reads
            // wait behind it.
            if (take == 0)
                break;
            // Copies the bytes out, since ioCompact() may move or clear the buffer before the
            // delegate sees them.
            QByteArray data(m_rbuf.constData() + m_rpos, take);
            m_rpos += take;
            ioCompact();
            // Taken before the reset, as r refers into m_curRead.
            const long tag = r.tag;
            m_curRead.reset();
            notify([data = std::move(data), tag](AsyncSocketDelegate *d, AsyncSocket *s) {
                d->socketDidReadData(s, data, tag);
            });
        }
        if (m_ioClosed)
            return;
        // The reads may have made room, so receiving can resume.
        ioUpdateReadNotifier();
        // Reached only after the buffered data has been offered to the queued reads. An error
        // closes even with bytes left over, while an end of stream waits for them to be read.
        if (m_readError) {
            ioClose(*m_readError);
        } else if (m_eof && (m_curRead || ioAvailable() == 0)) {
            // Buffered bytes with no read asking for them wait for the next read.
            ioClose(SocketError{SocketError::None, true, "connection closed by the peer"});
        }
    }

    // Timers are not cancelled when their operation completes; ioTimerFired() ignores outdated
    // ones by id. The weak pointer keeps a long timeout from holding the Impl alive.
    void ioArmTimer(TimerKind kind, uint64_t id, double timeout)
    {
        if (!usableTimeout(timeout))
            return;
        m_io->after(timeout, [weak = weak_from_this(), kind, id] {
            if (auto self = weak.lock())
                self->ioTimerFired(kind, id);
        });
    }

    // If read 5 has completed and its timer fires while read 6 is current, the ids differ and
    // nothing happens. A match means the operation is unfinished, and the timeout closes the whole
    // socket.
    void ioTimerFired(TimerKind kind, uint64_t id)
    {
        if (ioCheckClosed())
            return;
        switch (kind) {
        case TimerKind::Connect:
            if (!m_ioConnected)
                ioClose(SocketError::make(SocketError::ConnectTimeout, "connect timed out"));
            break;
        case TimerKind::Read:
            if (m_curRead && m_curRead->id == id)
                ioClose(SocketError::make(SocketError::ReadTimeout, "read timed out"));
            break;
        case TimerKind::Write:
            if (m_curWrite && m_curWrite->id == id)
                ioClose(SocketError::make(SocketError::WriteTimeout, "write timed out"));
            break;
        }
    }

    // The one place where the descriptor is closed. Later calls return at once, so the first
    // reason is the one reported, and only one disconnect notice is posted.
    void ioClose(const SocketError &error)
    {
        if (m_ioClosed)
            return;
        m_ioClosed = true;
        bool notifyDelegate;
        {
            std::lock_guard lock(m_mutex);
            m_state = State::Closed;
            m_forbidReadsWrites = true;
            dropQueuedLocked();
            notifyDelegate = m_notifyClose;
            m_openFd = -1;
            m_ioWriting = false;
        }
        // Notifiers go before the descriptor: once closed, its number can be given to another
        // file, which they would then watch.
        delete m_readNotifier;
        m_readNotifier = nullptr;
        delete m_writeNotifier;
        m_writeNotifier = nullptr;
        m_fd.reset();
        m_curRead.reset();
        m_curWrite.reset();
        m_rbuf = QByteArray();
        m_rpos = 0;
        if (notifyDelegate)
            notify([error](AsyncSocketDelegate *d, AsyncSocket *s) { d->socketDidDisconnect(s, error); });
    }

    mutable std::mutex m_mutex;
    AsyncSocketDelegate *m_delegate;
    State m_state = State::Fresh;
    bool m_forbidReadsWrites = false;
    // Cleared when the owner has gone, so that ioClose() posts no disconnect notice.
    bool m_notifyClose = true;
    CloseAfter m_closeAfter = CloseAfter::Nothing;
    SocketError m_closeReason; // of a close asked for by a caller
    std::deque<ReadOp> m_reads;
    std::deque<WriteOp> m_writes;
    uint64_t m_nextId = 1;
    std::string m_peerHost, m_localHost;
    uint16_t m_peerPort = 0, m_localPort = 0;
    std::atomic<int> m_waitingWrites{0};
    std::atomic<bool> m_reportWrites{true};
    int m_openFd = -1;        // the connected descriptor, for options set and writes made by callers
    bool m_ioWriting = false; // the I/O thread holds a started write (m_curWrite)

    DispatchQueuePtr m_delegateQueue; // set once; moved out only by the destructor
    const DispatchQueuePtr m_io;

    // ---- I/O queue only ----
    UniqueFd m_fd;
    // Children of the I/O queue's context; deleted by ioClose.
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    // The I/O queue's own record, readable without the lock; unlike m_state, no caller changes it.
    bool m_ioConnected = false;
    bool m_ioClosed = false;
    bool m_eof = false;
    std::optional<SocketError> m_readError;
    std::optional<ReadOp> m_curRead;
    std::optional<WriteOp> m_curWrite;
    QByteArray m_rbuf; // received bytes; those before m_rpos are consumed
    qsizetype m_rpos = 0;
    qsizetype m_scanned = 0; // bytes of the buffer already searched for the delimiter
};

std::shared_ptr<AsyncSocket> AsyncSocket::create(AsyncSocketDelegate *delegate, DispatchQueuePtr delegateQueue)
{
    std::shared_ptr<AsyncSocket> sock(new AsyncSocket);
    sock->m_impl = std::make_shared<Impl>(delegate, delegateQueue ? std::move(delegateQueue) : DispatchQueue::main());
    // Set only now because a weak pointer needs the finished shared_ptr. It is weak because the
    // socket owns the Impl, and two strong pointers would keep each other alive.
    sock->m_impl->m_owner = sock;
    return sock;
}

// The delegate gets no disconnect notice for this close, and the descriptor is closed shortly
// after on the I/O queue.
AsyncSocket::~AsyncSocket() { m_impl->closeNow(false); }

void AsyncSocket::setDelegate(AsyncSocketDelegate *delegate) { m_impl->setDelegate(delegate); }
AsyncSocketDelegate *AsyncSocket::delegate() const { return m_impl->delegate(); }
DispatchQueuePtr AsyncSocket::delegateQueue() const { return m_impl->delegateQueue(); }

bool AsyncSocket::connectToHost(const std::string &host, uint16_t port, double timeoutSeconds, std::string *error)
{
    return m_impl->connectToHost(host, port, timeoutSeconds, error);
}

void AsyncSocket::readDataToLength(size_t length, double timeout, long tag)
{
    // A read of length 0 would never count as served in ioServeReads() and would block the reads
    // behind it.
    if (length == 0)
        return;
    Impl::ReadOp op;
    op.kind = Impl::ReadOp::Kind::ToLength;
    op.length = length;
    op.timeout = timeout;
    op.tag = tag;
    m_impl->enqueueRead(std::move(op));
}

void AsyncSocket::readDataToData(const QByteArray &delimiter, double timeout, long tag, size_t maxLength)
{
    // An empty delimiter marks no end for the read, so the request is ignored without a callback.
    if (delimiter.isEmpty())
        return;
    Impl::ReadOp op;
    op.kind = Impl::ReadOp::Kind::ToData;
    op.delimiter = delimiter;
    op.maxLength = maxLength;
    op.timeout = timeout;
    op.tag = tag;
    m_impl->enqueueRead(std::move(op));
}

// Completes with whatever has arrived, at least one byte.
void AsyncSocket::readData(double timeout, long tag)
{
    Impl::ReadOp op;
    op.kind = Impl::ReadOp::Kind::Available;
    op.timeout = timeout;
    op.tag = tag;
    m_impl->enqueueRead(std::move(op));
}

void AsyncSocket::writeData(const QByteArray &data, double timeout, long tag)
{
    // An empty write is ignored, so its tag is never reported.
    if (data.isEmpty())
        return;
    Impl::WriteOp op;
    op.data = data;
    op.timeout = timeout;
    op.tag = tag;
    m_impl->enqueueWrite(std::move(op));
}

void AsyncSocket::setReportsWrites(bool on) { m_impl->setReportsWrites(on); }

void AsyncSocket::disconnect() { m_impl->closeNow(true); }
void AsyncSocket::disconnectAfterWriting() { m_impl->closeAfter(Impl::CloseAfter::Writes); }
void AsyncSocket::disconnectAfterReadingAndWriting() { m_impl->closeAfter(Impl::CloseAfter::ReadsAndWrites); }

bool AsyncSocket::isConnected() const { return m_impl->state() == Impl::State::Connected; }

// Not the opposite of isConnected(): while the connection is being made both are false.
bool AsyncSocket::isDisconnected() const
{
    const Impl::State s = m_impl->state();
    return s == Impl::State::Fresh || s == Impl::State::Closed;
}

bool AsyncSocket::setNoDelay(bool on, std::string *error) { return m_impl->setNoDelay(on, error); }

int AsyncSocket::queneCount() const { return m_impl->waitingWrites(); }

std::string AsyncSocket::connectedHost() const
{
    std::string h;
    m_impl->addresses(&h, nullptr, nullptr, nullptr);
    return h;
}

uint16_t AsyncSocket::connectedPort() const
{
    uint16_t p = 0;
    m_impl->addresses(nullptr, &p, nullptr, nullptr);
    return p;
}

std::string AsyncSocket::localHost() const
{
    std::string h;
    m_impl->addresses(nullptr, nullptr, &h, nullptr);
    return h;
}

uint16_t AsyncSocket::localPort() const
{
    uint16_t p = 0;
    m_impl->addresses(nullptr, nullptr, nullptr, &p);
    return p;
}

} // namespace Platform
