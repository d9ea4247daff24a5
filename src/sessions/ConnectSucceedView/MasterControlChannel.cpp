/*
 * Keeps a line-based JSON conversation with the receiver alive and turns its messages into
 * delegate calls. open connects, sends a first heartbeat and the client's details, and starts a
 * repeating timer; each tick counts one more silent period, a replyHeartbeat clears the count, and
 * enough silence replaces the socket. Incoming bytes are cut into lines, parsed, named and handled
 * on the calling queue, where the process-wide settings are also written, while onMain carries
 * delegate calls to the main queue. m_closed is shared with that queued work, so whatever still
 * waits when close runs does nothing.
 */
#include "ConnectSucceedView/MasterControlChannel.h"
#include "ConnectSucceedView/RoomPolicy.h"

#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "ConnectSucceedView/SessionJson.h"
#include "Discovery/Device.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Version.h"

#include <QStringList>

#include <vector>

using Platform::AsyncSocket;

namespace {

// Process-wide: shared by every connected view, reset only by a start.
std::atomic<std::int32_t> g_heartbeatCounter{0};

// The receiver's message names in the order the reader tests them.
const QStringList &knownNames()
{
    // The order matters to messageName: when the first key is unknown and several of these names
    // are keys, the earlier entry wins. A name missing from this list never reaches handleMessage.
    static const QStringList names{
        "replyHeartbeat",   "replyClientInfo", "disconnectClient",    "replyCastRequest", "inviteCast",
        "cancelCastInvite", "reportInfo",      "replyExitFullscreen", "requestShareFile", "replySafeModeCastRequest",
    };
    return names;
}

// The message's name: its first key when that is a name we know, else the
// first known name (in the reader's order) that is one of its keys. Values
// and unknown keys never name a message, whatever text they contain.
QString messageName(const JsonDict &message)
{
    // With a first key of rotation and a later key reportInfo, the first test fails and the scan
    // finds reportInfo. An empty result means the message is not handled.
    const QString first = message.firstKey();
    if (knownNames().contains(first))
        return first;
    for (const QString &name : knownNames())
        if (message.contains(name))
            return name;
    return {};
}

} // namespace

std::int32_t MasterControlChannel::heartbeatCounter() { return g_heartbeatCounter.load(); }

MasterControlChannel::MasterControlChannel(Options options, MasterControlChannelDelegate *delegate)
    : m_options(std::move(options)), m_delegate(delegate)
{
    const SessionTimerFactory factory = timerFactoryOrDefault(m_options.timers);
    m_timer = factory("masterConTimer");
}

// The destructor closes without the disconnect message; an owner that wants it sent calls
// close(true) first, after which this call returns at once.
MasterControlChannel::~MasterControlChannel() { close(false); }

void MasterControlChannel::open()
{
    connectSocket();
    startMasterControlRelated();
}

void MasterControlChannel::connectSocket()
{
    auto socket = SessionGlobals::createMasterConSocket(m_options.host, m_options.port, this);
    {
        // The pending bytes go with the old socket, so a line cut off by the lost connection is
        // not completed by data from the new one.
        std::lock_guard lock(m_socketMutex);
        m_socket = socket;
        m_pending.clear();
    }
    if (!socket)
        Platform::LogError("master control connection to {} could not start", m_options.host);
}

void MasterControlChannel::startMasterControlRelated()
{
    if (m_closed->load())
        return;
    // The heartbeat sent next carries 0, so the counter is set to 1, the value the first timer
    // tick will send. This also runs after a reconnect, which starts the numbering over.
    g_heartbeatCounter = 1;
    send(JsonDict{{"heartbeat", 0}});
    sendClientInformation();
    MasterConStartTimer();
}

void MasterControlChannel::sendClientInformation()
{
    const QString name = Platform::UserDefaults::standard().stringForKey("VemoraMacClientName");
    send(JsonDict{
        {"reportClientInfo", "N"},
        {"clientName", name},
        {"clientType", 5},
        {"isTouchable", 0},
        {"versionName", QString::fromLatin1(vemora::kShortVersion)},
        {"versionCode", QString::fromLatin1(vemora::kBuildVersion).toInt()},
    });
}

void MasterControlChannel::MasterConStartTimer()
{
    Platform::LogInfo("connect succeed view start MasterControl heartBeat!");
    // Besides ending a timer that still runs, this clears the silence count, so a restarted
    // heartbeat begins with the full number of ticks before it reconnects.
    MasterConStopTimer();
    m_timer->startRepeating(kHeartbeatSeconds, [this] { sendHostHeartBeat(); });
}

