// AppDelegate: hosting of the mirror receiver. The receiver runs for the whole
// process; its five callbacks route what a room receiver sends: host-preview
// video and the end of a preview to the preview decoder, room-camera video and
// the room microphone to BYOMManager, preview sound to the preview-audio player.
//
// Thread rule: the start, the one-time watchdog and the restart run on the
// main thread; the callbacks run on the receiver's own threads and call the
// decoder, BYOMManager and the player directly.
#include "App/AppDelegate.h"
#include "App/AppDelegate+MirrorRx.h"

#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "BYOM/Manager/BYOMManager.h"
#include "Discovery/Device.h"
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"
#include "HostPreview/VECAudioStreamPlayer.h"
#include "MirrorRx.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "App/MirrorRxSettings.h"

#include <unistd.h>

using namespace Platform;

namespace {

// Format values of the last preview-audio session (0: not known).
std::atomic<int> g_previewSampleRate{0}, g_previewBits{0}, g_previewChannels{0};

AppDelegate *self(void *ctx) { return static_cast<AppDelegate *>(ctx); }

QString peerText(const char *peer) { return QString::fromLatin1(peer ? peer : ""); }

// Preview sound is taken only from the receiver of the current session.
bool isSessionReceiver(const char *peer)
{
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    return device && peer && device->mHostIp() == QLatin1String(peer);
}

} // namespace

void AppDelegate::MirrorHosting::video_frame(int kind, const uint8_t *data, uint32_t length, int flag, void *ctx,
                                             const char *peer)
{
    MirrorHosting &h = *self(ctx)->m_mirror;
    if (kind == MIRROR_RX_VIDEO_PREVIEW) {
        h.h264Decoder->decodeFrameData(data, length, flag, peerText(peer));
    } else if (kind == MIRROR_RX_VIDEO_CAMERA) {
        BYOMManager::getInstance()->decodeCameraFrame(data, length, static_cast<int8_t>(flag), peerText(peer));
    }
}

// The decoder ends the preview only when the TEARDOWN came from the session's receiver.
void AppDelegate::MirrorHosting::exit_preview(const char *peer, void *ctx)
{
    self(ctx)->m_mirror->h264Decoder->exitPreviewForAbnormalBySelf(peerText(peer));
}

// The session handle is an opaque token, not the player: a stop names its own
// session, so the end of a microphone session never stops the preview sound.
void *AppDelegate::MirrorHosting::audio_init(void *ctx, void *, int bits, int channels, int samplerate,
                                             const char *peer, int type)
{
    MirrorHosting &h = *self(ctx)->m_mirror;
    if (type == MIRROR_RX_AUDIO_MIC) {
        BYOMManager::getInstance()->resetResampleValue(peerText(peer));
        return &h.micToken;
    }
    // The receiver knows a session's sender only from its first packet, so
    // the peer is empty here: the sender is checked on every block instead.
    if (type != MIRROR_RX_AUDIO_PREVIEW)
        return nullptr;
    auto player =
        std::make_shared<VECAudioStreamPlayer>(samplerate, 0x6c70636d /* linear PCM */, 12, channels, bits, 1);
    g_previewSampleRate = samplerate;
    g_previewBits = bits;
    g_previewChannels = channels;
    std::shared_ptr<VECAudioStreamPlayer> old;
    std::lock_guard lock(h.playerMutex);
    old = std::move(h.streamPlayer);
    h.streamPlayer = std::move(player);
    h.previewToken = std::make_shared<int>(0);
    return h.previewToken.get();
}

void AppDelegate::MirrorHosting::audio_data(void *ctx, void *, void *, const char *peer, const uint8_t *pcm, int length,
                                            int type)
{
    MirrorHosting &h = *self(ctx)->m_mirror;
    if (type == MIRROR_RX_AUDIO_MIC) {
        BYOMManager::getInstance()->sendAudioData(QByteArray(reinterpret_cast<const char *>(pcm), length),
                                                  peerText(peer));
        if (h.micBlocks++ % 501 == 0)
            SysLog("------------receive buffer len = {}", length);
    } else if (type == MIRROR_RX_AUDIO_PREVIEW && isSessionReceiver(peer)) {
        std::lock_guard lock(h.playerMutex);
        if (VemoraGlobal::getIsPlayHostPreviewAudio()) {
            if (!h.streamPlayer) {
                h.streamPlayer = std::make_shared<VECAudioStreamPlayer>(
                    g_previewSampleRate ? g_previewSampleRate.load() : 44100, 0x6c70636d, 12,
                    g_previewChannels ? g_previewChannels.load() : 2, g_previewBits ? g_previewBits.load() : 16, 1);
            }
            h.streamPlayer->play(QByteArray(reinterpret_cast<const char *>(pcm), length));
        } else if (h.streamPlayer) {
            h.streamPlayer->stop();
            h.streamPlayer.reset();
        }
    }
}

