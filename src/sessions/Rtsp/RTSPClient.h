#pragma once
// The control session of one cast: an RTSP/1.0-style conversation with the
// receiver on its TCP 51040. It announces the video (SETUP, type 110), then
// starts the video session (TCP 51030), reverse control (TCP 52020) and the
// audio SETUP (type 96), whose reply names the receiver's RTP port; it keeps
// the conversation alive with OPTIONS every second (six unanswered end it),
// hands the receiver's encoder changes to the video session, carries the
// keep-aspect setting, and ends the cast with TEARDOWN.
//
// The owner learns how the cast goes only through the status callback
// (CastStatus.h), on the main thread. A stop cancels the cast in any state,
// also while a connection is still being made: nothing of the cast starts
// afterwards and no status code is reported after stopMirror().
//
// Threads: made, driven and released on the main thread. The client holds
// itself while its heartbeat runs or its stop is being completed, so the
// owner may release it right after stopMirror().

#include "Discovery/Device.h"
#include "Platform/AsyncSocket.h"
#include "Rtsp/CastOptions.h"
#include "Rtsp/CastStatus.h"
#include "Rtsp/RtspReplyReader.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

class RemoteController;
class VEAudioSession;
class VideoSessionBase;

class RTSPClient : public Platform::AsyncSocketDelegate, public std::enable_shared_from_this<RTSPClient> {
public:
    // Request tags.
    static constexpr long kTagSetupVideo = 1;
    static constexpr long kTagSetupAudio = 2;
    static constexpr long kTagOptions = 3;
    static constexpr long kTagTeardown = 4;
    static constexpr long kTagSetParameter = 5;
    static constexpr int kHeartbeatLimit = 6;

    // init: — the receiver, and where the cast connects.
    static std::shared_ptr<RTSPClient> create(DevicePtr device, const CastOptions &options = {});
    ~RTSPClient() override;
    RTSPClient(const RTSPClient &) = delete;
    RTSPClient &operator=(const RTSPClient &) = delete;

    void setMonitorCallback(MonitorBlock block) { monitorblock = std::move(block); }
    void startMrror();
    void stopMirror();
    bool isBusy() const { return rtspSocket != nullptr; }
    void setMirrorPause(bool pause);
    bool getPauseMark() const;
    void sendScreenChange();

    bool isCpuBrandOfApple() const { return m_isCpuBrandOfApple; }
    std::uint16_t mSeq() const { return m_seq; }
    int heartbeatMisses() const { return timeout; }
    VideoSessionBase *videoSession() const { return m_video.get(); }
    VEAudioSession *audioSession() const { return mAudioSession.get(); }
    RemoteController *remoteController() const { return mRemoteController.get(); }

    // AsyncSocketDelegate
    void socketDidConnectToHost(Platform::AsyncSocket *sock, const std::string &host, uint16_t port) override;
    void socketDidReadData(Platform::AsyncSocket *sock, const QByteArray &data, long tag) override;
    void socketDidDisconnect(Platform::AsyncSocket *sock, const Platform::SocketError &error) override;

private:
    RTSPClient(DevicePtr device, const CastOptions &options);

    void setupVideo();
    void setupAudio();
    void optinos();
    void teardown();
    void sendRtspComand(const QString &method, const QList<QPair<QString, QString>> &headers,
                        const std::optional<QByteArray> &body, long tag);
    void handleReply(const QByteArray &reply);
    void checkChangeEncoderAttribute(const QByteArray &reply);
    void startTimer();
    void stopTimer();
    void report(std::int32_t code);
    QByteArray machineName() const;

    bool sendPara = true;
    bool m_isCpuBrandOfApple = false;
    std::uint16_t m_seq = 0;
    MonitorBlock monitorblock;
    DevicePtr mDevice;
    CastOptions m_options;
    std::shared_ptr<Platform::AsyncSocket> rtspSocket;
    std::unique_ptr<VideoSessionBase> m_video;
    std::unique_ptr<VEAudioSession> mAudioSession;
    std::unique_ptr<RemoteController> mRemoteController;
    SessionTimerPtr timer;
    int timeout = 0;

    RtspReplyReader m_reader;
    struct Pending {
        std::uint16_t cseq;
        long tag;
    };
    std::deque<Pending> m_pending;
    bool m_stopRequested = false;
    std::shared_ptr<RTSPClient> m_selfHold;
};