void MasterControlChannel::MasterConStopTimer()
{
    m_timer->stop();
    m_masterConTimeout = 0;
}

void MasterControlChannel::sendHostHeartBeat()
{
    if (m_closed->load())
        return;
    // A read followed by a write, as the reader may clear it in between.
    const std::int64_t ticks = m_masterConTimeout.load() + 1;
    m_masterConTimeout = ticks;
    if (ticks >= kTicksBeforeReconnect) {
        masterConSocketReconnectPack();
        // The new connection gets a full silent period of its own; without this the next tick
        // would be over the limit again and replace the socket once more.
        m_masterConTimeout = 0;
        if (m_closed->load())
            return;
    }
    const std::int32_t counter = g_heartbeatCounter.load();
    // The counter may stand one above the maximum: when kHeartbeatMax itself is sent,
    // kHeartbeatMax + 1 is stored, and the next tick turns that into 0 and stores 1.
    const std::int32_t value = counter <= kHeartbeatMax ? counter : 0;
    g_heartbeatCounter = value + 1;
    send(JsonDict{{"heartbeat", value}});
}

void MasterControlChannel::masterConSocketReconnectPack()
{
    // Tells socketDidConnectToHost that the coming connection is a replacement, so that it repeats
    // the opening messages and reports the reconnect. The first connection made by open leaves the
    // flag alone.
    m_isReconnect = true;
    Platform::LogInfo("---here enter master con socket reconnect start:{}", m_reconnectCount.load());
    // A recast keeps master control alive on its own.
    if (VemoraGlobal::getIsRecasting())
        m_reconnectCount = 0;
    // Counted before the new connection starts: its did-connect, on the
    // socket's queue, may clear the count at any moment after that.
    const std::int64_t count = m_reconnectCount.load() + 1;
    m_reconnectCount = count;
    // The count rises by one with each replacement that brings no connection. While a recast runs
    // it is set to 0 before being counted, so each attempt is number 1 and the series does not
    // build up.
    const bool giveUp = count >= kReconnectAttempts;
    if (giveUp) {
        // Cleared before connectSocket: should this last socket connect after all, its callback
        // only logs and does not announce a reconnect. The count returns to 0, so a later silence
        // starts a new series.
        m_isReconnect = false;
        m_masterConTimeout = 0;
        m_reconnectCount = 0;
    }
    connectSocket();
    if (giveUp)
        onMain([](MasterControlChannelDelegate *d) { d->masterControl_reconnectGaveUp(); });
}

void MasterControlChannel::packReplyInfoToReceiver() { send(JsonDict{{"replyInfo", "N"}}); }

void MasterControlChannel::send(const JsonDict &message)
{
    // Once the channel is closed every message is dropped here, so callers need no check of their
    // own.
    if (m_closed->load())
        return;
    SessionGlobals::sendJsonToReceive(message);
}

void MasterControlChannel::close(bool sayGoodbye)
{
    if (m_closed->load())
        return;
    MasterConStopTimer();
    // The goodbye has to go before the flag is raised, as send drops everything afterwards.
    // retireSocket(true) then disconnects only after pending writes, which gives this message time
    // to leave.
    if (sayGoodbye)
        send(JsonDict{{"disconnect", "N"}});
    m_closed->store(true);
    retireSocket(true);
}

void MasterControlChannel::retireSocket(bool afterWriting)
{
    std::shared_ptr<AsyncSocket> socket;
    {
        std::lock_guard lock(m_socketMutex);
        socket = m_socket;
    }
    if (!socket)
        return;
    socket->setDelegate(nullptr);
    if (afterWriting)
        socket->disconnectAfterWriting();
    else
        socket->disconnect();
    // A read callback may still be running on the socket's queue: wait for it,
    // so nothing of this channel is touched after close returns.
    if (auto queue = socket->delegateQueue(); queue && !queue->isCurrent())
        queue->sync([] {});
}

void MasterControlChannel::onMain(std::function<void(MasterControlChannelDelegate *)> work)
{
    // The flag is copied as a shared pointer, so queued work can still read it after the channel
    // is gone. The delegate is a plain pointer: it has to stay valid until the channel is closed,
    // and after that it is not used.
    auto closed = m_closed;
    MasterControlChannelDelegate *delegate = m_delegate;
    Platform::dispatch_main([closed, delegate, work = std::move(work)] {
        if (closed->load() || !delegate)
            return;
        work(delegate);
    });
}

