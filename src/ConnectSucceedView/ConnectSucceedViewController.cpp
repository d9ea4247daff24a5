/*
 * Drives the screen shown while the app is connected to a receiver. Button clicks, app
 * notifications and receiver messages end in a few shared operators that start or stop a cast,
 * open a preview, share files or end the connection. The CastController runs the cast and calls
 * back through hooks, while this view swaps the window's content, shows notices and owns named
 * timers. With master control, the current mode decides whether an action runs, is refused or must
 * be requested; the identifier of the notice on screen then ties the reply to its request.
 * Teardown runs once, guarded by m_ended, and clears m_alive so that queued work stops.
 */
#include "ConnectSucceedView/ConnectSucceedViewController.h"

#include "App/AppIcons.h"
#include "Platform/SleepWatcher.h"
#include "Platform/SystemInfo.h"

#include "App/GetPermissionWindowController.h"
#include "App/MainWindow.h"
#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "BYOM/Manager/BYOMManager.h"
#include "CastView/CastSourceWindowController.h"
#include "CastView/CastViewController.h"
#include "ConnectSucceedView/CastController.h"
#include "ConnectSucceedView/ConnectSucceedOperator.h"
#include "ConnectSucceedView/ConnectionQuality.h"
#include "ConnectSucceedView/NoticePresenter.h"
#include "CustomMenu/SettingWindow/ReconnectingWindowController.h"
#include "CustomMenu/SettingWindow/SettingMainWindowController.h"
#include "HostPreview/HostPreviewWindowController.h"
#include "HostPreview/VerticalHostPreviewWindowController.h"
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"
#include "Others/ElidedLabel.h"
#include "Others/FlatButton.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/Privacy.h"
#include "Platform/UserDefaults.h"
#include "Rtsp/RTSPClient.h"
#include "VEVirtualExtendDisplay/VEVirtualExtendDisplay.h"

#include <QCoreApplication>

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QThread>

namespace {

// Compares against the thread of the main dispatch queue; observe() uses the answer to choose
// between running a handler in place and queueing it.
bool onMainThread() { return QThread::currentThread() == Platform::DispatchQueue::main()->thread(); }

} // namespace

// The order matters. The timer factory and the notice presenter get their defaults first, then the
// CastController is built, and only then does viewDidLoad register handlers and open channels,
// whose callbacks use m_cast, m_notice and the timers without null checks. The parameter has been
// moved from, so the body must read m_options.
ConnectSucceedViewController::ConnectSucceedViewController(QWidget *parent, ConnectSucceedOptions options)
    : QWidget(parent), m_options(std::move(options))
{
    setAccessibleName("ConnectSucceedViewController");
    if (!m_options.timers)
        m_options.timers = mainThreadTimerFactory();
    m_notice = m_options.notice ? m_options.notice : sharedNoticePresenter();
    CastController::Hooks hooks;
    // A status code that arrives once the session has ended is dropped here; until then it goes
    // back into the controller through mirrorMonitorCallback.
    hooks.status = [this](std::int32_t code) {
        if (m_alive->load())
            mirrorMonitorCallback(code);
    };
    hooks.showConnectedView = [this] {
        if (auto *window = WindowGlobals::getOnlyWindow())
            window->setContentView(this);
    };
    hooks.showReconnecting = [this](long attempt) { creatReconnectingWindow(attempt); };
    // A restart asks for the chosen device at that moment instead of keeping the one the cast
    // began with. startMirror does nothing if there is none or if the session has ended.
    hooks.startAgain = [this] { startMirror(VemoraGlobal::getChoseDevice()); };
    m_cast = std::make_unique<CastController>(m_options.cast, std::move(hooks));
    viewDidLoad();
}

ConnectSucceedViewController::~ConnectSucceedViewController()
{
    // Cleared before anything else, so that a block still queued with its own copy of this shared
    // flag finds it false and never touches the destroyed view.
    m_alive->store(false);
    endFileShare();
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The control connection outlives this view: it must not call back into it.
    if (AsyncSocketPtr control = SessionGlobals::getControlSocket(); control && control->delegate() == this)
        control->setDelegate(nullptr);
    if (auto *window = WindowGlobals::getOnlyWindow())
        window->removeEventFilter(this);
    // The reconnecting window and the BYOM manager are shared and outlive this view. Their
    // delegate is cleared only if it still is this view, so that another object which has taken
    // the slot in the meantime keeps it.
    ReconnectingWindowController *reconnecting = ReconnectingWindowController::sharedReconnectingWindow();
    if (reconnecting->reconnectingWindowDelegate() == this)
        reconnecting->setReconnectingWindowDelegate(nullptr);
    if (BYOMManager::getInstance()->delegate() == this)
        BYOMManager::getInstance()->setDelegate(nullptr);
    // Destroyed by hand, while the members its hooks reach through this still exist. Left to
    // member destruction, that would depend on the order in which the fields are declared.
    m_cast.reset();
    // A view dropped without its end still must not leave its channels running.
    if (m_masterControl)
        m_masterControl->close(false);
    if (m_directCast)
        m_directCast->close();
    if (m_quality)
        m_quality->stopPing();
}

// Finds a timer by name, or creates it on first use, so stopping one that was never started is
// harmless to the callers here. Each name stands for one timer: starting it again from another
// place means sharing it. Their callbacks capture a plain this, and connectSucced_disconnect stops
// every timer held in m_timers.
SessionTimer *ConnectSucceedViewController::timer(const std::string &name)
{
    for (auto &[n, t] : m_timers)
        if (n == name)
            return t.get();
    m_timers.emplace_back(name, m_options.timers(name));
    return m_timers.back().second.get();
}

// ---- Set-up -------------------------------------------------------------------

void ConnectSucceedViewController::viewDidLoad()
{
    // The widgets come first because the handlers registered by the third call touch them. The
    // values must be reset before the feature test below, since the reset sets
    // m_isSupportMasterControl to false and would wipe out the result.
    connectSucceed_initViewLabel();
    connectSucceed_initValue();
    connectSucceed_initListen();

    // Without a chosen device the host stays empty and the feature value is 0; the set-up goes on
    // all the same.
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    m_host = device ? device->mHostIp() : QString();
    const std::int64_t features = device ? device->mServer_features() : 0;

    m_isSupportMasterControl = VemoraGlobal::isSupportMasterCon(features);
    VemoraGlobal::setIsSupportMasterCon(m_isSupportMasterControl);
    if (m_isSupportMasterControl) {
        // Created before the direct-cast channel opens, because directCast_firstRead runs on that
        // socket's queue and looks at m_masterControl to decide where the data goes.
        m_masterControl = std::make_unique<MasterControlChannel>(
            MasterControlChannel::Options{m_host, m_options.masterControlPort, m_options.timers}, this);
        m_masterControl->open();
        Platform::LogInfo("this server support masterControl!");
    }
    // Both conditions must hold: a window receiver, or a version other than 0, gets no direct-cast
    // channel, and m_directCast then stays null. That is why its other uses test the pointer.
    if (!VemoraGlobal::getIsWindowReceiver() && VemoraGlobal::getTarvoAtvVersion() == 0) {
        m_directCast = std::make_unique<DirectCastChannel>(
            DirectCastChannel::Options{m_host, m_options.directCastPort, m_options.timers}, this);
        m_directCast->open();
    }
    // The callback owns a copy of the shared flag, so it can still test it after the view has
    // gone. Reading m_alive through this would already touch the dead object.
    auto alive = m_alive;
    m_quality = std::make_shared<ConnectionQuality>([this, alive](const QString &image) {
        if (alive->load())
            showSignalImage(image);
    });
    // The probes run on the pinger's own thread; starting it does not block.
    if (m_options.startPing)
        m_quality->pingTV(m_host);
    initHttpServer();
    VemoraGlobal::setIsWaitingRoomState(false);
    if (auto *window = WindowGlobals::getOnlyWindow()) {
        window->orderFront(true);
        // Lets eventFilter see the main window being activated, which is the moment a postponed
        // preview waits for. Both the end of the connection and the destructor remove the filter
        // again.
        window->installEventFilter(this);
    }
    // Runs last because it overrides what the steps above set up: for server type 2 it hides
    // controls and resets the cast source and the BYOM state.
    updateUIForServerType();
}