void AppDelegate::MirrorHosting::audio_stop(void *ctx, void *, void *session, const char *, int type)
{
    MirrorHosting &h = *self(ctx)->m_mirror;
    if (type != MIRROR_RX_AUDIO_PREVIEW || !session)
        return;
    std::lock_guard lock(h.playerMutex);
    if (h.streamPlayer && session == h.previewToken.get())
        h.streamPlayer->stop();
}

void AppDelegate::setMirrorRxPortsForTesting(uint16_t rtspPort, uint16_t streamPort)
{
    m_mirrorRtspPort = rtspPort;
    m_mirrorStreamPort = streamPort;
}

void AppDelegate::setMirrorRxTimersForTesting(SessionTimerFactory timers) { m_mirrorTimers = std::move(timers); }

void AppDelegate::startMirrorRxServicePack()
{
    g_previewSampleRate = 0;
    g_previewBits = 0;
    g_previewChannels = 0;
    m_mirror = std::make_unique<MirrorHosting>();
    MirrorHosting &h = *m_mirror;
    h.h264Decoder = std::make_shared<H264Decoder>();
    h.ifpCallBack = IFPCallBack{this,
                                &MirrorHosting::video_frame,
                                &MirrorHosting::exit_preview,
                                &MirrorHosting::audio_init,
                                &MirrorHosting::audio_data,
                                &MirrorHosting::audio_stop};
    h.config.private_key_pem = MirrorRxSettings::privateKeyPem();
    h.config.hardware_address = MirrorRxSettings::hardwareAddress();
    h.config.rtsp_port = m_mirrorRtspPort;
    h.config.stream_port = m_mirrorStreamPort;
    h.mServer = mirror_rxservice_init(&h.ifpCallBack, h.config);
    if (h.mServer)
        mirror_rxservice_start(h.mServer);
    SessionGlobals::setH264Decoder(h.h264Decoder);
    h.statusCheck = timerFactoryOrDefault(m_mirrorTimers)("mirrorRxStatusCheck");
    h.statusCheck->startOneShot(1.0, [this] { checkMirrorRxServerStatus(); });
}

void AppDelegate::checkMirrorRxServerStatus()
{
    LogInfo("current pid = {}", getpid());
    const MirrorRxListenState state =
        m_mirror && m_mirror->mServer ? mirror_rxservice_listen_state(m_mirror->mServer) : MirrorRxListenState{};
    // The ports are checked in process: the service reports its own listeners.
    auto report = [](bool listening, int port) {
        if (listening)
            LogInfo("{} is current process listened", port);
        else
            LogInfo("{} not listen", port);
    };
    report(state.stream_listening, m_mirrorStreamPort);
    report(state.rtsp_listening, m_mirrorRtspPort);
    if (!state.stream_listening || !state.rtsp_listening)
        restartMirrorRxServer();
}

void AppDelegate::restartMirrorRxServer()
{
    if (!m_mirror)
        return;
    MirrorHosting &h = *m_mirror;
    if (h.mServer) {
        mirror_rxservice_stop(h.mServer);
        mirror_rxservice_destroy(h.mServer);
    }
    ++h.restarts;
    h.mServer = mirror_rxservice_init(&h.ifpCallBack, h.config);
    if (h.mServer)
        mirror_rxservice_start(h.mServer);
}

int AppDelegate::mirrorRxRestartCount() const { return m_mirror ? m_mirror->restarts : 0; }

bool AppDelegate::mirrorRxListening() const
{
    if (!m_mirror || !m_mirror->mServer)
        return false;
    const MirrorRxListenState s = mirror_rxservice_listen_state(m_mirror->mServer);
    return s.rtsp_listening && s.stream_listening;
}

const IFPCallBack *AppDelegate::ifpCallBack() const { return m_mirror ? &m_mirror->ifpCallBack : nullptr; }

bool AppDelegate::hasPreviewAudioPlayer() const
{
    if (!m_mirror)
        return false;
    std::lock_guard lock(m_mirror->playerMutex);
    return m_mirror->streamPlayer != nullptr;
}

std::shared_ptr<VECAudioStreamPlayer> AppDelegate::previewAudioPlayerForTesting() const
{
    if (!m_mirror)
        return nullptr;
    std::lock_guard lock(m_mirror->playerMutex);
    return m_mirror->streamPlayer;
}

void AppDelegate::stopMirrorRxService()
{
    if (m_mirror && m_mirror->mServer) {
        mirror_rxservice_stop(m_mirror->mServer);
        mirror_rxservice_destroy(m_mirror->mServer);
        m_mirror->mServer = nullptr;
    }
}