void MasterControlChannel::socketDidConnectToHost(AsyncSocket *, const std::string &host, uint16_t port)
{
    Platform::LogInfo("master control socket connected {}:{}", host, port);
    // A first connection stops here, because open sends the opening messages itself. Only a
    // replacement goes on.
    if (m_closed->load() || !m_isReconnect.load())
        return;
    Platform::LogInfo("~~~here enter master con socket reconnect succeed!~~~");
    m_isReconnect = false;
    m_masterConTimeout = 0;
    m_reconnectCount = 0;
    auto closed = m_closed;
    // The timer and the opening messages belong to the main thread, while this callback runs on
    // the socket's queue. The closure uses this, so it tests the copied flag first; the destructor
    // raises that flag through close.
    Platform::dispatch_main([this, closed] {
        if (closed->load())
            return;
        startMasterControlRelated();
        if (m_delegate)
            m_delegate->masterControl_reconnected();
    });
}

void MasterControlChannel::socketDidReadData(AsyncSocket *, const QByteArray &data, long) { handleReceivedData(data); }

void MasterControlChannel::handleReceivedData(const QByteArray &data)
{
    if (m_closed->load())
        return;
    std::vector<QByteArray> lines;
    {
        // The lock covers only the line buffer, which connectSocket may clear from another thread.
        // The finished lines are handled after it is released, so a handler can send or queue work
        // without holding it.
        std::lock_guard lock(m_socketMutex);
        const qint64 droppedBefore = m_pending.dropped();
        lines = m_pending.append(data);
        m_droppedLines = m_pending.dropped();
        if (m_pending.dropped() > droppedBefore)
            Platform::LogWarn("master control line over {} bytes dropped ({} so far)", kMaxLine, m_pending.dropped());
    }
    for (const QByteArray &line : lines)
        handleLine(line);
}

void MasterControlChannel::handleForeignData(const QByteArray &data)
{
    if (m_closed->load())
        return;
    // Data passed in here bypasses m_pending, so nothing is carried over between calls: each piece
    // between line feeds has to be a whole JSON object, and a partial one is logged and ignored by
    // handleLine.
    for (const QByteArray &line : data.split('\n'))
        handleLine(line);
}

void MasterControlChannel::handleLine(const QByteArray &raw)
{
    // Trimming also removes the carriage return of a CR LF ending, and a blank line is skipped
    // without a log entry.
    const QByteArray line = raw.trimmed();
    if (line.isEmpty())
        return;
    const QString text = QString::fromUtf8(line);
    Platform::LogInfo("parserStr:<{}>", Platform::peerText(line));
    const std::optional<JsonDict> message = SessionGlobals::dictionaryWithJsonString(text);
    if (!message) {
        Platform::LogWarn("master control line is not a JSON object, ignored");
        return;
    }
    const QString name = messageName(*message);
    if (name.isEmpty()) {
        Platform::LogInfo("master control message not handled: {}", message->firstKey());
        return;
    }
    handleMessage(name, *message);
}