// connectSucceed_initViewLabel: ConnectSucceedViewController+Layout.cpp

void ConnectSucceedViewController::connectSucceed_initValue()
{
    m_isSupportMasterControl = false;
    m_isCancelCast = m_isCancelIfp = m_isCancelFullScreen = m_isCancelShareFile = false;
    // True means an end counts as ours, and cast_disConnectOperator hands it to the master-control
    // channel as the wish to say goodbye. masterControl_disconnectClient turns it false when the
    // receiver has ended the session itself.
    m_isIniativeDisconnect = true;
    m_isTouchable = 0;
    // Only a stored 1 counts as the first time. screenRecordingJudgePack reads the flag to decide
    // whether a missing permission is passed over without a window.
    m_isRsFirstTime = Platform::UserDefaults::standard().integerForKey("rsAskFirstTime") == 1;
    // The shared prompt reports back to its delegate: the user's answer and the download status
    // are sent on to the receiver by buttonClickEvent and downloadStatChanged.
    ReceiveFileWindowController::sharedReceiveFileWindow()->setDelegate(this);
    // These settings live in VemoraGlobal and not in the view, so values from an earlier
    // connection would carry over if a new view did not reset them.
    VemoraGlobal::setIsSafeMode(false);
    VemoraGlobal::setSharedFilePath(QString());
    VemoraGlobal::setProVersionType(-1);
    m_currentIsServerByomAlled = m_currentIsServerCameraAvaliable = -1;
    startRoomCamera();
    VemoraGlobal::setIsConnected(true);
}

// Binds a notification name to a member function without arguments, so the notification's payload
// does not reach the handler. The view is registered as the observer, which lets one
// removeObserver(this) drop all the bindings together. The captured copy of m_alive guards both
// routes to the handler.
void ConnectSucceedViewController::observe(const char *name, void (ConnectSucceedViewController::*handler)())
{
    auto alive = m_alive;
    Platform::NotificationCenter::defaultCenter().addObserver(name, this,
                                                              [this, alive, handler](const Platform::Notification &) {
                                                                  // Posted on the main thread by every poster; another thread's post
                                                                  // is carried to it.
                                                                  if (onMainThread()) {
                                                                      if (alive->load())
                                                                          (this->*handler)();
                                                                      return;
                                                                  }
                                                                  // The flag is tested inside the queued block and not
                                                                  // before queueing, because the session can end
                                                                  // between the post and the moment the block runs.
                                                                  Platform::dispatch_main([this, alive, handler] {
                                                                      if (alive->load())
                                                                          (this->*handler)();
                                                                  });
                                                              });
}

void ConnectSucceedViewController::connectSucceed_initListen()
{
    using C = ConnectSucceedViewController;
    observe("iniativeCancelRequestCast", &C::iniativeCancelRequestCast);
    observe("iniativeCancelRequestIfp", &C::iniativeCancelRequestIfp);
    observe("iniativeCancelFullScreen", &C::iniativeCancelFullScreen);
    observe("iniativeCancelRequestFilzAdove", &C::iniativeCancelRequestFilzAdove);
    observe("confirmInviteCast", &C::confirmInviteCast);
    observe("cancelInviteCast", &C::cancelInviteCast);
    observe("stopBeforeAppWillExit", &C::cast_disConnectOperator);
    observe("sendClientInformation", &C::sendClientInformationHandler);
    observe("ifpWindowWillClose", &C::ifpWindowWillClose);
    observe("castSourceChanged", &C::updateCastSourceTitle);
    observe("changeAspectAtCasting", &C::changeAspectAtCasting);
    // The system going to sleep stops a running cast; waking changes nothing.
    observe(Platform::kWillSleepNotification, &C::systemWillSleep);
    observe(Platform::kDidWakeNotification, &C::systemDidWake);
}

// Takes the same road as the panel's stop button, so going to sleep also leaves a waiting room,
// not just a running cast.
void ConnectSucceedViewController::systemWillSleep()
{
    Platform::LogInfo("receive will sleep notification");
    cast_stopCastOperator();
}

void ConnectSucceedViewController::systemDidWake() { Platform::LogInfo("receive did wake notification"); }

void ConnectSucceedViewController::sendClientInformationHandler()
{
    if (m_masterControl)
        m_masterControl->sendClientInformation();
}

void ConnectSucceedViewController::ifpWindowWillClose()
{
    hostPreviewWindowController.reset();
    verticalHostPreviewWindowController.reset();
    // Keeps a heartbeat that still carries mirrorControl 1 from reopening the preview the user has
    // just closed. A heartbeat 2 seconds after the close is ignored; one after 4 seconds can open
    // a preview again.
    m_isExitPreviewFlag = true;
    SessionTimer *t = timer("resetExitPreviewFlagTimer");
    // Stopping first restarts the full 3 seconds when another preview closes within the interval;
    // the older deadline must not clear the flag early.
    t->stop();
    t->startOneShot(3.0, [this] { m_isExitPreviewFlag = false; });
    VemoraGlobal::setIsHostPreview(false);
}

// Finishes what masterControl_replyHeartbeat began: when a preview was asked for during a cast,
// the cast is stopped and m_isNeedEnterPreview stays set until the main window is activated. The
// preview then opens half a second later. The event itself is passed on and not swallowed.
bool ConnectSucceedViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::WindowActivate && watched == WindowGlobals::getOnlyWindow() && m_isNeedEnterPreview &&
        !m_ended)
        timer("enterPreviewTimer")->startOneShot(0.5, [this] { enterPreviewWhenKey(); });
    return QWidget::eventFilter(watched, event);
}

// The flag is cleared only after the preview has been started, so a heartbeat handled meanwhile
// does not begin a second one.
void ConnectSucceedViewController::enterPreviewWhenKey()
{
    startIfpOperator();
    m_isNeedEnterPreview = false;
}

// Adapts the screen to server type 2 and leaves it as it is for the other types. File sharing, the
// choice of cast source and the BYOM button are taken away.
void ConnectSucceedViewController::updateUIForServerType()
{
    if (VemoraGlobal::getServerType() != 2)
        return;
    connectSucceed_filzAdoveButton->hide();
    connectSucceed_castSourceLabel->hide();
    connectSucceed_castSourceButton->hide();
    connectSucceed_castSourceImgButton->hide();
    // With the source controls hidden, the user could not leave an extended-screen choice made
    // earlier, so the main screen, value 0, is forced.
    VemoraGlobal::setCastSourceType(0);
    connectSucceed_byomBtn->setObjectName("ic_camera_disable");
    connectSucceed_byomBtn->setEnabled(false);
    connectSucceed_byomBtn->hide();
    VemoraGlobal::setByomState(-1);
}

std::int64_t ConnectSucceedViewController::supportMirrorType() const
{
    return m_masterControl ? m_masterControl->supportMirrorType() : 1;
}

// Without a master-control channel the answer is -1. The preview button refuses only on 0, so such
// receivers are not blocked by this test.
std::int64_t ConnectSucceedViewController::currentHardCodeState() const
{
    return m_masterControl ? m_masterControl->currentHardCodeState() : -1;
}

