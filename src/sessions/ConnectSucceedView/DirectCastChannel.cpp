/*
 * Sends a text heartbeat once a second and picks start and stop commands out of whatever the
 * receiver writes back. The timer tick counts silence and replaces the socket when it lasts too
 * long, while a read with the direct-cast tag clears that count and feeds the command parser.
 * Reads arrive on the socket's queue, so the pending text and the socket pointer sit behind
 * m_mutex, and commands hop to the main queue before they reach the delegate. m_closed is shared
 * with that queued work, which checks it before using the delegate.
 */
#include "ConnectSucceedView/DirectCastChannel.h"

#include "App/SessionGlobals.h"
#include "ConnectSucceedView/SessionJson.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

using Platform::AsyncSocket;

namespace {
// Process-wide, 0 at launch, never reset.
std::atomic<std::int64_t> g_directCastSequence{0};
} // namespace

std::int64_t DirectCastChannel::sequence() { return g_directCastSequence.load(); }

DirectCastChannel::DirectCastChannel(Options options, DirectCastChannelDelegate *delegate)
    : m_options(std::move(options)), m_delegate(delegate)
{
    const SessionTimerFactory factory = timerFactoryOrDefault(m_options.timers);
    m_timer = factory("directCastTimer");
}

DirectCastChannel::~DirectCastChannel() { close(); }

QByteArray DirectCastChannel::heartbeatText(const QString &host, std::int64_t cseq, const QString &name,
                                            std::int64_t status)
{
    // The name is one header line: a CR or LF in it would end the header early.
    QString line = name;
    line.remove('\r');
    line.remove('\n');
    return QStringLiteral("OPTIONS rtsp://%1 RTSP/1.0\r\nCSeq: %2\r\nName: %3\r\nStatus: %4\r\nSystem: 1\r\n"
                          "Content-Length: 0\r\n\r\n")
        .arg(host)
        .arg(cseq)
        .arg(line)
        .arg(status)
        .toUtf8();
}

void DirectCastChannel::open()
{
    connectSocket();
    startDirectCastRelated();
}

void DirectCastChannel::connectSocket()
{
    auto socket = SessionGlobals::createDirectCastSocket(m_options.host, m_options.port, this);
    // The socket and the pending text change together: half an object from the old connection must
    // not be joined to the first bytes of the new one.
    std::lock_guard lock(m_mutex);
    m_socket = socket;
    m_pending.clear();
}

void DirectCastChannel::startDirectCastRelated() { directCastStartTimer(); }

void DirectCastChannel::directCastStartTimer()
{
    if (m_closed->load())
        return;
    Platform::LogInfo("start directCast heartBeat!");
    m_timer->stop();
    m_timer->startRepeating(kHeartbeatSeconds, [this] { sendDirectCastHeartBeat(); });
}

void DirectCastChannel::directCastStopTimer() { m_timer->stop(); }

void DirectCastChannel::sendDirectCastHeartBeat()
{
    if (m_closed->load())
        return;
    // Each tick adds one and a tagged read sets the count back to 0. After six ticks without a
    // read the seventh reaches kSilentTicks, replaces the connection, restarts the timer and still
    // sends its heartbeat below.
    const std::int64_t ticks = m_directCastTimeout.load() + 1;
    m_directCastTimeout = ticks;
    if (ticks >= kSilentTicks) {
        directCastStopTimer();
        connectSocket();
        directCastStartTimer();
        m_directCastTimeout = 0;
        Platform::LogWarn("direct cast heartbeat time out, connection replaced");
    }
    // fetch_add returns the value before the increment, so the first heartbeat of the process
    // carries CSeq 0. The numbering runs on across reconnects and across channels.
    const std::int64_t cseq = g_directCastSequence.fetch_add(1);
    const QString name = Platform::UserDefaults::standard().stringForKey("VemoraMacClientName");
    const std::int64_t status = (m_delegate && m_delegate->directCast_isMirroring()) ? 1 : 0;
    SessionGlobals::directCastSendCommandToReceive(
        QString::fromUtf8(heartbeatText(m_options.host, cseq, name, status)));
}