// Values are taken out of the message first and captured by copy, since the closures given to
// onMain run after this call has returned and the message may be gone.
void MasterControlChannel::handleMessage(const QString &name, const JsonDict &m)
{
    using namespace SessionJson;
    if (name == "replyHeartbeat") {
        // Of all the messages only this one clears the silence count, so a receiver that sends
        // other messages but no heartbeat replies is still reconnected.
        m_masterConTimeout = 0;
        HeartbeatReply r;
        r.castMode = integer(m, "castMode");
        r.multiScreen = integer(m, "multiScreen");
        r.mirrorMode = integer(m, "mirrorMode");
        r.castState = integer(m, "castState");
        // This compares the mode stored by the previous reply with the one just received, so it
        // must come before setCastMode below. Once the new mode is stored, the change from waiting
        // room to another mode could no longer be seen.
        if (castModeOf(VemoraGlobal::getCastMode()) == CastMode::WaitingRoom &&
            castModeOf(r.castMode) != CastMode::WaitingRoom && VemoraGlobal::getIsWaitingRoomState() && m_delegate)
            m_delegate->masterControl_exitWaitingRoom();
        // Set only when previewing is now forbidden and a host preview is open, so the view need
        // not work out the combination itself.
        r.closePreviewForbidden =
            previewModeOf(r.mirrorMode) == PreviewMode::Forbidden && VemoraGlobal::getIsHostPreview();
        if (previewModeOf(r.mirrorMode) == PreviewMode::ViewOnly && VemoraGlobal::getIsAnnotation()) {
            auto closed = m_closed;
            // Observers are notified on the main queue, because this code runs on the reader's
            // queue; closing the channel in between cancels the post.
            Platform::dispatch_main([closed] {
                if (!closed->load())
                    Platform::NotificationCenter::defaultCenter().post("mirrorModeBecomeOnlyView");
            });
        }
        // Presence is kept apart from the value, so that the view can tell a reply without
        // mirrorControl from one that carries a number.
        r.hasMirrorControl = m.contains("mirrorControl");
        r.mirrorControl = integer(m, "mirrorControl");
        onMain([r](MasterControlChannelDelegate *d) { d->masterControl_replyHeartbeat(r); });
        VemoraGlobal::setCastMode(r.castMode);
        VemoraGlobal::setMultiScreen(r.multiScreen);
        VemoraGlobal::setMirrorMode(r.mirrorMode);
        VemoraGlobal::setCastState(r.castState);
        // A reply without the key leaves the last known value standing.
        if (m.contains("hardCodeState"))
            m_hardCodeState = integer(m, "hardCodeState");
    } else if (name == "replyClientInfo") {
        const std::int64_t rotation = integer(m, "rotation");
        Platform::LogInfo("server rotation:{}", rotation);
        VemoraGlobal::setServerRotation(rotation);
        // A receiver that does not send supportMirror is taken as type 1. The stored value is read
        // back below, so the delegate gets the same number as later readers of the member.
        m_supportMirrorType = m.contains("supportMirror") ? integer(m, "supportMirror") : 1;
        Platform::LogInfo("server platform:{} flavor:{}", text(m, "platform"), text(m, "flavor"));
        VemoraGlobal::setServerPlatform(text(m, "platform"));
        const bool safe = boolean(m, "safeMode");
        VemoraGlobal::setIsSafeMode(safe);
        m_isSafeMode = safe;
        // Without isProVersion the global type stays as it was; false is stored as 0 and true as
        // 1.
        if (m.contains("isProVersion"))
            VemoraGlobal::setProVersionType(boolean(m, "isProVersion") ? 1 : 0);
        const QString deviceName = Device::boundedName(text(m, "deviceName"));
        const std::int64_t support = m_supportMirrorType.load();
        onMain([deviceName, support](MasterControlChannelDelegate *d) {
            d->masterControl_replyClientInfo(deviceName, support);
        });
    } else if (name == "disconnectClient") {
        onMain([](MasterControlChannelDelegate *d) { d->masterControl_disconnectClient(); });
    } else if (name == "replyCastRequest") {
        // The message's own name is also the key of its value, as it is for inviteCast,
        // requestShareFile and replySafeModeCastRequest.
        const std::int64_t value = integer(m, "replyCastRequest");
        onMain([value](MasterControlChannelDelegate *d) { d->masterControl_replyCastRequest(value); });
    } else if (name == "inviteCast") {
        const QString invitation = text(m, "inviteCast");
        onMain([invitation](MasterControlChannelDelegate *d) { d->masterControl_inviteCast(invitation); });
    } else if (name == "cancelCastInvite") {
        onMain([](MasterControlChannelDelegate *d) { d->masterControl_cancelCastInvite(); });
    } else if (name == "reportInfo") {
        // The acknowledgement is sent at once from the reader's queue and does not wait for the
        // view to take in the report.
        packReplyInfoToReceiver();
        const std::int64_t rotation = integer(m, "rotation");
        Platform::LogInfo("server rotation:{}", rotation);
        VemoraGlobal::setServerRotation(rotation);
        const QString deviceName = Device::boundedName(text(m, "deviceName"));
        onMain([deviceName, rotation](MasterControlChannelDelegate *d) {
            d->masterControl_reportInfo(deviceName, rotation);
        });
    } else if (name == "requestShareFile") {
        const QString url = text(m, "requestShareFile");
        const QString fileName = text(m, "name");
        const QString mime = text(m, "mime");
        Platform::LogInfo("requestShareFile url:{} name:{} mime:{}", url, fileName, mime);
        onMain([url, fileName, mime](MasterControlChannelDelegate *d) {
            d->masterControl_requestShareFile(url, fileName, mime);
        });
    } else if (name == "replySafeModeCastRequest") {
        // The answer and the cast type travel together, so the view can tell which kind of request
        // was answered without keeping that itself.
        const std::int64_t value = integer(m, "replySafeModeCastRequest");
        const std::int64_t castType = integer(m, "castType");
        onMain([value, castType](MasterControlChannelDelegate *d) {
            d->masterControl_replySafeModeCastRequest(value, castType);
        });
    }
    // "replyExitFullscreen": nothing to do.
}