// Keeps the signal icon the same on both screens: this view and, if it exists, the in-cast panel.
// The image name is also stored as the widget's object name, so the current state can be read from
// the widget.
void ConnectSucceedViewController::showSignalImage(const QString &image)
{
    m_signalImageName = image;
    connectSucceed_signalImage->setObjectName(image);
    connectSucceed_signalImage->setToolTip(AppIcons::signalToolTip(image));
    connectSucceed_signalImage->setPixmap(AppIcons::signalIcon(image));
    if (m_castViewController && m_castViewController->cast_signalImage) {
        m_castViewController->cast_signalImage->setObjectName(image);
        m_castViewController->cast_signalImage->setPixmap(AppIcons::signalIcon(image));
        m_castViewController->cast_signalImage->setToolTip(AppIcons::signalToolTip(image));
    }
}

void ConnectSucceedViewController::showDeviceName(const QString &name)
{
    connectSucceed_connectDeviceName->setFullText(name);
    if (m_castViewController && m_castViewController->cast_connectDeviceName)
        m_castViewController->cast_connectDeviceName->setFullText(name);
}

// Reads the source type from VemoraGlobal, so it serves the menu items and the castSourceChanged
// notification alike. Type 1 is the extended screen and 0 the main screen; for other values the
// title stays, but the layout is still refreshed.
void ConnectSucceedViewController::updateCastSourceTitle()
{
    const std::int64_t type = VemoraGlobal::getCastSourceType();
    if (type == 1)
        connectSucceed_castSourceButton->setText(Localized("ConnectSucceed_CastFromExpandScreen"));
    else if (type == 0)
        connectSucceed_castSourceButton->setText(Localized("ConnectSucceed_CastSourceButton"));
    updateCastSourceUIPosPack();
}

// ---- Buttons ---------------------------------------------------------------------

void ConnectSucceedViewController::makeCastViewController()
{
    // Replaces and destroys the panel that was there before, so neither it nor its labels may be
    // kept across this call. The other methods fetch m_castViewController anew each time.
    m_castViewController = std::make_unique<CastViewController>();
    m_castViewController->setCastDelegate(this);
}

// Three gates come in turn: an open notice or a missing permission, a running host preview, then
// the cast mode. Without master control the cast starts at once. With it, mode 0 refuses, 1
// starts, 2 asks the receiver and waits for masterControl_replyCastRequest, and 4 enters the
// waiting room; other modes do nothing.
void ConnectSucceedViewController::connectSucceed_castButtonClickAction()
{
    // The permission test must stay last in this chain: it can open the permission window and uses
    // up the first-time flag, which must not happen on a click that is ignored anyway.
    if (m_ended || m_notice->isVisible() || !screenRecordingJudgePack())
        return;
    makeCastViewController();
    if (VemoraGlobal::getIsHostPreview()) {
        creatWarnWindow(Localized("ForbidIFPWithCast"), Localized("ConfirmButton"), "forbid_ifpWithCast");
        return;
    }
    if (!m_isSupportMasterControl) {
        startCastOperator(1);
        return;
    }
    switch (VemoraGlobal::getCastMode()) {
    case 0: creatWarnWindow(Localized("Master_Forbid"), Localized("ConfirmButton"), "cast_forbid"); break;
    case 1: startCastOperator(1); break;
    case 2: sendOwnRequest(7, "cast_initiativeRequest"); break;
    case 4: enterWaitingRoomStatePack(); break;
    default: break;
    }
}

// With a preview already open, the click only brings its window forward. Otherwise the hard-code
// state is checked before the mirror mode, so a state of 0 refuses even where the mode would allow
// a preview.
void ConnectSucceedViewController::connectSucceed_ifpButtonClickAction()
{
    if (m_ended || m_notice->isVisible())
        return;
    if (VemoraGlobal::getIsHostPreview()) {
        // The receiver's rotation picks the window: 90 and 270 use the vertical one, 0 and 180 the
        // other. If the matching window does not exist, nothing is shown; a rotation outside these
        // four is logged.
        const std::int64_t rotation = VemoraGlobal::getServerRotation();
        if ((rotation == 90 || rotation == 270) && verticalHostPreviewWindowController)
            verticalHostPreviewWindowController->showWindow();
        else if ((rotation == 0 || rotation == 180) && hostPreviewWindowController)
            hostPreviewWindowController->showWindow();
        else if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
            Platform::LogInfo("get server rotation error!");
        return;
    }
    if (currentHardCodeState() == 0) {
        creatWarnWindow(Localized("IfpExitAbnormalTips"), Localized("ConfirmButton"), "IfpForbid_forbid_hardCode");
        return;
    }
    if (!m_isSupportMasterControl) {
        startIfpOperator();
        return;
    }
    switch (VemoraGlobal::getMirrorMode()) {
    case 0: creatWarnWindow(Localized("Master_Forbid"), Localized("ConfirmButton"), "cast_forbid"); break;
    case 1:
    case 2: startIfpOperator(); break;
    // Mode 3 normally needs the receiver's consent, requested as kind 9. In safe mode the preview
    // starts first, and a refusal arrives later through masterControl_replySafeModeCastRequest,
    // which closes it.
    case 3:
        if (VemoraGlobal::getIsSafeMode())
            startIfpOperator();
        else
            sendOwnRequest(9, "ifp_initiativeRequest");
        break;
    default: break;
    }
}

void ConnectSucceedViewController::connectSucceed_filzAdoveButtonClickAction() { filzAdoveButtonClickPack(); }

// Shared by the button on this view and the one on the in-cast panel. It follows the cast mode: 1
// opens the file choice, 0 refuses, and 2 asks first unless safe mode is on. A file panel that is
// already open blocks a second one.
void ConnectSucceedViewController::filzAdoveButtonClickPack()
{
    if (m_ended || isShareFilePanelVisible())
        return;
    if (!m_isSupportMasterControl) {
        shareFileItemsPack();
        return;
    }
    switch (VemoraGlobal::getCastMode()) {
    case 2:
        if (VemoraGlobal::getIsSafeMode())
            shareFileItemsPack();
        else
            sendOwnRequest(7, "filzAdove_initiativeRequest");
        break;
    case 1: shareFileItemsPack(); break;
    case 0: creatWarnWindow(Localized("Master_Forbid"), Localized("ConfirmButton"), "filzAdove_forbid"); break;
    default: break;
    }
}

void ConnectSucceedViewController::connectSucceed_disconnectButtonClickAction()
{
    // The invitation mark and the open windows are cleared before the end begins, so a pending
    // invitation does not stay on screen while the connection is taken down.
    m_cast->setIsInviteCast(false);
    closeInvitationWindow();
    m_notice->close();
    cast_disConnectOperator();
}

void ConnectSucceedViewController::connectSucceed_castSourceButtonClickAction()
{
    CastSourceWindowController::sharedCastSourceWindow()->showPack();
}

void ConnectSucceedViewController::connectSucceed_castSourceImgButtonClickAction()
{
    CastSourceWindowController::sharedCastSourceWindow()->showPack();
}

void ConnectSucceedViewController::connectSucceed_castFromMainScreenItemClickAction()
{
    // The choice is stored first, because updateCastSourceTitle reads it back from VemoraGlobal.
    // The two menu items exclude each other only through the pair of setChecked calls.
    VemoraGlobal::setCastSourceType(0);
    connectSucceed_castFromMainScreen->setChecked(true);
    connectSucceed_castFromExpandScreen->setChecked(false);
    updateCastSourceTitle();
}

void ConnectSucceedViewController::connectSucceed_castFromExpandScreenItemClickAction()
{
    VemoraGlobal::setCastSourceType(1);
    connectSucceed_castFromExpandScreen->setChecked(true);
    connectSucceed_castFromMainScreen->setChecked(false);
    updateCastSourceTitle();
}

void ConnectSucceedViewController::setButtonClickAction() { toggleSharedSettingMainWindow(connectSucceed_setButton); }

