#pragma once
// The master-control channel: one JSON object per line both ways on the
// receiver's TCP 57395. The client sends a heartbeat every second and
// describes itself; the receiver's heartbeat replies carry the room policy,
// and the receiver sends replies, invitations, orders and file offers at any
// time.
//
// Thread rule: open, the heartbeat tick, the reconnection attempt and close
// run on the main thread. The socket delivers on its own serial queue
// ("com.vemora.VemoraPub.masterControl"); the reader stores the receiver's
// values there (atomics and VemoraGlobal) and hands every window, view, timer
// and cast step to the main queue through the delegate. Work handed over after
// close is dropped.

#include "App/JsonDict.h"
#include "Platform/SessionTimer.h"
#include "Platform/AsyncSocket.h"
#include "Platform/Dispatch.h"
#include "Platform/LineBuffer.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// What a "replyHeartbeat" asks of the views; decided on the reader's queue,
// carried out on the main queue.
struct HeartbeatReply {
    std::int64_t castMode = 0;
    std::int64_t multiScreen = 0;
    std::int64_t mirrorMode = 0;
    std::int64_t castState = 0;
    bool hasMirrorControl = false;
    std::int64_t mirrorControl = 0;
    // mirrorMode 0 while host preview is open.
    bool closePreviewForbidden = false;
};

class MasterControlChannelDelegate {
public:
    virtual ~MasterControlChannelDelegate() = default;
    // On the reader's queue: castMode left 4 while in the waiting room.
    virtual void masterControl_exitWaitingRoom() = 0;
    // The rest on the main queue.
    virtual void masterControl_replyHeartbeat(const HeartbeatReply &reply) = 0;
    virtual void masterControl_replyClientInfo(const QString &deviceName, std::int64_t supportMirrorType) = 0;
    virtual void masterControl_disconnectClient() = 0;
    virtual void masterControl_replyCastRequest(std::int64_t value) = 0;
    virtual void masterControl_inviteCast(const QString &text) = 0;
    virtual void masterControl_cancelCastInvite() = 0;
    virtual void masterControl_reportInfo(const QString &deviceName, std::int64_t rotation) = 0;
    virtual void masterControl_requestShareFile(const QString &url, const QString &name, const QString &mime) = 0;
    virtual void masterControl_replySafeModeCastRequest(std::int64_t value, std::int64_t castType) = 0;
    // A reconnection succeeded and master control started again.
    virtual void masterControl_reconnected() = 0;
    // The fourth reconnection attempt: the connection ends.
    virtual void masterControl_reconnectGaveUp() = 0;
};

class MasterControlChannel : public Platform::AsyncSocketDelegate {
public:
    static constexpr int kPort = 57395;
    static constexpr double kHeartbeatSeconds = 1.0;
    static constexpr std::int64_t kTicksBeforeReconnect = 5;
    static constexpr std::int64_t kReconnectAttempts = 4;
    static constexpr std::int32_t kHeartbeatMax = 600000;
    // A receiver line longer than this, whole or unfinished, is dropped (it cannot be a message).
    static constexpr qsizetype kMaxLine = 1024 * 1024;

    struct Options {
        QString host;
        int port = kPort;
        SessionTimerFactory timers; // null: main-thread QTimers
    };

    MasterControlChannel(Options options, MasterControlChannelDelegate *delegate);
    ~MasterControlChannel() override;
    MasterControlChannel(const MasterControlChannel &) = delete;
    MasterControlChannel &operator=(const MasterControlChannel &) = delete;

    // Makes the connection and starts master control (heartbeat 0, client
    // information, the 1.0 s heartbeat).
    void open();
    void startMasterControlRelated();
    void sendClientInformation();
    void sendHostHeartBeat();
    void MasterConStartTimer();
    void MasterConStopTimer();
    void masterConSocketReconnectPack();
    void packReplyInfoToReceiver();
    // Writes one message line on the current connection (any thread).
    void send(const JsonDict &message);
    // The end: stops the heartbeat, writes "disconnect" when asked, closes the
    // connection after its pending writes. Runs once; later calls do nothing.
    void close(bool sayGoodbye);
    bool isClosed() const { return m_closed->load(); }

    // Handles received text as the reader does (whole lines only; the
    // unfinished tail waits for the next read). Reader's queue.
    void handleReceivedData(const QByteArray &data);
    // Whole lines of another connection's read (the direct-cast connection's
    // first read), without touching this channel's unfinished tail.
    void handleForeignData(const QByteArray &data);

    std::int64_t masterConTimeout() const { return m_masterConTimeout.load(); }
    std::int64_t reconnectCount() const { return m_reconnectCount.load(); }
    // Receiver lines dropped for their length since the channel was made.
    std::int64_t droppedLines() const { return m_droppedLines.load(); }
    bool isReconnecting() const { return m_isReconnect.load(); }
    std::int64_t supportMirrorType() const { return m_supportMirrorType.load(); }
    bool isSafeMode() const { return m_isSafeMode.load(); }
    std::int64_t currentHardCodeState() const { return m_hardCodeState.load(); }
    // The process-wide heartbeat counter (the value the next tick sends).
    static std::int32_t heartbeatCounter();

    // AsyncSocketDelegate (the socket's queue).
    void socketDidConnectToHost(Platform::AsyncSocket *sock, const std::string &host, uint16_t port) override;
    void socketDidReadData(Platform::AsyncSocket *sock, const QByteArray &data, long tag) override;

private:
    void handleLine(const QByteArray &line);
    void handleMessage(const QString &name, const JsonDict &message);
    void onMain(std::function<void(MasterControlChannelDelegate *)> work);
    void connectSocket();
    void retireSocket(bool afterWriting);

    Options m_options;
    MasterControlChannelDelegate *m_delegate;
    SessionTimerPtr m_timer;
    std::shared_ptr<std::atomic<bool>> m_closed = std::make_shared<std::atomic<bool>>(false);

    std::mutex m_socketMutex;
    std::shared_ptr<Platform::AsyncSocket> m_socket;

    Platform::LineBuffer m_pending{kMaxLine}; // reader's queue only
    std::atomic<qint64> m_droppedLines{0};
    std::atomic<std::int64_t> m_masterConTimeout{0};
    std::atomic<bool> m_isReconnect{false};
    std::atomic<std::int64_t> m_reconnectCount{0};
    std::atomic<std::int64_t> m_supportMirrorType{1};
    std::atomic<bool> m_isSafeMode{false};
    std::atomic<std::int64_t> m_hardCodeState{-1};
};
