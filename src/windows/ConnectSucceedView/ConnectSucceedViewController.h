#pragma once
// The connected view: one connection to one receiver, from its set-up to its
// end. It lays out the controls and wires the connection's parts together:
// the master-control and direct-cast channels, the connection-quality probe,
// and a controller per feature that owns its state and reaches the windows
// through hooks the view fills in (CastController, OwnRequestController for
// own requests and invitations, HostPreviewController, RoomCameraController,
// FileShareController). The view keeps the windows: the notice, the
// invitation, reconnecting and permission windows, the in-cast panel, the
// file panel (the preview windows are the HostPreviewController's).
//
// The window steps of the cast and file sharing live in files of their own
// beside this one (ConnectSucceedViewController+<Road>.cpp).
//
// Thread rule: set-up, buttons, operators, notification handlers, timers and
// the end run on the main thread. The channels' readers run on their socket
// queues and reach this view only through the main queue (except the exit
// from the waiting room, which is safe from any thread).

#include "BYOM/Manager/BYOMManager.h"
#include "CastView/CastOperator.h"
#include "CastView/CastViewController.h"
#include "ConnectSucceedView/DirectCastChannel.h"
#include "ConnectSucceedView/MasterControlChannel.h"
#include "Platform/SessionTimer.h"
#include "CustomMenu/SettingWindow/ReconnectingWindowController.h"
#include "Discovery/Device.h"
#include "Others/ElidedLabel.h"
#include "FileExchange/ReceiveFileWindowController.h"
#include "Platform/NotificationCenter.h"
#include "Rtsp/CastOptions.h"

#include "Platform/AsyncSocket.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CastClient;
class CastController;
class CastViewController;
class ConnectionQuality;
class ConnectSucceedOperator;
class HostPreviewController;
class MasterControlRequestWindowController;
class NoticePresenter;
class OwnRequestController;
class RoomCameraController;
class QLabel;
class QMenu;
class QAction;
class QFrame;
class QPushButton;
class QSlider;

// What a session needs from outside besides the chosen receiver; the
// defaults are the application's.
struct ConnectSucceedOptions {
    int masterControlPort = MasterControlChannel::kPort;
    int directCastPort = DirectCastChannel::kPort;
    SessionTimerFactory timers;              // null: main-thread QTimers
    std::shared_ptr<NoticePresenter> notice; // null: the shared notice window
    bool startPing = true;
    // Where a cast connects and how it paces itself (tests: loopback ports).
    CastOptions cast;
    // The file server's port (0: any free port) and its DNS-SD publication;
    // the receiver's control port (TCP 8121) that the file-share command and
    // the control connection after a master-control reconnect go to.
    int fileServerPort = 56000;
    bool publishFileServer = true;
    int controlPort = 8121;
    // The room-camera control engines: off in session tests that run in
    // parallel, or their ports (tests: loopback ports).
    bool roomCamera = true;
    std::uint16_t roomCameraPort = 8700;
    std::uint16_t oldRoomCameraPort = 8600;
};

class FileShareController;
class FileShareServer;
class QFileDialog;