void ConnectSucceedViewController::connectSucceed_byomBtnClickAction() { byomBtnClickPack(); }

// ---- The in-cast panel's operators ---------------------------------------------------

void ConnectSucceedViewController::cast_pauseCastOperator()
{
    // In the waiting room nothing is being cast yet, so there is nothing to pause and the user
    // gets the refusal notice.
    if (VemoraGlobal::getIsWaitingRoomState())
        creatWarnWindow(Localized("Master_Forbid"), Localized("ConfirmButton"), "pauseCast_waitingRoom_forbid");
    else
        pauseResumeCast();
}

// Serves the panel's stop button, system sleep and the heartbeat's switch to a preview. A running
// cast and the waiting room are tested separately; with neither, the call has no effect.
void ConnectSucceedViewController::cast_stopCastOperator()
{
    if (isMirroring()) {
        Platform::LogInfo("enter cast_stopCastOperator to stop mirror....");
        m_cast->stop(CastController::StopReason::User);
        Platform::LogInfo("<cast_stopCastOperator> change view");
        // Starting a cast minimizes the main window, so it has to be brought to the front when the
        // cast stops.
        if (auto *window = WindowGlobals::getOnlyWindow())
            window->orderFront(true);
    }
    if (VemoraGlobal::getIsWaitingRoomState())
        exitWaitingRoomStatePack(false);
}

void ConnectSucceedViewController::stopCastOperatorForMirrorControl() { cast_stopCastOperator(); }

// The cast state decides the direction: in state 2 full screen is left, in state 1 it is entered,
// and other states do nothing. Mode 2 asks for consent only on the way in; leaving needs none.
void ConnectSucceedViewController::cast_fullScreenOperator()
{
    const std::int64_t castState = VemoraGlobal::getCastState();
    switch (VemoraGlobal::getCastMode()) {
    case 0: creatWarnWindow(Localized("Master_Forbid"), Localized("ConfirmButton"), "fullScreen_forbid"); break;
    case 1:
    case 4:
        if (castState == 2)
            stopFullScreenOperator();
        else if (castState == 1)
            startFullScreenOperator();
        break;
    case 2:
        if (castState == 2)
            stopFullScreenOperator();
        else if (castState == 1)
            sendOwnRequest(8, "cast_initiativeFullScreen");
        break;
    default: break;
    }
}

void ConnectSucceedViewController::cast_filzAdoveOperator()
{
    if (VemoraGlobal::getIsWaitingRoomState())
        creatWarnWindow(Localized("Master_Forbid"), Localized("ConfirmButton"), "filzAdove_waitingRoom_forbid");
    else
        filzAdoveButtonClickPack();
}

void ConnectSucceedViewController::cast_byomBtnClickOperator() { byomBtnClickPack(); }

bool ConnectSucceedViewController::isMirroring() { return m_cast->isBusy(); }

void ConnectSucceedViewController::startFullScreenOperator()
{
    // The same message that sendOwnRequest sends for kind 8. Here it goes out without a notice or
    // a timeout, because modes 1 and 4 do not wait for consent.
    SessionGlobals::sendJsonToReceive(JsonDict{{"requestCast", 8}});
}

void ConnectSucceedViewController::stopFullScreenOperator()
{
    SessionGlobals::sendJsonToReceive(JsonDict{{"exitFullscreen", "N"}});
}

// ---- Receive-file answers ------------------------------------------------------------

void ConnectSucceedViewController::buttonClickEvent(long answer)
{
    SessionGlobals::sendJsonToReceive(JsonDict{{"replyShareFile", static_cast<qint64>(answer)}});
}

void ConnectSucceedViewController::downloadStatChanged(long status)
{
    SessionGlobals::sendJsonToReceive(JsonDict{{"shareFileStatus", static_cast<qint64>(status)}});
}

// ---- Requests and notices ------------------------------------------------------------

void ConnectSucceedViewController::closeInvitationWindow()
{
    // m_requestWindow is null until creatRequestWindow has run for the first time.
    if (m_requestWindow)
        m_requestWindow->close();
}

// Closes an invitation before showing the notice, so the two do not compete for the user's answer.
// The identifier is more than a label: replies and timeouts compare it to find out which request
// is pending.
void ConnectSucceedViewController::creatWarnWindow(const QString &text, const QString &buttonTitle,
                                                   const QString &identifier)
{
    closeInvitationWindow();
    m_notice->creatWarnWindow(text, buttonTitle, identifier);
}

// Sends a request to the receiver, shows a notice with a cancel button and starts the timeout. The
// identifier has to be one of the four names tested here and in masterControl_replyCastRequest;
// with another name a grant would carry nothing out. Kinds used in this class are 7 for cast and
// file sharing, 8 for full screen and 9 for the preview.
void ConnectSucceedViewController::sendOwnRequest(int kind, const QString &identifier)
{
    // A new request of a kind the user cancelled before is not cancelled.
    if (identifier == "cast_initiativeRequest")
        m_isCancelCast = false;
    else if (identifier == "ifp_initiativeRequest")
        m_isCancelIfp = false;
    else if (identifier == "cast_initiativeFullScreen")
        m_isCancelFullScreen = false;
    else if (identifier == "filzAdove_initiativeRequest")
        m_isCancelShareFile = false;
    if (kind != 8)
        SessionGlobals::sendJsonToReceive(JsonDict{{"requestCast", kind}});
    creatWarnWindow(Localized("Master_Request"), Localized("CancelButton"), identifier);
    if (kind == 8)
        SessionGlobals::sendJsonToReceive(JsonDict{{"requestCast", kind}});
    SessionTimer *t = timer("interactionTipWindowTimer");
    // One timer serves the requests of all kinds, so a newer request restarts the deadline and the
    // older one's timeout no longer fires.
    t->stop();
    t->startOneShot(kRequestTimeoutSeconds, [this] { closeInteractionTipWindow(); });
}

void ConnectSucceedViewController::stopInteractionTipWindowTimer() { timer("interactionTipWindowTimer")->stop(); }

// An invitation runs on two timers, one that closes it and one that updates the seconds shown.
// They are stopped together, or the countdown would go on after the answer.
void ConnectSucceedViewController::stopRequestInteractionTipWindowTimer()
{
    timer("requestInteractionTipWindowTimer")->stop();
    timer("invitationCountdownTimer")->stop();
}

// Needs m_requestWindow, so creatRequestWindow must have run before. It only changes the number on
// display and sends nothing.
void ConnectSucceedViewController::startInvitationCountdown()
{
    m_invitationSecondsLeft = int(kRequestTimeoutSeconds);
    m_requestWindow->setTimeLeft(m_invitationSecondsLeft);
    // The number stops at 1 and never shows 0. With a length of 3 seconds the window shows 3, then
    // 2 and 1 after the first two ticks, and the third tick stops the timer. It stops earlier if
    // the window is no longer visible.
    timer("invitationCountdownTimer")->startRepeating(1.0, [this] {
        // The decline itself comes from the invitation's own timer.
        if (m_invitationSecondsLeft > 1 && m_requestWindow && m_requestWindow->isWindowVisible())
            m_requestWindow->setTimeLeft(--m_invitationSecondsLeft);
        else
            timer("invitationCountdownTimer")->stop();
    });
}

