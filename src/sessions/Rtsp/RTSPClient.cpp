/*
 * Runs the RTSP side of a cast and starts and stops its video, sound and reverse control. Once
 * connected, each step is driven by the reply to the one before: the video SETUP reply starts the
 * video and reverse control and sends the audio SETUP, whose reply starts the sound and the
 * OPTIONS heartbeat. Requests are noted in m_pending by CSeq and tag, which is how handleReply
 * knows what a reply answers. Both an asked stop and a lost connection end in socketDidDisconnect,
 * which stops the parts; m_selfHold keeps the client alive until then.
 */
#include "Rtsp/RTSPClient.h"

#include "App/VemoraGlobal.h"
#include "App/settings.h"
#include "Audio/VEAudioSession.h"
#include "Mirror/CaptureRoad.h"
#include "Mirror/VideoDisplaySession.h"
#include "Mirror/VideoSession.h"
#include "Platform/Dispatch.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "RemoteControl/RemoteController.h"
#include "Rtsp/RtspMessages.h"

using namespace Platform;

namespace {

// Looks in the header only, so a body line that resembles a CSeq is not taken. Names match in any
// case, and trimming removes the carriage return left by the split: "cseq: 7\r" gives 7. A number
// that does not fit 16 bits is passed over.
std::optional<std::uint16_t> replyCSeq(const QByteArray &reply)
{
    const qsizetype end = reply.indexOf("\r\n\r\n");
    const QByteArray header = end >= 0 ? reply.left(end + 2) : reply;
    for (const QByteArray &line : header.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("CSeq", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const uint v = line.mid(colon + 1).trimmed().toUInt(&ok);
            if (ok && v <= 65535)
                return std::uint16_t(v);
        }
    }
    return std::nullopt;
}

} // namespace

// The client must be held by a shared_ptr, since startTimer and stopMirror call
// shared_from_this().
std::shared_ptr<RTSPClient> RTSPClient::create(DevicePtr device, const CastOptions &options)
{
    return std::shared_ptr<RTSPClient>(new RTSPClient(std::move(device), options));
}

// Chooses the capture road once for the client's life; both kinds of session are then driven
// through m_video. Nothing connects before startMrror. With sendPara set, the first request
// carries the aspect value.
RTSPClient::RTSPClient(DevicePtr device, const CastOptions &options) : mDevice(std::move(device)), m_options(options)
{
    sendPara = true;
    rtspSocket = AsyncSocket::create(this, DispatchQueue::main());
    m_isCpuBrandOfApple = CaptureRoad::useScreenInputRoad(m_options);
    if (m_isCpuBrandOfApple)
        m_video = std::make_unique<VideoSession>(mDevice, m_options);
    else
        m_video = std::make_unique<VideoDisplaySession>(mDevice, m_options);
    mRemoteController = std::make_unique<RemoteController>(mDevice, m_options.remoteControlPort);
}

RTSPClient::~RTSPClient()
{
    // Cleared first, so that no socket callback reaches a client being torn down.
    if (rtspSocket)
        rtspSocket->setDelegate(nullptr);
    if (m_video)
        m_video->stopMirror();
    if (mAudioSession)
        mAudioSession->stop();
    if (mRemoteController)
        mRemoteController->stopController();
}

void RTSPClient::report(std::int32_t code)
{
    // A stop asked for by the owner ends its interest in this cast.
    if (!m_stopRequested && monitorblock)
        monitorblock(code);
}

// Returns before the connection is made; the outcome arrives in socketDidConnectToHost or
// socketDidDisconnect. A client that was stopped cannot be started again.
void RTSPClient::startMrror()
{
    if (m_stopRequested || !rtspSocket)
        return;
    std::string error;
    if (!rtspSocket->connectToHost(mDevice->mHostIp().toStdString(), m_options.rtspPort, m_options.rtspConnectTimeout,
                                   &error)) {
        LogError("zuno,connect {} port failed", m_options.rtspPort);
        return;
    }
    // Despite its name, a count of heartbeat ticks without an answer, not a time.
    timeout = 0;
    // User data 0 marks a coming disconnect as unasked; stopMirror sets 1.
    rtspSocket->setUserData(0);
}

// Has an effect once. A connected socket sends TEARDOWN first, a connecting one is cancelled, and
// a closed one only has its video stopped.
void RTSPClient::stopMirror()
{
    if (m_stopRequested)
        return;
    // Set before anything else, so report() stays silent and handleReply starts nothing more while
    // the connection winds down.
    m_stopRequested = true;
    if (!rtspSocket)
        return;
    if (rtspSocket->isConnected()) {
        if (m_video)
            m_video->setPauseResumeMark(false);
        if (mAudioSession)
            mAudioSession->setPauseCast(false);
        teardown();
        rtspSocket->setUserData(1);
        // Closes after the queued TEARDOWN has been written; a plain disconnect could drop it.
        rtspSocket->disconnectAfterWriting();
        // Kept until the disconnect is handled, whatever the owner does now.
        m_selfHold = shared_from_this();
    } else if (!rtspSocket->isDisconnected()) {
        // Still connecting: the attempt is cancelled; its disconnect stops the rest.
        rtspSocket->setUserData(1);
        rtspSocket->disconnect();
        m_selfHold = shared_from_this();
    }
    // Also a video connection still being made is cancelled now.
    if (m_video)
        m_video->stopMirror();
}