void DirectCastChannel::close()
{
    // The exchange lets one caller through, so a close followed by the destructor does the work
    // once. Raising the flag first also makes reads and ticks that come later return early.
    if (m_closed->exchange(true))
        return;
    directCastStopTimer();
    std::shared_ptr<AsyncSocket> socket;
    {
        std::lock_guard lock(m_mutex);
        socket = m_socket;
    }
    if (!socket)
        return;
    // The delegate is detached before the disconnect, then the empty sync waits for a callback
    // that is already running on the socket's queue. That wait is skipped when close itself runs
    // on that queue, where a sync would wait for itself.
    socket->setDelegate(nullptr);
    socket->disconnectAfterWriting();
    if (auto queue = socket->delegateQueue(); queue && !queue->isCurrent())
        queue->sync([] {});
}

void DirectCastChannel::socketDidConnectToHost(AsyncSocket *, const std::string &, uint16_t)
{
    Platform::LogInfo("direct cast socket is connect~~~");
}

void DirectCastChannel::socketDidReadData(AsyncSocket *, const QByteArray &data, long tag)
{
    if (m_closed->load())
        return;
    if (tag != kTagDirectCast) {
        // The connection's first read: the JSON line reader's, and it does
        // not count as an answer to the heartbeat.
        if (m_delegate)
            m_delegate->directCast_firstRead(data);
        return;
    }
    // A tagged read counts as an answer even when it holds no command or only part of one.
    m_directCastTimeout = 0;
    handleCommandText(data);
}

namespace {

// The end of the JSON object that starts at start (one past its closing
// brace), or -1 while it is unfinished. Braces inside strings do not count.
qsizetype objectEnd(const QByteArray &text, qsizetype start)
{
    // For {"a":"}"} the brace at index 6 lies inside a string and is passed over, the one at index
    // 8 brings depth back to 0, and the result is 9. A backslash skips the character after it, so
    // an escaped quote does not end the string.
    int depth = 0;
    bool inString = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i + 1;
        }
    }
    return -1;
}

} // namespace

void DirectCastChannel::handleCommandText(const QByteArray &data)
{
    QByteArray text;
    {
        std::lock_guard lock(m_mutex);
        // The new bytes join what the last read left over, and the whole is taken out so that
        // parsing runs without the lock. Only an unfinished tail is put back.
        m_pending.append(data);
        text = m_pending;
        m_pending.clear();
    }
    qsizetype start = text.indexOf("{\"");
    if (start < 0) {
        if (text.contains("command"))
            Platform::LogInfo("Not Found");
        return;
    }
    // Every whole object in the text, in order; an unfinished last one waits
    // for the next read.
    while (start >= 0) {
        const qsizetype end = objectEnd(text, start);
        if (end < 0) {
            std::lock_guard lock(m_mutex);
            // A tail of exactly 65536 bytes is kept; one byte more and it is forgotten, as
            // m_pending was already emptied above.
            if (text.size() - start <= kMaxPending)
                m_pending = text.mid(start);
            return;
        }
        if (end - start > kMaxPending) {
            // A whole object over the bound of an unfinished one is dropped alike: no command is that long.
            Platform::LogWarn("direct cast object of {} bytes dropped", end - start);
        } else {
            const std::optional<JsonDict> message =
                SessionGlobals::dictionaryWithJsonString(QString::fromUtf8(text.mid(start, end - start)));
            if (message && message->contains("command"))
                handleCommand(SessionJson::integer(*message, "command"));
        }
        // The search goes on behind the finished object, so an object nested inside it is never
        // read as a message of its own.
        start = text.indexOf("{\"", end);
    }
}

void DirectCastChannel::handleCommand(std::int64_t command)
{
    if (command != 768 && command != 769)
        return;
    if (command == 768)
        Platform::LogInfo("recv start command from receiver");
    else
        Platform::LogInfo("recv stop command from receiver");
    auto closed = m_closed;
    DirectCastChannelDelegate *delegate = m_delegate;
    Platform::dispatch_main([closed, delegate, command] {
        if (closed->load() || !delegate)
            return;
        // The cast state is asked when the work runs, not when the bytes arrived, so a start
        // queued behind another start is ignored if the delegate reports a cast by then.
        const bool casting = delegate->directCast_isMirroring();
        if (command == 768 && !casting)
            delegate->directCast_startCast();
        else if (command == 769 && casting)
            delegate->directCast_stopCast();
    });
}