// Runs when a request of our own has had no reply in time. Each test checks that the request still
// matters: a cast that has started meanwhile, an open preview or a cancelled kind shows no timeout
// notice.
void ConnectSucceedViewController::closeInteractionTipWindow()
{
    if (m_ended)
        return;
    // Four independent tests on the identifier showing now; nothing goes to
    // the receiver.
    if (!isCast() && !m_isCancelCast && m_notice->buttonIdentifier() == "cast_initiativeRequest")
        creatWarnWindow(Localized("Master_Timeout"), Localized("ConfirmButton"), "cast_timeout");
    if (!verticalHostPreviewWindowController && !hostPreviewWindowController && !m_isCancelIfp &&
        m_notice->buttonIdentifier() == "ifp_initiativeRequest")
        creatWarnWindow(Localized("Master_Timeout"), Localized("ConfirmButton"), "cast_timeout");
    if (VemoraGlobal::getCastState() == 1 && !m_isCancelFullScreen &&
        m_notice->buttonIdentifier() == "cast_initiativeFullScreen")
        creatWarnWindow(Localized("Master_Timeout"), Localized("ConfirmButton"), "cast_timeout");
    if (!m_isCancelShareFile && m_notice->buttonIdentifier() == "filzAdove_initiativeRequest")
        creatWarnWindow(Localized("Master_Timeout"), Localized("ConfirmButton"), "filzAdove_timeout");
}

// The user cancelled a pending own request of one kind: the kind's flag keeps
// a late grant from carrying it out.
void ConnectSucceedViewController::cancelOwnRequest(bool &cancelFlag)
{
    // The timeout goes first, so it cannot put up a timeout notice for a request the user has just
    // given up.
    stopInteractionTipWindowTimer();
    cancelFlag = true;
    SessionGlobals::sendJsonToReceive(JsonDict{{"cancelCastRequest", "N"}});
}

void ConnectSucceedViewController::iniativeCancelRequestCast() { cancelOwnRequest(m_isCancelCast); }

void ConnectSucceedViewController::iniativeCancelRequestIfp() { cancelOwnRequest(m_isCancelIfp); }

void ConnectSucceedViewController::iniativeCancelFullScreen() { cancelOwnRequest(m_isCancelFullScreen); }

void ConnectSucceedViewController::iniativeCancelRequestFilzAdove() { cancelOwnRequest(m_isCancelShareFile); }

// Handles the receiver's answer: 0 is a refusal, 1 a grant and 2 a timeout. The reply does not say
// which request it belongs to, so the identifier of the current notice decides what a grant
// carries out.
void ConnectSucceedViewController::masterControl_replyCastRequest(std::int64_t value)
{
    stopInteractionTipWindowTimer();
    // Copied before anything is closed or replaced, since a new notice brings its own identifier
    // and the link to the request would be lost.
    const QString identifier = m_notice->buttonIdentifier();
    // A grant for a request the user cancelled carries nothing out.
    const bool cancelled = (identifier == "cast_initiativeRequest" && m_isCancelCast) ||
                           (identifier == "ifp_initiativeRequest" && m_isCancelIfp) ||
                           (identifier == "cast_initiativeFullScreen" && m_isCancelFullScreen) ||
                           (identifier == "filzAdove_initiativeRequest" && m_isCancelShareFile);
    // The flags are cleared only after cancelled has been worked out from them. A cancellation
    // therefore counts for one reply and does not block the next request.
    m_isCancelCast = m_isCancelIfp = m_isCancelFullScreen = m_isCancelShareFile = false;
    if (value == 2) {
        creatWarnWindow(Localized("Master_Timeout"), Localized("ConfirmButton"), "cast_timeout");
    } else if (value == 0) {
        creatWarnWindow(Localized("Master_Reject"), Localized("ConfirmButton"), "cast_rejected");
    } else if (value == 1) {
        if (cancelled) {
            Platform::LogInfo("grant for the cancelled request <{}> ignored", identifier);
            return;
        }
        auto closeNotice = [&] {
            m_notice->close();
            Platform::LogInfo("<identifier:{}> masterConWarnWindow close!", identifier);
        };
        if (identifier == "cast_initiativeRequest") {
            closeNotice();
            startCastOperator(1);
        } else if (identifier == "ifp_initiativeRequest") {
            closeNotice();
            startIfpOperator();
        } else if (identifier == "cast_initiativeFullScreen") {
            // A full-screen grant only needs its notice closed: no further message goes out from
            // here, unlike for the other kinds, which start their action now.
            closeNotice();
        } else if (identifier == "filzAdove_initiativeRequest") {
            closeNotice();
            shareFileItemsPack();
        }
    }
}

// ---- Invitations -----------------------------------------------------------------------

void ConnectSucceedViewController::creatRequestWindow(const QString &text, const QString &confirmIdentifier)
{
    // The request window is shared, so its text, identifier and button titles last beyond one use.
    // Invitations set their own titles, and the methods that close an invitation put the usual
    // ones back.
    m_requestWindow = MasterControlRequestWindowController::sharedInteractionTipWindow();
    m_requestWindow->showWindow();
    m_requestWindow->setText(text);
    m_requestWindow->setConfirmIdentifier(confirmIdentifier);
    if (confirmIdentifier == "cast_serverInviteCast")
        m_requestWindow->setButtonTitles("ConfirmButton_Invitate", "CancelButton_Invitate");
}

// Answers an invitation by the stored policy. With "true" it is accepted and the cast starts at
// once; with "false" the user is asked. Any other value, such as an unset one, only logs a warning
// and sends no reply.
void ConnectSucceedViewController::masterControl_inviteCast(const QString &invitation)
{
    QString text = Localized("Master_InviteCastText");
    text.replace("%@", invitation);
    // A cast without screen recording permission could show nothing, so the invitation is declined
    // with 0 before the policy is looked at.
    if (!screenRecordingJudgePack()) {
        SessionGlobals::sendJsonToReceive(JsonDict{{"replyCastInvite", 0}});
        return;
    }
    const QString policy = Platform::UserDefaults::standard().stringForKey("VemoraMacClientAutoAccept");
    if (policy == "true") {
        // The invite mark is set and the acceptance sent before confirmInviteCast starts the cast,
        // so the receiver hears the reply first.
        m_cast->setIsInviteCast(true);
        SessionGlobals::sendJsonToReceive(JsonDict{{"replyCastInvite", 1}});
        confirmInviteCast();
    } else if (policy == "false") {
        m_notice->close();
        creatRequestWindow(text, "cast_serverInviteCast");
        SessionTimer *t = timer("requestInteractionTipWindowTimer");
        t->stop();
        // If the user does not answer, closeRequestInteractionTipWindow closes the window when
        // this runs out. The countdown started next has the same length but only shows the time
        // left.
        t->startOneShot(kRequestTimeoutSeconds, [this] { closeRequestInteractionTipWindow(); });
        startInvitationCountdown();
    } else {
        Platform::LogWarn("invitation left unanswered: invitation policy not set");
    }
}

// Reached from the user's confirmation as well as from the automatic policy. The timers are
// stopped first, otherwise the invitation could still time out and send a reply of 2 after it was
// accepted.
void ConnectSucceedViewController::confirmInviteCast()
{
    m_cast->setIsInviteCast(true);
    stopRequestInteractionTipWindowTimer();
    makeCastViewController();
    // A preview and a cast do not run side by side, as the cast button's own refusal shows. For an
    // accepted invitation the preview gives way instead.
    if (VemoraGlobal::getIsHostPreview())
        closePreviewWindows();
    startCastOperator(1);
}

void ConnectSucceedViewController::cancelInviteCast() { stopRequestInteractionTipWindowTimer(); }

// The invitation ran out unanswered. The identifier is checked because the window is shared and
// may be showing something else by now.
void ConnectSucceedViewController::closeRequestInteractionTipWindow()
{
    if (m_ended || !m_requestWindow || m_requestWindow->confirmIdentifier() != "cast_serverInviteCast")
        return;
    m_requestWindow->close();
    m_requestWindow->setButtonTitles("ConfirmButton", "CancelButton");
    // Reply 2 reports the missing answer. While a cast is running nothing is sent, so the receiver
    // does not get a timeout for a client that is already casting.
    if (!isMirroring())
        SessionGlobals::sendJsonToReceive(JsonDict{{"replyCastInvite", 2}});
}