// The RTSP connection and its heartbeat carry on during a pause. Sound may not exist yet, as it
// starts with the audio SETUP reply.
void RTSPClient::setMirrorPause(bool pause)
{
    if (m_video)
        m_video->setPauseResumeMark(pause);
    if (mAudioSession)
        mAudioSession->setPauseCast(pause);
    // Nothing the receiver holds down stays pressed through a pause.
    if (pause && mRemoteController)
        mRemoteController->releaseHeldInput();
}

bool RTSPClient::getPauseMark() const { return m_video && m_video->pauseCast(); }

// The changed aspect value travels in the request header. Without a connection nothing is sent,
// but sendPara stays set and the next request carries the value.
void RTSPClient::sendScreenChange()
{
    sendPara = true;
    sendRtspComand("SET_PARAMETER", {}, std::nullopt, kTagSetParameter);
}

QByteArray RTSPClient::machineName() const
{
    if (auto name = UserDefaults::standard().optionalString("VemoraMacClientName"))
        return name->toUtf8();
    return Platform::SystemInfo::loginName().toUtf8();
}

// Without a connection the request is dropped, not queued, and uses up no sequence number.
void RTSPClient::sendRtspComand(const QString &method, const QList<QPair<QString, QString>> &headers,
                                const std::optional<QByteArray> &body, long tag)
{
    if (!rtspSocket || !rtspSocket->isConnected())
        return;
    ++m_seq; // wraps from 65535 to 0
    std::optional<long long> aspect;
    // Sent with one request per change: the flag is cleared as soon as the value is read.
    if (sendPara) {
        aspect = settings::getKeepAspectValue();
        LogDebug("-----current ratio in rtsp={}------", *aspect);
        sendPara = false;
    }
    const std::optional<int> length = body ? std::optional<int>(int(body->size())) : std::nullopt;
    const QByteArray header = RtspMessages::requestHeader(method, mDevice->mHostIp(), m_seq, aspect, length, headers);
    rtspSocket->writeData(header, -1, tag);
    if (body && !body->isEmpty())
        rtspSocket->writeData(*body, -1, tag);
    // Noted in sending order, which handleReply relies on when a reply has no CSeq.
    m_pending.push_back({m_seq, tag});
    // A receiver that leaves requests unanswered must not make the list grow.
    while (m_pending.size() > 64)
        m_pending.pop_front();
}

void RTSPClient::setupVideo()
{
    const bool extend = VemoraGlobal::getCastSourceType() == 1;
    sendRtspComand("SETUP", {}, RtspMessages::videoSetupBody(machineName(), extend), kTagSetupVideo);
}

void RTSPClient::setupAudio() { sendRtspComand("SETUP", {}, RtspMessages::audioSetupBody(), kTagSetupAudio); }

void RTSPClient::teardown() { sendRtspComand("TEARDOWN", {}, RtspMessages::teardownBody(), kTagTeardown); }

// Each tick that sends raises the count, and an OPTIONS reply sets it back to 0. With a limit of
// six, six unanswered ticks send and the seventh gives the connection up.
void RTSPClient::optinos()
{
    SysLog("options....{}", timeout);
    if (timeout < kHeartbeatLimit) {
        // A backed-up connection: the tick neither sends nor counts.
        if (rtspSocket && rtspSocket->queneCount() < 2) {
            ++timeout;
            sendRtspComand("OPTIONS", {}, std::nullopt, kTagOptions);
        }
        return;
    }
    LogInfo("rtsp heartbeat timeout!!!");
    report(MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT);
    if (rtspSocket)
        rtspSocket->disconnect();
    timeout = 0;
}

// An earlier timer is stopped first, so two heartbeats never count together. The callback holds a
// bare pointer to the client, which is why the client must outlive the timer.
void RTSPClient::startTimer()
{
    stopTimer();
    timer = timerFactoryOrDefault(m_options.timers)("rtspHeartbeatTimer");
    timer->startRepeating(m_options.heartbeatInterval, [this] { optinos(); });
    // A running heartbeat keeps the client alive until it is stopped.
    m_selfHold = shared_from_this();
}

void RTSPClient::stopTimer()
{
    if (timer) {
        timer->stop();
        timer.reset();
    }
}

void RTSPClient::socketDidConnectToHost(AsyncSocket *sock, const std::string &host, uint16_t port)
{
    if (sock != rtspSocket.get())
        return;
    LogInfo("RTSP connected {},port:{}", host, port);
    if (!sock->setNoDelay(true))
        SysLog("zuno,tcp nodelay fail....");
    report(MIRROR_SOCKET_CONNECT_SUCCESS);
    // The owner may have called stopMirror from within the report, and then no SETUP may follow.
    if (m_stopRequested)
        return;
    sock->readData(-1, 0);
    setupVideo();
}