class ConnectSucceedViewController : public QWidget,
                                     public CastOperator,
                                     public ReceiveFileWinOperator,
                                     public MasterControlChannelDelegate,
                                     public DirectCastChannelDelegate,
                                     public ReconnectingWindowOperator,
                                     public BYOMManagerOperator,
                                     public Platform::AsyncSocketDelegate {
    Q_OBJECT
public:
    explicit ConnectSucceedViewController(QWidget *parent = nullptr, ConnectSucceedOptions options = {});
    ~ConnectSucceedViewController() override;

    void setConnectSucceedDelegate(ConnectSucceedOperator *delegate) { m_delegate = delegate; }
    ConnectSucceedOperator *connectSucceedDelegate() const { return m_delegate; }
    // Hides what a receiver of server type 2 does not offer.
    void updateUIForServerType();

    // ---- Buttons -------------------------------------------------------------
    void connectSucceed_castButtonClickAction();
    void connectSucceed_ifpButtonClickAction();
    void connectSucceed_filzAdoveButtonClickAction();
    void filzAdoveButtonClickPack();
    void connectSucceed_disconnectButtonClickAction();
    void connectSucceed_castSourceButtonClickAction();
    void connectSucceed_castSourceImgButtonClickAction();
    void connectSucceed_castFromMainScreenItemClickAction();
    void connectSucceed_castFromExpandScreenItemClickAction();
    void setButtonClickAction();
    void connectSucceed_byomBtnClickAction();

    // ---- CastOperator (the in-cast panel) ------------------------------------
    void cast_pauseCastOperator() override;
    void cast_stopCastOperator() override;
    void systemWillSleep();
    void cast_fullScreenOperator() override;
    void cast_filzAdoveOperator() override;
    void cast_byomBtnClickOperator() override;
    // The end of the connection; runs once.
    void cast_disConnectOperator() override;
    void stopCastOperatorForMirrorControl();

    // ---- ReceiveFileWinOperator ---------------------------------------------
    void buttonClickEvent(long answer) override;
    void downloadStatChanged(long status) override;

    // ---- Notices and the waiting room (own requests and invitations: OwnRequestController)
    void creatWarnWindow(const QString &text, const QString &buttonTitle, const QString &identifier);
    void enterWaitingRoomStatePack();
    // Safe from any thread: the view change goes to the main queue.
    void exitWaitingRoomStatePack(bool castStarting);
    void updateWaitingRoomRelateUI(bool inWaitingRoom);
    // After a master-control reconnect: the preview's share.
    void judgeIfpReconnect();

    // ---- Operations of the cast, preview, file-sharing and camera work ---------
    // Virtual so that a session can be driven without those parts.
    virtual bool screenRecordingJudgePack();
    // Stops a running cast, else starts one with the chosen receiver.
    virtual void startCastOperator(int source);
    virtual bool isMirroring();
    virtual void startFullScreenOperator();
    virtual void stopFullScreenOperator();
    // A new control connection to the receiver's TCP 8121 with this view as
    // its delegate (after a master-control reconnect found it closed).
    virtual void adjustSockConfig();

    // ---- Host preview (HostPreviewController) -------------------------------------
    virtual void startIfpOperator();

    // ---- Room camera (RoomCameraController) -------------------------------------
    virtual void byomBtnClickPack();
    // BYOMManagerOperator: the room camera's state reports (main queue).
    void byomStatusChangedEvent(ByomState state) override;

    // ---- Files (FileShareController; the panel in ConnectSucceedViewController+FileShare.cpp)
    virtual void initHttpServer();
    virtual void shareFileItemsPack();
    // The MIME type of a file URL's extension, "*/*" when the table has none.
    QString getMimeTypeByURL(const QString &url) const;
    FileShareServer *httpServer() const;
    QFileDialog *shareFilePanel() const;
    bool isShareFilePanelVisible() const;

    // ---- Cast control (main thread): the window steps around the CastController --
    void startMirror(const DevicePtr &device);
    void pauseResumeCast();
    bool canRecordScreen();
    void showScreenRecordingPrompt();
    void creatGetPermissionWindow(const QString &title, const QString &text, const QString &openButtonIdentify);
    void creatReconnectingWindow(long attempt);
    // ReconnectingWindowOperator
    void reconnecting_cancelButtonClick() override;
    // The process-wide count of automatic restarts of the running cast.
    static int recastCount();
    bool isDisplayKeptAwake() const;
    // The output that was the default when the cast began ("" when none saved).
    QString defaultAudioName() const;
    CastController *castController() const { return m_cast.get(); }
    // The running cast's client (null when there is none).
    CastClient *mRtspClient() const;

    // ---- State -----------------------------------------------------------------
    CastViewController *castViewController() const { return m_castViewController.get(); }
    bool isCast() const;
    bool isInviteCast() const;
    void setIsInviteCast(bool v);
    bool isIniativeDisconnect() const { return m_isIniativeDisconnect.load(); }
    bool isSupportMasterControl() const { return m_isSupportMasterControl; }
    bool isRsFirstTime() const { return m_isRsFirstTime; }
    std::int64_t supportMirrorType() const;
    std::int64_t currentHardCodeState() const;
    std::int64_t currentIsServerByomAlled() const;
    std::int64_t currentIsServerCameraAvaliable() const;
    bool isCancelCast() const;
    OwnRequestController *requests() const { return m_requests.get(); }
    bool hasEnded() const { return m_ended; }
    MasterControlChannel *masterControl() const { return m_masterControl.get(); }
    DirectCastChannel *directCast() const { return m_directCast.get(); }
    NoticePresenter *notice() const { return m_notice.get(); }
    HostPreviewController *hostPreview() const { return m_preview.get(); }

    // ---- Outlets (laid out in ConnectSucceedViewController+Layout.cpp) -----------------
    QFrame *connectSucceed_boxView = nullptr;
    QLabel *connectSucceed_connectToLable = nullptr;
    ElidedLabel *connectSucceed_connectDeviceName = nullptr;
    QLabel *connectSucceed_connectDeviceIp = nullptr;
    QPushButton *connectSucceed_castButton = nullptr;
    QPushButton *connectSucceed_ifpButton = nullptr;
    QPushButton *connectSucceed_fullScreenButton = nullptr;
    QLabel *connectSucceed_fullScreenLabel = nullptr;
    QPushButton *connectSucceed_disconnectButton = nullptr;
    QLabel *connectSucceed_disconnectLabel = nullptr;
    QLabel *connectSucceed_signalImage = nullptr;
    QLabel *connectSucceed_imageView = nullptr;
    QLabel *connectSucceed_imageViewLabel = nullptr;
    QLabel *connectSucceed_castSourceLabel = nullptr;
    QPushButton *connectSucceed_castSourceButton = nullptr;
    QPushButton *connectSucceed_castSourceImgButton = nullptr;
    QMenu *connectSucceed_castSourceMenu = nullptr;
    QAction *connectSucceed_castFromMainScreen = nullptr;
    QAction *connectSucceed_castFromExpandScreen = nullptr;
    QAction *connectSucceed_castFromAppWindow = nullptr;
    QPushButton *connectSucceed_filzAdoveButton = nullptr;
    // The file being shared ("Sharing: <name>", elided), hidden while none is.
    ElidedLabel *connectSucceed_sharedFileLabel = nullptr;
    QPushButton *connectSucceed_setButton = nullptr;
    QPushButton *connectSucceed_byomBtn = nullptr;
    // Kept hidden.
    QPushButton *connectSucceed_masterControlButton = nullptr;
    QPushButton *connectSucceed_volumeAdjustButton = nullptr;
    QLabel *connectSucceed_volumeBackGroundImage = nullptr;
    QSlider *connectSucceed_volumeAdjustSlider = nullptr;
    // The last connection-quality icon shown.
    QString signalImageName() const { return m_signalImageName; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // MasterControlChannelDelegate
    void masterControl_exitWaitingRoom() override;
    void masterControl_replyHeartbeat(const HeartbeatReply &reply) override;
    void masterControl_replyClientInfo(const QString &deviceName, std::int64_t supportMirrorType) override;
    void masterControl_disconnectClient() override;
    void masterControl_replyCastRequest(std::int64_t value) override;
    void masterControl_inviteCast(const QString &text) override;
    void masterControl_cancelCastInvite() override;
    void masterControl_reportInfo(const QString &deviceName, std::int64_t rotation) override;
    void masterControl_requestShareFile(const QString &url, const QString &name, const QString &mime) override;
    void masterControl_replySafeModeCastRequest(std::int64_t value, std::int64_t castType) override;
    void masterControl_reconnected() override;
    void masterControl_reconnectGaveUp() override;
    // DirectCastChannelDelegate
    bool directCast_isMirroring() override;
    void directCast_startCast() override;
    void directCast_stopCast() override;
    void directCast_firstRead(const QByteArray &data) override;

    void viewDidLoad();
    void connectSucceed_initViewLabel();
    void connectSucceed_initValue();
    void connectSucceed_initListen();
    void connectSucced_disconnect();
    // The feature controllers and their hooks.
    void wireCast();
    void wireRequests();
    void wireRoomCamera();
    void wirePreview();
    // The notice, for the controllers' hooks (creatWarnWindow).
    std::function<void(const QString &, const QString &, const QString &)> warnHook();
    void makeCastViewController();
    void closeInvitationWindow();
    void showSignalImage(const QString &image);
    void updateCastSourceTitle();
    void updateCastSourceUIPosPack();
    void showDeviceName(const QString &name);
    void sendClientInformationHandler();
    // A notification handler, run on the main thread while the session lives.
    void observe(const char *name, std::function<void()> handler);
    SessionTimer *timer(const std::string &name);
    // File sharing: the chosen file announced; the server stopped, the panel
    // closed and the receive prompt let go at the end (runs once).
    void shareFilePanelEnded(bool accepted, const QString &path);
    // The shared file's name under the file-share button; empty hides it.
    void showSharedFile(const QString &fileName);
    void endFileShare();

    ConnectSucceedOptions m_options;
    ConnectSucceedOperator *m_delegate = nullptr;
    std::shared_ptr<NoticePresenter> m_notice;
    // The invitation window, once shown.
    MasterControlRequestWindowController *m_requestWindow = nullptr;
    std::unique_ptr<MasterControlChannel> m_masterControl;
    std::unique_ptr<DirectCastChannel> m_directCast;
    std::shared_ptr<ConnectionQuality> m_quality;
    std::unique_ptr<CastViewController> m_castViewController;
    // The cast: client, generation, restarts, saved output, display hold.
    std::unique_ptr<CastController> m_cast;
    // Own requests (the table of kinds) and invitations.
    std::unique_ptr<OwnRequestController> m_requests;
    std::unique_ptr<HostPreviewController> m_preview;
    std::unique_ptr<RoomCameraController> m_roomCamera;
    std::vector<std::pair<std::string, SessionTimerPtr>> m_timers;
    // Cleared at the end: handlers queued before it do nothing afterwards.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    QString m_host;
    QString m_signalImageName;

    bool m_ended = false;
    bool m_isSupportMasterControl = false;
    std::atomic<bool> m_isIniativeDisconnect{true};
    std::int64_t m_isTouchable = 0;
    bool m_isRsFirstTime = false;
    // File sharing: the server, the control connection; the panel is the view's.
    std::unique_ptr<FileShareController> m_fileShare;
    QPointer<QFileDialog> m_shareFilePanel;
};