// The receiver withdrew its invitation, so no reply goes back. The timers are stopped even if the
// window shows something else, because they belong to the invitation and not to the window.
void ConnectSucceedViewController::masterControl_cancelCastInvite()
{
    if (m_requestWindow && m_requestWindow->confirmIdentifier() == "cast_serverInviteCast") {
        m_requestWindow->close();
        m_requestWindow->setButtonTitles("ConfirmButton", "CancelButton");
    }
    stopRequestInteractionTipWindowTimer();
}

// ---- Waiting room ------------------------------------------------------------------------

void ConnectSucceedViewController::enterWaitingRoomStatePack()
{
    // The state is set and the request sent at once, while the change of view is queued on the
    // main thread. Code that runs in between already sees the waiting room as entered.
    VemoraGlobal::setIsWaitingRoomState(true);
    SessionGlobals::sendJsonToReceive(JsonDict{{"requestCast", 7}});
    auto alive = m_alive;
    Platform::dispatch_main([this, alive] {
        // Both are checked when the block runs: the session may have ended in the meantime, and
        // without a panel there is nothing to show.
        if (!alive->load() || !m_castViewController)
            return;
        if (auto *window = WindowGlobals::getOnlyWindow()) {
            Platform::LogInfo("<enterWaitingRoomStatePack> change view");
            window->setContentView(m_castViewController.get());
        }
        updateWaitingRoomRelateUI(true);
    });
}

// Leaves the waiting room in one of two ways. With castStarting true only the state is cleared,
// since startMirror has already put the cast panel in place. Otherwise the receiver is told and
// this view is queued to return as the window's content.
void ConnectSucceedViewController::exitWaitingRoomStatePack(bool castStarting)
{
    VemoraGlobal::setIsWaitingRoomState(false);
    if (castStarting)
        return;
    SessionGlobals::sendJsonToReceive(JsonDict{{"exitWait", "N"}});
    auto alive = m_alive;
    Platform::dispatch_main([this, alive] {
        if (!alive->load())
            return;
        if (auto *window = WindowGlobals::getOnlyWindow()) {
            Platform::LogInfo("<exitWaitingRoomStatePack> change view");
            window->setContentView(this);
        }
    });
}

void ConnectSucceedViewController::updateWaitingRoomRelateUI(bool inWaitingRoom)
{
    CastViewController *panel = m_castViewController.get();
    if (!panel)
        return;
    // Full screen is offered only outside the waiting room and never for server type 2.
    const bool showFullScreen = !inWaitingRoom && VemoraGlobal::getServerType() != 2;
    if (panel->cast_waitingRoomTips)
        panel->cast_waitingRoomTips->setVisible(inWaitingRoom);
    // The waiting room shares nothing yet: its tips replace the sharing line.
    if (panel->cast_imageViewLabel)
        panel->cast_imageViewLabel->setVisible(!inWaitingRoom);
    // The waiting room hides the full-screen controls; outside it they are shown, except for
    // server type 2, where neither half of the test holds and they are left as they are.
    if (inWaitingRoom || showFullScreen) {
        if (panel->cast_fullScreenLabel)
            panel->cast_fullScreenLabel->setVisible(showFullScreen);
        if (panel->cast_fullScreenButton)
            panel->cast_fullScreenButton->setVisible(showFullScreen);
    }
}

void ConnectSucceedViewController::masterControl_exitWaitingRoom() { exitWaitingRoomStatePack(false); }

// ---- The receiver's master-control messages (main queue) ------------------------------

void ConnectSucceedViewController::closePreviewWindows()
{
    if (hostPreviewWindowController)
        hostPreviewWindowController->close();
    if (verticalHostPreviewWindowController)
        verticalHostPreviewWindowController->close();
}

// Applies the receiver's regular status in steps that do not depend on each other: a forbidden
// preview, the full-screen controls, and the wish to open or close a preview. The same values can
// come again and again, so the flags below keep one wish from being acted on twice.
void ConnectSucceedViewController::masterControl_replyHeartbeat(const HeartbeatReply &r)
{
    if (m_ended)
        return;
    if (r.closePreviewForbidden) {
        closePreviewWindows();
        creatWarnWindow(Localized("Master_Forbid"), Localized("ConfirmButton"), "cast_isIfp_forbid");
    }
    CastViewController *panel = m_castViewController.get();
    if (panel && isMirroring()) {
        // With multiScreen 1, show is false and the controls are hidden. With multiScreen 0 and
        // server type 1 they are shown. With multiScreen 0 and server type 2 neither half of the
        // next test holds, so their visibility does not change.
        const bool show = r.multiScreen != 1 && VemoraGlobal::getServerType() != 2;
        if (r.multiScreen == 1 || show) {
            if (panel->cast_fullScreenButton)
                panel->cast_fullScreenButton->setVisible(show);
            if (panel->cast_fullScreenLabel)
                panel->cast_fullScreenLabel->setVisible(show);
        }
    }
    if (panel && panel->cast_fullScreenButton) {
        const bool full = r.castState == 2;
        panel->cast_fullScreenButton->setObjectName(full ? "connected_control_cancel_full_btn_normal"
                                                         : "ic_main_control_screen_full_normal");
        if (panel->cast_fullScreenLabel)
            panel->cast_fullScreenLabel->setText(
                Localized(full ? "ConnectSucceed_CancelFullScreenLabel" : "ConnectSucceed_FullScreenLabel"));
    }
    // A heartbeat without this field says nothing about the preview; reading mirrorControl anyway
    // could close or open one by mistake.
    if (r.hasMirrorControl) {
        if (r.mirrorControl == 1 && !VemoraGlobal::getIsHostPreview() && !m_isExitPreviewFlag &&
            !m_isNeedEnterPreview) {
            // Set before the preview starts, so that further heartbeats with the same wish are
            // passed over. Without a cast it is cleared again right away; after a cast has been
            // stopped it stays set until enterPreviewWhenKey.
            m_isNeedEnterPreview = true;
            if (!isMirroring()) {
                startIfpOperator();
                m_isNeedEnterPreview = false;
            } else {
                // The preview opens when the main window becomes key again.
                stopCastOperatorForMirrorControl();
            }
        } else if (r.mirrorControl == 0 && VemoraGlobal::getIsHostPreview() && !m_isStartPreviewFlag) {
            closePreviewWindows();
        }
    }
}

void ConnectSucceedViewController::masterControl_replyClientInfo(const QString &deviceName, std::int64_t support)
{
    VemoraGlobal::setChoseDeviceName(deviceName);
    showDeviceName(deviceName);
    // Without host preview the layout centres the cast button in its place.
    connectSucceed_ifpButton->setVisible(support != 0);
    updateCastSourceUIPosPack();
}

void ConnectSucceedViewController::masterControl_disconnectClient()
{
    // The receiver ended it: no "disconnect" goes back.
    if (m_ended)
        return;
    m_isIniativeDisconnect = false;
    // The name is read before the end, while the device is still known. An empty name selects a
    // text without a placeholder, so the replacement then finds nothing to change.
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    const QString name = device ? device->mDevicename() : QString();
    QString text = Localized(name.isEmpty() ? "Master_SessionEndedNoName" : "Master_SessionEnded");
    text.replace(QLatin1String("%@"), name);
    // The end may let the view go (its delegate drops it): the presenter is
    // kept here to tell the user afterwards, once, above the list.
    const std::shared_ptr<NoticePresenter> notice = m_notice;
    // This call may destroy the view. Only the locals text and notice may be used after it, and no
    // member.
    cast_disConnectOperator();
    notice->creatWarnWindow(text, Localized("ConfirmButton"), "session_endedByReceiver");
}