// Data may hold part of a reply or several; m_reader collects it and hands out whole replies.
void RTSPClient::socketDidReadData(AsyncSocket *sock, const QByteArray &data, long)
{
    if (sock != rtspSocket.get())
        return;
    m_reader.append(data);
    while (auto reply = m_reader.takeReply()) {
        handleReply(*reply);
        // Handling a reply can end the connection and clear the socket, after which there is
        // nothing to read from.
        if (!rtspSocket)
            return;
    }
    if (m_reader.failed()) {
        LogError("RTSP reply too large; closing the connection");
        rtspSocket->disconnect();
        return;
    }
    rtspSocket->readData(-1, 0);
}

// Replies are matched by CSeq, or taken as the answer to the oldest request when they carry none.
void RTSPClient::handleReply(const QByteArray &reply)
{
    if (m_pending.empty())
        return; // nothing was asked
    long tag = m_pending.front().tag;
    if (const auto cseq = replyCSeq(reply)) {
        auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending &p) { return p.cseq == *cseq; });
        if (it == m_pending.end())
            return; // a reply to nothing we asked (or asked long ago)
        tag = it->tag;
        // Older requests go too, as their replies are no longer expected: with 5, 6 and 7 pending,
        // a reply to 6 leaves 7. The cut follows list order, not size, so the wrap from 65535 to 0
        // does no harm.
        m_pending.erase(m_pending.begin(), it + 1);
    } else {
        m_pending.pop_front();
    }
    if (m_stopRequested && tag != kTagTeardown)
        return; // nothing of a stopped cast starts

    switch (tag) {
    case kTagSetupVideo: {
        m_video->startMrror();
        // Weak, because the client owns the video session; a strong pointer in its callback would
        // keep both alive forever.
        std::weak_ptr<RTSPClient> weak = weak_from_this();
        m_video->setMonitorCallback([weak](std::int32_t code) {
            if (auto self = weak.lock())
                self->report(code);
        });
        mRemoteController->startController();
        setupAudio();
        break;
    }
    case kTagSetupAudio: {
        if (const auto port = RtspMessages::audioDataPort(reply)) {
            mAudioSession = std::make_unique<VEAudioSession>(mDevice, *port, m_options.systemAudioPort);
            mAudioSession->start();
        } else {
            LogWarn("audio SETUP reply without a data port: the cast goes on without sound");
        }
        // The first OPTIONS goes out at once instead of after a full interval, and is not counted
        // in timeout.
        sendRtspComand("OPTIONS", {}, std::nullopt, kTagOptions);
        startTimer();
        break;
    }
    case kTagOptions:
        SysLog("RECEIVE OPTIONS");
        timeout = 0;
        // Decoding replaces malformed bytes, so the round trip gives the same bytes only for valid
        // UTF-8; other replies count as a heartbeat answer but are not searched for encoder
        // changes.
        if (QString::fromUtf8(reply).toUtf8() == reply)
            checkChangeEncoderAttribute(reply);
        break;
    case kTagTeardown:
        if (rtspSocket)
            rtspSocket->disconnect();
        break;
    default: break; // SET_PARAMETER: read and dropped
    }
}

// Each capture road has its own notification name, picked by the flag that chose the session in
// the constructor.
void RTSPClient::checkChangeEncoderAttribute(const QByteArray &reply)
{
    const auto change = RtspMessages::encoderChange(reply);
    if (!change)
        return;
    NotificationCenter::defaultCenter().post(
        m_isCpuBrandOfApple ? "changeEncoderAttributeRelatedForM1" : "changeEncoderAttributeRelated", {}, *change);
}

// Apart from a connect time-out, a disconnect of any cause stops all parts here.
void RTSPClient::socketDidDisconnect(AsyncSocket *sock, const SocketError &error)
{
    if (sock != rtspSocket.get())
        return;
    // Released at the end of this call when nothing else holds the client.
    auto keep = std::move(m_selfHold);
    LogInfo("RTSP disconnected with error={} ({})", error.message, error.code);
    if (error.code == SocketError::ConnectTimeout) {
        report(MIRROR_SOCKET_CLOSE_BY_TIMEOUT);
        return; // the socket object stays: isBusy() stays true
    }
    // An unasked close by the receiver gives two reports, first CONNECT_FAILED and then
    // SERVEREXIT, unless the owner stops the cast on the first.
    if (sock->userData() == 0)
        report(MIRROR_SOCKET_CONNECT_FAILED);
    if (error.code == SocketError::None && error.closedByPeer)
        report(MIRROR_SOCKET_CLOSE_BY_SERVEREXIT);
    if (m_video)
        m_video->stopMirror();
    if (mAudioSession)
        mAudioSession->stop();
    if (mRemoteController)
        mRemoteController->stopController();
    // Moved to a local so that the socket lives until this call returns. It is declared after keep
    // and so is released before the client can be.
    auto socket = std::move(rtspSocket); // isBusy() is false from here
    stopTimer();
}