// Carries both the name and the rotation; the rotation matters only while a preview is open.
void ConnectSucceedViewController::masterControl_reportInfo(const QString &deviceName, std::int64_t rotation)
{
    VemoraGlobal::setChoseDeviceName(deviceName);
    showDeviceName(deviceName);
    serverRotationChangedOperatePack(rotation);
}

void ConnectSucceedViewController::masterControl_requestShareFile(const QString &url, const QString &name,
                                                                  const QString &)
{
    ReceiveFileWindowController *prompt = ReceiveFileWindowController::sharedReceiveFileWindow();
    prompt->showWindow();
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    prompt->updateUI(device ? device->mDevicename() : QString(), name, url);
}

// Deals with a refusal, value 0, of kind 9, the same number the preview request uses. In safe mode
// the preview was opened without waiting, so it has to be closed again now; other replies are
// ignored.
void ConnectSucceedViewController::masterControl_replySafeModeCastRequest(std::int64_t value, std::int64_t castType)
{
    if (value != 0 || castType != 9 || !VemoraGlobal::getIsHostPreview())
        return;
    closePreviewWindows();
    closeInvitationWindow();
    creatWarnWindow(Localized("Master_Reject"), Localized("ConfirmButton"), "safeMode_ifpDeny");
}

// After master control has come back, an open preview is brought forward again. The control socket
// is a separate connection and is rebuilt only if it is down, with this view as its delegate,
// which the destructor takes back.
void ConnectSucceedViewController::masterControl_reconnected()
{
    judgeIfpReconnect();
    if (!SessionGlobals::isControlSocketConnected(m_host))
        adjustSockConfig();
}

void ConnectSucceedViewController::adjustSockConfig() { SessionGlobals::CreateSocket(m_host, 8121, this); }

// Ends the connection as one of our own: m_isIniativeDisconnect is not changed here, so the
// channel is still asked to say goodbye.
void ConnectSucceedViewController::masterControl_reconnectGaveUp()
{
    Platform::LogWarn("master control silent after four reconnection attempts: the connection ends");
    cast_disConnectOperator();
}

// Picks the window by rotation just as the preview button does, with 90 and 270 for the vertical
// one, and does nothing if no preview is open.
void ConnectSucceedViewController::judgeIfpReconnect()
{
    if (!VemoraGlobal::getIsHostPreview())
        return;
    const std::int64_t rotation = VemoraGlobal::getServerRotation();
    if ((rotation == 90 || rotation == 270) && verticalHostPreviewWindowController)
        verticalHostPreviewWindowController->showWindow();
    else if ((rotation == 0 || rotation == 180) && hostPreviewWindowController)
        hostPreviewWindowController->showWindow();
    else if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
        Platform::LogInfo("judgeIfpReconnect get server rotation error!");
    judgeIfpReconnectVersionTwo();
}

// Swaps the preview window for one that fits the new rotation. From 0 to 90, for example, the
// ordinary window is closed and released, and the vertical one opens half a second later. Without
// an open preview nothing happens.
void ConnectSucceedViewController::serverRotationChangedOperatePack(std::int64_t rotation)
{
    Platform::LogInfo("here enter server rotation change:{}", rotation);
    if (!VemoraGlobal::getIsHostPreview())
        return;
    auto alive = m_alive;
    if (rotation == 90 || rotation == 270) {
        if (hostPreviewWindowController)
            hostPreviewWindowController->close();
        hostPreviewWindowController.reset();
        // Because the new window opens later, the session may have ended by then; the captured
        // flag stops the block from acting in that case.
        Platform::dispatch_after(0.5, Platform::DispatchQueue::main(), [this, alive] {
            if (alive->load())
                changeToVerticalHostPreview();
        });
    } else if (rotation == 0 || rotation == 180) {
        if (verticalHostPreviewWindowController)
            verticalHostPreviewWindowController->close();
        verticalHostPreviewWindowController.reset();
        Platform::dispatch_after(0.5, Platform::DispatchQueue::main(), [this, alive] {
            if (alive->load())
                changeToHostPreview();
        });
    } else {
        Platform::LogInfo("get server rotation error!");
    }
}

// ---- Direct cast ------------------------------------------------------------------------

bool ConnectSucceedViewController::directCast_isMirroring() { return isMirroring(); }

// Goes through the same operator as the cast button but without its gates: permission, open
// notices and the cast mode are not consulted here.
void ConnectSucceedViewController::directCast_startCast()
{
    if (m_ended)
        return;
    // The in-cast panel exists before the cast starts, as on every other road.
    makeCastViewController();
    startCastOperator(1);
}

void ConnectSucceedViewController::directCast_stopCast()
{
    if (m_ended)
        return;
    startCastOperator(1);
}

void ConnectSucceedViewController::directCast_firstRead(const QByteArray &data)
{
    // The socket's queue: only the master-control reader's own lock is used.
    if (m_masterControl)
        m_masterControl->handleForeignData(data);
    else
        Platform::LogInfo("direct cast first read: {}", QString::fromUtf8(data).trimmed());
}

// ---- The end of the connection ------------------------------------------------------------

void ConnectSucceedViewController::cast_disConnectOperator()
{
    // An end can be asked for by the user, the receiver, a failed reconnection or the app's exit.
    // The first one does the work and later ones return here.
    if (m_ended)
        return;
    // Set before the teardown starts, so that an operator reached while it is running, such as
    // startMirror, returns at its own test of this flag.
    m_ended = true;
    Platform::LogInfo("connection to {} ends", m_host);
    VemoraGlobal::setIsConnecting(false);
    if (auto *window = WindowGlobals::getOnlyWindow())
        window->orderFront(true);

    closeInvitationWindow();
    m_notice->close();
    GetPermissionWindowController::sharedGetPermissionWindow()->close();
    ReconnectingWindowController::sharedReconnectingWindow()->close();
    if (ReconnectingWindowController::sharedReconnectingWindow()->reconnectingWindowDelegate() == this)
        ReconnectingWindowController::sharedReconnectingWindow()->setReconnectingWindowDelegate(nullptr);

    stopRequestInteractionTipWindowTimer();
    if (m_quality)
        m_quality->stopPing();
    stopInteractionTipWindowTimer();
    if (m_directCast)
        m_directCast->directCastStopTimer();

    // This must be read before the flag is cleared below. A receiver without master control gets
    // its goodbye here; one with it gets it when the channel is closed.
    if (!VemoraGlobal::getIsSupportMasterCon())
        SessionGlobals::sayByebye();
    m_isSupportMasterControl = false;
    VemoraGlobal::setIsSupportMasterCon(false);
    // The goodbye of master control, when the end is ours; closing the
    // channel writes it before the connection closes.
    if (m_masterControl)
        m_masterControl->close(m_isIniativeDisconnect.load());

    // A running cast, a restart still connecting, or a cast whose connection
    // is gone: nothing of it may start after the end, and sound and display
    // are given back.
    if (isMirroring())
        Platform::LogInfo("enter cast_disConnectOperator to stop mirror....");
    m_cast->stop(CastController::StopReason::ConnectionEnd);
    VemoraGlobal::setIsWaitingRoomState(false);
    connectSucced_disconnect();
}

// Second half of the end, called by cast_disConnectOperator once the cast has been stopped. It
// closes what is still open, cuts the ways back into the view, and only then tells the delegate.
void ConnectSucceedViewController::connectSucced_disconnect()
{
    closePreviewWindows();
    endHostPreviewWithConnection();
    if (m_requestWindow) {
        m_requestWindow->close();
        if (m_requestWindow->confirmIdentifier() == "cast_serverInviteCast")
            m_requestWindow->setButtonTitles("ConfirmButton", "CancelButton");
    }
    m_notice->close();
    Platform::LogInfo("<connectSucced_disconnect> masterConWarnWindow close!");
    if (m_quality)
        m_quality->stopPing();
    if (m_masterControl)
        m_masterControl->MasterConStopTimer();
    if (m_directCast)
        m_directCast->close();
    WindowGlobals::setIgnoreWindowMouseEvent(false);
    endFileShare();
    endRoomCamera();
    // Covers the timers not stopped by name, such as the one for a postponed preview. Their
    // callbacks do not test m_alive, so stopping them is what keeps them from running after the
    // end.
    for (auto &[name, t] : m_timers)
        t->stop();
    // Nothing queued for this session acts after this point.
    m_alive->store(false);
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (auto *window = WindowGlobals::getOnlyWindow())
        window->removeEventFilter(this);
    VemoraGlobal::setIsConnected(false);
    // Last: the delegate may drop this view.
    if (m_delegate)
        m_delegate->disConnectOperator();
}

void ConnectSucceedViewController::stopBYOMPack()
{
    BYOMManager::getInstance()->teardownCam();
    BYOMManager::getInstance()->stopBYOM();
}

// ---- Cast control ------------------------------------------------------------------------
// The steps live in the CastController; the view keeps the windows.

int ConnectSucceedViewController::recastCount() { return CastController::recastCount(); }
bool ConnectSucceedViewController::isDisplayKeptAwake() const { return m_cast->isDisplayKeptAwake(); }
QString ConnectSucceedViewController::defaultAudioName() const { return m_cast->defaultAudioName(); }
RTSPClient *ConnectSucceedViewController::mRtspClient() const { return m_cast->client(); }
bool ConnectSucceedViewController::isCast() const { return m_cast->isCast(); }
bool ConnectSucceedViewController::isInviteCast() const { return m_cast->isInviteCast(); }
void ConnectSucceedViewController::setIsInviteCast(bool v) { m_cast->setIsInviteCast(v); }

// A toggle: with a cast running it stops it, otherwise it starts one. Callers that want a start
// rely on no cast being active. The extended-display check comes before anything changes, so a
// refusal leaves the view as it was.
void ConnectSucceedViewController::startCastOperator(int)
{
    if (m_ended)
        return;
    if (isMirroring()) {
        Platform::LogInfo("user click btn to stop mirror....");
        m_cast->stop(CastController::StopReason::User);
        Platform::LogInfo("<startCastOperator> change view");
        return;
    }
    Platform::LogInfo("user click btn to start mirror------");
    // An extended-display cast needs a free output for the display; without
    // one the user is told and nothing starts.
    if (VemoraGlobal::getCastSourceType() == 1 &&
        !VEVirtualExtendDisplay::checkExtendedCastAvailable(
            m_options.cast.displayName, Platform::backendsOrSystem(m_options.cast.backends)->virtualDisplay)) {
        creatWarnWindow(Localized("VirtualDisplay_NoFreeOutput"), Localized("ConfirmButton"),
                        "virtualDisplay_noFreeOutput");
        return;
    }
    startMirror(VemoraGlobal::getChoseDevice());
}

// Starts the cast and brings up its panel. It is used for a user's start and, through the
// startAgain hook, for a restart, so it must cope with an existing panel as well as with none.
void ConnectSucceedViewController::startMirror(const DevicePtr &device)
{
    if (!device || m_ended)
        return;
    m_cast->start(device);
    MainWindow *window = WindowGlobals::getOnlyWindow();
    // On a recast the window is left as it is; minimizing it again would take it away from a user
    // who has opened it in the meantime.
    if (!VemoraGlobal::getIsRecasting() && window)
        window->showMinimized();
    // The cast roads in this class make a panel beforehand. This catches a start that comes
    // without one, since the panel is needed as the window's content just below.
    if (!m_castViewController)
        makeCastViewController();
    if (window) {
        window->setContentView(m_castViewController.get());
        Platform::LogInfo("<startMirror> change view");
    }
    updateWaitingRoomRelateUI(false);
    // True means a cast is starting: only the waiting-room state is cleared, no "exitWait" is
    // sent, and the panel set above stays in place.
    exitWaitingRoomStatePack(true);
}

void ConnectSucceedViewController::mirrorMonitorCallback(std::int32_t code) { m_cast->mirrorMonitorCallback(code); }

void ConnectSucceedViewController::recastPack() { m_cast->recastPack(); }

void ConnectSucceedViewController::recastOperator() { m_cast->recastOperator(); }

// Fills the shared reconnecting window for one attempt and makes this view its delegate, so that
// its cancel button ends up in recastCancelPack.
void ConnectSucceedViewController::creatReconnectingWindow(long attempt)
{
    ReconnectingWindowController *w = ReconnectingWindowController::sharedReconnectingWindow();
    QString text = Localized("Reconnect_tipContext");
    // The text needs two %ld placeholders, the attempt first and the limit second. For attempt 2
    // the first becomes "2"; the next search then finds the remaining one, which gets
    // kRecastLimit.
    text.replace(text.indexOf("%ld"), 3, QString::number(attempt));
    text.replace(text.indexOf("%ld"), 3, QString::number(CastController::kRecastLimit));
    w->reconnecting_tipContext->setText(text);
    w->reconnecting_cancelButton->setText(Localized("CancelButton"));
    w->reconnecting_cancelButton->setAccessibleName(Localized("CancelButton"));
    // The attempt number is kept in the button's object name, for example "2_reconnect" for the
    // second attempt.
    w->reconnecting_cancelButton->setObjectName(QString("%1_reconnect").arg(attempt));
    w->setReconnectingWindowDelegate(this);
    w->show();
    w->raise();
}

void ConnectSucceedViewController::recastSuccessPack() { m_cast->recastSuccessPack(); }

void ConnectSucceedViewController::recastCancelPack() { m_cast->recastCancelPack(); }

void ConnectSucceedViewController::reconnecting_cancelButtonClick() { recastCancelPack(); }

void ConnectSucceedViewController::pauseResumeCast() { m_cast->pauseResumeCast(isMirroring()); }

void ConnectSucceedViewController::changeAspectAtCasting() { m_cast->changeAspectAtCasting(); }

void ConnectSucceedViewController::keepScreenOn() { m_cast->keepScreenOn(); }

void ConnectSucceedViewController::stopWakeTimer() { m_cast->stopWakeTimer(); }

void ConnectSucceedViewController::mute_on() { m_cast->mute_on(); }

void ConnectSucceedViewController::mute_off() { m_cast->mute_off(); }

bool ConnectSucceedViewController::canRecordScreen() { return Platform::Privacy::screenRecordingGranted(); }

void ConnectSucceedViewController::showScreenRecordingPrompt()
{
    // X11 has no prompt of its own to trigger.
}

void ConnectSucceedViewController::creatGetPermissionWindow(const QString &title, const QString &text,
                                                            const QString &openButtonIdentify)
{
    GetPermissionWindowController::sharedGetPermissionWindow()->showPermission(title, text, openButtonIdentify);
}

// Gate for starting a cast by button or invitation: returns true only if recording is already
// allowed. A false result also means that the user may have been told, so callers need not show a
// notice of their own.
bool ConnectSucceedViewController::screenRecordingJudgePack()
{
    if (canRecordScreen())
        return true;
    showScreenRecordingPrompt();
    // The first refusal opens no permission window and only uses up the flag, both in memory and
    // in the stored settings. From the second one on, in this or a later session, the window
    // explains what is missing.
    if (m_isRsFirstTime) {
        Platform::UserDefaults::standard().setInteger("rsAskFirstTime", 0);
        m_isRsFirstTime = false;
    } else {
        QString title = Localized("GetPermission_Title_CaptureScreen");
        title.replace("%@", QCoreApplication::applicationName());
        creatGetPermissionWindow(title, Localized("GetPermission_Text_X11Session"), "getPermission_captureScreen");
    }
    return false;
}
