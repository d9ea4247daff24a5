/*
 * Runs one connected session with a receiver: it opens the channels to the host and turns button
 * clicks, receiver messages and notifications into starting, requesting or stopping a cast, a host
 * preview or a file share. The view owns a controller per feature and hands each a set of hooks,
 * through which one feature can reach another. The constructor does all the wiring first and then
 * calls viewDidLoad, which needs those controllers. An ending goes through
 * cast_disConnectOperator, which m_ended lets run once, and finishes in connectSucced_disconnect,
 * where the delegate may drop the view. Session-wide facts are kept in VemoraGlobal, and m_alive
 * blocks late callbacks.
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
#include "ConnectSucceedView/FileShareController.h"
#include "ConnectSucceedView/HostPreviewController.h"
#include "ConnectSucceedView/NoticePresenter.h"
#include "ConnectSucceedView/OwnRequestController.h"
#include "ConnectSucceedView/RoomCameraController.h"
#include "CustomMenu/SettingWindow/ReconnectingWindowController.h"
#include "CustomMenu/SettingWindow/SettingMainWindowController.h"
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"
#include "Others/ElidedLabel.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QThread>

namespace {

// Compares the running thread with the one behind the main dispatch queue. observe uses the answer
// to choose between running a handler at once and queueing it.
bool onMainThread() { return QThread::currentThread() == Platform::DispatchQueue::main()->thread(); }

} // namespace

// The order of the body matters. The timer factory and the notice come first because the wiring
// and the channels take them. The four wire calls come before viewDidLoad because it starts the
// room camera and registers observers that hold a pointer to the request controller.
ConnectSucceedViewController::ConnectSucceedViewController(QWidget *parent, ConnectSucceedOptions options)
    : QWidget(parent), m_options(std::move(options))
{
    setAccessibleName("ConnectSucceedViewController");
    if (!m_options.timers)
        m_options.timers = mainThreadTimerFactory();
    // The options may bring their own presenter; otherwise the shared one is used. It is held by
    // shared_ptr, so a notice can outlive this view, which masterControl_disconnectClient relies
    // on.
    m_notice = m_options.notice ? m_options.notice : sharedNoticePresenter();
    wireCast();
    wireRequests();
    wireRoomCamera();
    wirePreview();
    viewDidLoad();
}

// Covers a view that is dropped without having gone through cast_disConnectOperator, so it repeats
// the parts of that teardown that would otherwise leave outside objects pointing at this view.
// After a normal end the same steps simply run again.
ConnectSucceedViewController::~ConnectSucceedViewController()
{
    // Goes first, so that a callback already queued with a copy of the flag sees false and does
    // not touch the view while it is being torn down.
    m_alive->store(false);
    endFileShare();
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The control connection outlives this view: it must not call back into it.
    if (AsyncSocketPtr control = SessionGlobals::getControlSocket(); control && control->delegate() == this)
        control->setDelegate(nullptr);
    if (auto *window = WindowGlobals::getOnlyWindow())
        window->removeEventFilter(this);
    ReconnectingWindowController *reconnecting = ReconnectingWindowController::sharedReconnectingWindow();
    // The reconnecting window is shared, so its delegate is cleared only when it is still this
    // view. Without the comparison, a delegate set since then by another session would be lost.
    // The control socket and BYOMManager get the same test.
    if (reconnecting->reconnectingWindowDelegate() == this)
        reconnecting->setReconnectingWindowDelegate(nullptr);
    if (BYOMManager::getInstance()->delegate() == this)
        BYOMManager::getInstance()->setDelegate(nullptr);
    // Destroyed by hand while the other members still exist, because the hooks given to this
    // controller capture the view and use its members.
    m_cast.reset();
    // A view dropped without its end still must not leave its channels running.
    if (m_masterControl)
        m_masterControl->close(false);
    if (m_directCast)
        m_directCast->close();
    if (m_quality)
        m_quality->stopPing();
}

// Finds a named timer or creates it on first use, so the controllers that ask for the same name
// share one timer. The list owns the timers through smart pointers, so a returned raw pointer
// stays valid when m_timers grows. Entries are stopped at the end of the session but not removed,
// which keeps those pointers usable until the view is destroyed.
SessionTimer *ConnectSucceedViewController::timer(const std::string &name)
{
    for (auto &[n, t] : m_timers)
        if (n == name)
            return t.get();
    m_timers.emplace_back(name, m_options.timers(name));
    return m_timers.back().second.get();
}

// ---- Wiring of the feature controllers ------------------------------------------

std::function<void(const QString &, const QString &, const QString &)> ConnectSucceedViewController::warnHook()
{
    return [this](const QString &text, const QString &title, const QString &identifier) {
        creatWarnWindow(text, title, identifier);
    };
}

// The hooks capture a bare this. That holds because m_cast is owned by the view and is reset in
// the destructor before the other members go.
void ConnectSucceedViewController::wireCast()
{
    CastController::Hooks hooks;
    hooks.showConnectedView = [this] {
        if (auto *window = WindowGlobals::getOnlyWindow())
            window->setContentView(this);
    };
    hooks.showReconnecting = [this](long attempt) { creatReconnectingWindow(attempt); };
    hooks.closeReconnecting = [] { ReconnectingWindowController::sharedReconnectingWindow()->close(); };
    // With false the window is brought forward in any state. With true that happens only if it is
    // hidden or minimized, so a window the user can already see is not raised again.
    hooks.frontWindow = [](bool onlyWhenHidden) {
        MainWindow *window = WindowGlobals::getOnlyWindow();
        if (window && (!onlyWhenHidden || !window->isVisible() || window->isMinimized()))
            window->orderFront(true);
    };
    hooks.minimizeWindow = [] {
        if (auto *window = WindowGlobals::getOnlyWindow())
            window->showMinimized();
    };
    hooks.startAgain = [this] { startMirror(VemoraGlobal::getChoseDevice()); };
    m_cast = std::make_unique<CastController>(m_options.cast, std::move(hooks));
}

// Some hooks use m_preview, which wirePreview creates later, and the preview's ask hook uses
// m_requests in return. Both work because a hook looks up the member when it is called, so no hook
// may be called before the constructor has finished wiring.
void ConnectSucceedViewController::wireRequests()
{
    OwnRequestController::Hooks hooks;
    hooks.timer = [this](const std::string &name) { return timer(name); };
    hooks.warn = warnHook();
    // Tells whether a pending request still has something to wait for. A cast request no longer
    // does once isCast() is true, a preview request once a preview window exists, and a
    // full-screen request once the cast state has left 1. A file-share request has no such state
    // to check, so it counts as waiting until it is answered, cancelled or timed out.
    hooks.stillWaiting = [this](RequestKind kind) {
        switch (kind) {
        case RequestKind::Cast: return !isCast();
        case RequestKind::HostPreview: return m_preview->noWindow();
        case RequestKind::FullScreen: return VemoraGlobal::getCastState() == 1;
        case RequestKind::ShareFile: return true;
        }
        return false;
    };
    // The counterpart of the button handlers: a request the moderator grants continues with the
    // same call that the button makes when no permission is needed. Full screen needs no local
    // step here.
    hooks.granted = [this](RequestKind kind) {
        switch (kind) {
        case RequestKind::Cast: startCastOperator(1); break;
        case RequestKind::HostPreview: startIfpOperator(); break;
        case RequestKind::FullScreen: break;
        case RequestKind::ShareFile: shareFileItemsPack(); break;
        }
    };
    hooks.ended = [this] { return m_ended; };
    hooks.mirroring = [this] { return isMirroring(); };
    hooks.screenRecordingAllowed = [this] { return screenRecordingJudgePack(); };
    // An invitation takes precedence over a running preview and closes it, whereas the cast button
    // refuses to start while a preview is open. The panel is made before the cast starts, because
    // starting expects it to exist.
    hooks.acceptInvitation = [this] {
        m_cast->setIsInviteCast(true);
        makeCastViewController();
        if (VemoraGlobal::getIsHostPreview())
            m_preview->closeWindows();
        startCastOperator(1);
    };
    hooks.showInvitation = [this](const QString &text) {
        // This window is shared, and m_requestWindow stays null until the first invitation, hence
        // the null checks in the hooks below. The identifier set here marks the window as showing
        // an invitation, and connectSucced_disconnect reads it to decide whether the button titles
        // must be put back.
        m_requestWindow = MasterControlRequestWindowController::sharedInteractionTipWindow();
        m_requestWindow->showWindow();
        m_requestWindow->setText(text);
        m_requestWindow->setConfirmIdentifier(OwnRequestController::kInvitationIdentifier);
        m_requestWindow->setButtonTitles("ConfirmButton_Invitate", "CancelButton_Invitate");
    };
    hooks.closeInvitation = [this] { closeInvitationWindow(); };
    hooks.invitationIdentifier = [this] { return m_requestWindow ? m_requestWindow->confirmIdentifier() : QString(); };
    hooks.invitationVisible = [this] { return m_requestWindow && m_requestWindow->isWindowVisible(); };
    hooks.plainInvitationTitles = [this] {
        if (m_requestWindow)
            m_requestWindow->setButtonTitles("ConfirmButton", "CancelButton");
    };
    hooks.setInvitationTimeLeft = [this](int seconds) {
        if (m_requestWindow)
            m_requestWindow->setTimeLeft(seconds);
    };
    m_requests = std::make_unique<OwnRequestController>(m_notice, std::move(hooks));
}

void ConnectSucceedViewController::wireRoomCamera()
{
    RoomCameraController::Hooks hooks;
    // The same button exists on this view and on the in-cast panel. Both are updated together so
    // that they do not show different states when the user moves between them; the panel may not
    // exist yet.
    hooks.showImage = [this](const char *image) {
        Theme::setButtonImage(connectSucceed_byomBtn, QString::fromLatin1(image));
        if (m_castViewController && m_castViewController->cast_byomBtn)
            Theme::setButtonImage(m_castViewController->cast_byomBtn, QString::fromLatin1(image));
    };
    hooks.setButtonsEnabled = [this](bool enabled) {
        connectSucceed_byomBtn->setEnabled(enabled);
        if (m_castViewController)
            m_castViewController->cast_byomBtn->setEnabled(enabled);
    };
    hooks.warn = warnHook();
    hooks.ended = [this] { return m_ended; };
    m_roomCamera = std::make_unique<RoomCameraController>(
        RoomCameraController::Options{m_options.roomCamera, m_options.roomCameraPort, m_options.oldRoomCameraPort},
        std::move(hooks), this);
}

void ConnectSucceedViewController::wirePreview()
{
    HostPreviewController::Hooks hooks;
    hooks.start = [this] { startIfpOperator(); };
    hooks.timer = [this](const std::string &name) { return timer(name); };
    hooks.warn = warnHook();
    hooks.masterControl = [this] { return m_isSupportMasterControl; };
    hooks.hardCodeState = [this] { return currentHardCodeState(); };
    hooks.ask = [this] { m_requests->send(RequestKind::HostPreview); };
    hooks.mirroring = [this] { return isMirroring(); };
    hooks.stopCastForMirrorControl = [this] { stopCastOperatorForMirrorControl(); };
    // The preview controller gets its own share of m_alive, so it can check whether the session
    // still stands even in work that runs after this view has gone.
    m_preview = std::make_unique<HostPreviewController>(std::move(hooks), m_alive);
}

void ConnectSucceedViewController::startIfpOperator() { m_preview->open(); }

void ConnectSucceedViewController::judgeIfpReconnect() { m_preview->reconnected(); }

void ConnectSucceedViewController::byomBtnClickPack() { m_roomCamera->buttonClicked(); }

void ConnectSucceedViewController::byomStatusChangedEvent(ByomState state) { m_roomCamera->stateChanged(state); }

std::int64_t ConnectSucceedViewController::currentIsServerByomAlled() const { return m_roomCamera->allowed(); }
std::int64_t ConnectSucceedViewController::currentIsServerCameraAvaliable() const { return m_roomCamera->available(); }

// ---- Set-up -------------------------------------------------------------------

void ConnectSucceedViewController::viewDidLoad()
{
    // These three calls come before the device is read. connectSucceed_initValue sets
    // m_isSupportMasterControl to false, so running it after the feature test below would wipe out
    // the result.
    connectSucceed_initViewLabel();
    connectSucceed_initValue();
    connectSucceed_initListen();

    const DevicePtr device = VemoraGlobal::getChoseDevice();
    // Without a chosen device the host is empty and the feature bits are 0, so set-up still runs
    // to its end instead of dereferencing null.
    m_host = device ? device->mHostIp() : QString();
    const std::int64_t features = device ? device->mServer_features() : 0;

    m_isSupportMasterControl = VemoraGlobal::isSupportMasterCon(features);
    // The value is kept twice. Button handlers read the member, while the end of the connection
    // reads the global copy to choose how to say goodbye, so the two have to change together.
    VemoraGlobal::setIsSupportMasterCon(m_isSupportMasterControl);
    if (m_isSupportMasterControl) {
        // The channel exists only for a receiver that supports master control. Everywhere else a
        // null m_masterControl therefore means "not supported" and has to be checked before use.
        m_masterControl = std::make_unique<MasterControlChannel>(
            MasterControlChannel::Options{m_host, m_options.masterControlPort, m_options.timers}, this);
        m_masterControl->open();
        Platform::LogInfo("this server support masterControl!");
    }
    // Direct cast is opened only when the receiver is not a window receiver and
    // getTarvoAtvVersion() is 0. In the other cases m_directCast stays null, and the teardown
    // allows for that.
    if (!VemoraGlobal::getIsWindowReceiver() && VemoraGlobal::getTarvoAtvVersion() == 0) {
        m_directCast = std::make_unique<DirectCastChannel>(
            DirectCastChannel::Options{m_host, m_options.directCastPort, m_options.timers}, this);
        m_directCast->open();
    }
    auto alive = m_alive;
    // The lambda holds its own copy of the flag, because reading m_alive through this would
    // already touch a view that may be gone. Once the session has ended, late results are dropped.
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
        // Lets the view see the main window's activation. The window outlives the session, so both
        // the regular end and the destructor take the filter off again.
        window->installEventFilter(this);
    }
    updateUIForServerType();
}

// connectSucceed_initViewLabel: ConnectSucceedViewController+Layout.cpp

void ConnectSucceedViewController::connectSucceed_initValue()
{
    m_isSupportMasterControl = false;
    m_isIniativeDisconnect = true;
    m_isTouchable = 0;
    // Exactly 1 counts as true; a stored 0 or 2 both give false.
    m_isRsFirstTime = Platform::UserDefaults::standard().integerForKey("rsAskFirstTime") == 1;
    ReceiveFileWindowController::sharedReceiveFileWindow()->setDelegate(this);
    VemoraGlobal::setIsSafeMode(false);
    VemoraGlobal::setSharedFilePath(QString());
    VemoraGlobal::setProVersionType(-1);
    m_roomCamera->start();
    VemoraGlobal::setIsConnected(true);
}

// Registers a handler that runs on the main thread whichever thread posts. A post from the main
// thread runs it before the post returns; one from another thread is queued and the poster does
// not wait. The flag is read just before the handler runs rather than when it is queued, so a
// session that ends in between is left alone.
void ConnectSucceedViewController::observe(const char *name, std::function<void()> handler)
{
    auto alive = m_alive;
    Platform::NotificationCenter::defaultCenter().addObserver(
        name, this, [alive, handler = std::move(handler)](const Platform::Notification &) {
            // Posted on the main thread by every poster; another thread's post
            // is carried to it.
            if (onMainThread()) {
                if (alive->load())
                    handler();
                return;
            }
            Platform::dispatch_main([alive, handler] {
                if (alive->load())
                    handler();
            });
        });
}

void ConnectSucceedViewController::connectSucceed_initListen()
{
    // The raw pointer is captured once, so m_requests must already exist here and must not be
    // replaced while these observers are registered.
    OwnRequestController *requests = m_requests.get();
    // The notice's cancel of a pending own request, by kind.
    observe("iniativeCancelRequestCast", [requests] { requests->cancel(RequestKind::Cast); });
    observe("iniativeCancelRequestIfp", [requests] { requests->cancel(RequestKind::HostPreview); });
    observe("iniativeCancelFullScreen", [requests] { requests->cancel(RequestKind::FullScreen); });
    observe("iniativeCancelRequestFilzAdove", [requests] { requests->cancel(RequestKind::ShareFile); });
    observe("confirmInviteCast", [requests] { requests->confirmInvitation(); });
    observe("cancelInviteCast", [requests] { requests->refuseInvitation(); });
    observe("stopBeforeAppWillExit", [this] { cast_disConnectOperator(); });
    observe("sendClientInformation", [this] { sendClientInformationHandler(); });
    observe("ifpWindowWillClose", [this] { m_preview->windowClosed(); });
    observe("castSourceChanged", [this] { updateCastSourceTitle(); });
    observe("changeAspectAtCasting", [this] { m_cast->changeAspectAtCasting(); });
    // The system going to sleep stops a running cast; waking changes nothing.
    observe(Platform::kWillSleepNotification, [this] { systemWillSleep(); });
    observe(Platform::kDidWakeNotification, [] { Platform::LogInfo("receive did wake notification"); });
}

void ConnectSucceedViewController::systemWillSleep()
{
    Platform::LogInfo("receive will sleep notification");
    cast_stopCastOperator();
}

void ConnectSucceedViewController::sendClientInformationHandler()
{
    if (m_masterControl)
        m_masterControl->sendClientInformation();
}

bool ConnectSucceedViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Compares with the current main window, since a filter receives events for whatever object it
    // is installed on. The event is only watched: the base class decides the result, so the window
    // still gets its activation.
    if (event->type() == QEvent::WindowActivate && watched == WindowGlobals::getOnlyWindow() && !m_ended)
        m_preview->mainWindowActivated();
    return QWidget::eventFilter(watched, event);
}

// For server type 2, file sharing, the choice of source and the room camera are taken away. The
// cast source is also set back to 0, because with its buttons hidden the user could not undo an
// earlier choice of the extended screen.
void ConnectSucceedViewController::updateUIForServerType()
{
    if (VemoraGlobal::getServerType() != 2)
        return;
    connectSucceed_filzAdoveButton->hide();
    connectSucceed_castSourceLabel->hide();
    connectSucceed_castSourceButton->hide();
    connectSucceed_castSourceImgButton->hide();
    VemoraGlobal::setCastSourceType(0);
    connectSucceed_byomBtn->setObjectName("ic_camera_disable");
    connectSucceed_byomBtn->setEnabled(false);
    connectSucceed_byomBtn->hide();
    VemoraGlobal::setByomState(-1);
}

// Without master control nobody reports a mirror type, so 1 is the answer. currentHardCodeState
// falls back to -1 in the same way.
std::int64_t ConnectSucceedViewController::supportMirrorType() const
{
    return m_masterControl ? m_masterControl->supportMirrorType() : 1;
}

std::int64_t ConnectSucceedViewController::currentHardCodeState() const
{
    return m_masterControl ? m_masterControl->currentHardCodeState() : -1;
}

// Keeps the name of the latest image and shows it both here and on the in-cast panel, if there is
// one. The object name, the tooltip and the icon all come from the same string, so they cannot
// drift apart.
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

void ConnectSucceedViewController::updateCastSourceTitle()
{
    // The title follows the global value, so callers store the new type before they call this. A
    // type other than 0 or 1 leaves the text as it was, but the layout is still adjusted.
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
    // Assigning the new panel destroys the previous one, so pointers into the old panel or its
    // buttons must not be kept across this call.
    m_castViewController = std::make_unique<CastViewController>();
    m_castViewController->setCastDelegate(this);
}

// Goes from the cheapest obstacle to the last: an ended session, a notice on screen or missing
// recording permission stops the click silently, and an open preview stops it with a warning. Only
// then does the moderator's mode count, and only if the receiver supports master control;
// otherwise the cast starts directly.
void ConnectSucceedViewController::connectSucceed_castButtonClickAction()
{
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
    switch (castModeOf(VemoraGlobal::getCastMode())) {
    case CastMode::Forbidden:
        creatWarnWindow(Localized("Master_Forbid"), Localized("ConfirmButton"), "cast_forbid");
        break;
    case CastMode::Free: startCastOperator(1); break;
    // Nothing starts yet. The answer arrives through masterControl_replyCastRequest, and the
    // granted hook then makes the same startCastOperator(1) call as the Free mode.
    case CastMode::AskModerator: m_requests->send(RequestKind::Cast); break;
    case CastMode::WaitingRoom: enterWaitingRoomStatePack(); break;
    default: break;
    }
}

void ConnectSucceedViewController::connectSucceed_ifpButtonClickAction()
{
    if (m_ended || m_notice->isVisible())
        return;
    m_preview->buttonClicked();
}

void ConnectSucceedViewController::connectSucceed_filzAdoveButtonClickAction() { filzAdoveButtonClickPack(); }

// Unlike casting, this is not stopped by a visible notice, but by a share panel that is already
// open. In AskModerator mode, safe mode skips the request and shares at once; outside safe mode
// the share waits for the granted hook. Modes without a case of their own, such as WaitingRoom, do
// nothing.
void ConnectSucceedViewController::filzAdoveButtonClickPack()
{
    if (m_ended || isShareFilePanelVisible())
        return;
    if (!m_isSupportMasterControl) {
        shareFileItemsPack();
        return;
    }
    switch (castModeOf(VemoraGlobal::getCastMode())) {
    case CastMode::AskModerator:
        if (VemoraGlobal::getIsSafeMode())
            shareFileItemsPack();
        else
            m_requests->send(RequestKind::ShareFile);
        break;
    case CastMode::Free: shareFileItemsPack(); break;
    case CastMode::Forbidden:
        creatWarnWindow(Localized("Master_Forbid"), Localized("ConfirmButton"), "filzAdove_forbid");
        break;
    default: break;
    }
}

void ConnectSucceedViewController::connectSucceed_disconnectButtonClickAction()
{
    m_cast->setIsInviteCast(false);
    closeInvitationWindow();
    m_notice->close();
    // Has to stay last: the end of the connection calls the delegate, which may drop this view,
    // and no member may be used after that.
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
    // The source is stored first because updateCastSourceTitle reads it back. The two menu entries
    // are set by hand as a pair so that exactly one stays checked.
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
    if (m_requestWindow)
        m_requestWindow->close();
}

void ConnectSucceedViewController::creatWarnWindow(const QString &text, const QString &buttonTitle,
                                                   const QString &identifier)
{
    // An open invitation is closed before the warning appears, so the user does not face two
    // questions at once. Warnings raised by the feature controllers through warnHook take this
    // path too.
    closeInvitationWindow();
    m_notice->creatWarnWindow(text, buttonTitle, identifier);
}

void ConnectSucceedViewController::masterControl_replyCastRequest(std::int64_t value) { m_requests->reply(value); }

void ConnectSucceedViewController::masterControl_inviteCast(const QString &text) { m_requests->invite(text); }

void ConnectSucceedViewController::masterControl_cancelCastInvite() { m_requests->invitationWithdrawn(); }

// ---- The receiver's master-control messages (main queue) ------------------------------

void ConnectSucceedViewController::masterControl_replyHeartbeat(const HeartbeatReply &r)
{
    if (m_ended)
        return;
    // The preview is closed before the warning is shown, so the message describes what has already
    // happened.
    if (r.closePreviewForbidden) {
        m_preview->closeWindows();
        creatWarnWindow(Localized("Master_Forbid"), Localized("ConfirmButton"), "cast_isIfp_forbid");
    }
    CastViewController *panel = m_castViewController.get();
    if (panel && isMirroring()) {
        // The condition below has three outcomes. With multiScreen 1, show is false and the
        // full-screen controls are hidden. With multiScreen 0 and server type 1 they are shown.
        // With multiScreen 0 and server type 2 neither half of the condition holds, so their
        // visibility stays as it was.
        const bool show = r.multiScreen != 1 && VemoraGlobal::getServerType() != 2;
        if (r.multiScreen == 1 || show) {
            if (panel->cast_fullScreenButton)
                panel->cast_fullScreenButton->setVisible(show);
            if (panel->cast_fullScreenLabel)
                panel->cast_fullScreenLabel->setVisible(show);
        }
    }
    if (panel && panel->cast_fullScreenButton) {
        // Picture and text follow the receiver's state rather than the local click: castState 2
        // offers to cancel full screen, and any other value offers to enter it. This also runs
        // while nothing is being mirrored.
        const bool full = r.castState == 2;
        panel->cast_fullScreenButton->setObjectName(full ? "connected_control_cancel_full_btn_normal"
                                                         : "ic_main_control_screen_full_normal");
        if (panel->cast_fullScreenLabel)
            panel->cast_fullScreenLabel->setText(
                Localized(full ? "ConnectSucceed_CancelFullScreenLabel" : "ConnectSucceed_FullScreenLabel"));
    }
    if (r.hasMirrorControl)
        m_preview->mirrorControl(r.mirrorControl);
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
    // Must be set before the connection is ended below, because cast_disConnectOperator passes
    // this flag to the channel's close to decide whether a goodbye is written.
    m_isIniativeDisconnect = false;
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    const QString name = device ? device->mDevicename() : QString();
    // A text without a place for the name is chosen when the name is empty, so the replacement
    // below finds nothing to fill. With a name such as "Room 1", the "%@" in the other text
    // becomes Room 1.
    QString text = Localized(name.isEmpty() ? "Master_SessionEndedNoName" : "Master_SessionEnded");
    text.replace(QLatin1String("%@"), name);
    // The end may let the view go (its delegate drops it): the presenter is
    // kept here to tell the user afterwards, once, above the list.
    const std::shared_ptr<NoticePresenter> notice = m_notice;
    cast_disConnectOperator();
    notice->creatWarnWindow(text, Localized("ConfirmButton"), "session_endedByReceiver");
}

void ConnectSucceedViewController::masterControl_reportInfo(const QString &deviceName, std::int64_t rotation)
{
    VemoraGlobal::setChoseDeviceName(deviceName);
    showDeviceName(deviceName);
    m_preview->rotationChanged(rotation);
}

void ConnectSucceedViewController::masterControl_requestShareFile(const QString &url, const QString &name,
                                                                  const QString &)
{
    ReceiveFileWindowController *prompt = ReceiveFileWindowController::sharedReceiveFileWindow();
    prompt->showWindow();
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    prompt->updateUI(device ? device->mDevicename() : QString(), name, url);
}

void ConnectSucceedViewController::masterControl_replySafeModeCastRequest(std::int64_t value, std::int64_t castType)
{
    // Only a refusal that concerns an open preview is handled: value 0, castType 9 and a preview
    // on screen must all hold, otherwise the message is ignored.
    if (value != 0 || castType != 9 || !VemoraGlobal::getIsHostPreview())
        return;
    m_preview->closeWindows();
    closeInvitationWindow();
    creatWarnWindow(Localized("Master_Reject"), Localized("ConfirmButton"), "safeMode_ifpDeny");
}

void ConnectSucceedViewController::masterControl_reconnected()
{
    // The preview is told first. The control socket is created anew only if it is no longer
    // connected to this host, so a connection that survived the interruption is kept.
    judgeIfpReconnect();
    if (!SessionGlobals::isControlSocketConnected(m_host))
        adjustSockConfig();
}

void ConnectSucceedViewController::adjustSockConfig()
{
    SessionGlobals::CreateSocket(m_host, m_options.controlPort, this);
}

void ConnectSucceedViewController::masterControl_reconnectGaveUp()
{
    Platform::LogWarn("master control silent after four reconnection attempts: the connection ends");
    // Unlike an end sent by the receiver, this one leaves m_isIniativeDisconnect untouched, so
    // closing the channel is still asked to send the goodbye.
    cast_disConnectOperator();
}

// ---- Direct cast ------------------------------------------------------------------------

bool ConnectSucceedViewController::directCast_isMirroring() { return isMirroring(); }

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

// The first bytes on the direct-cast socket may belong to master control, so they are handed to
// that channel when it exists. Without it they are only logged.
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
    if (m_ended)
        return;
    // Set before anything is closed, so a call that comes back here during the teardown returns at
    // once, and button clicks and receiver messages that test the flag are ignored from now on.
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

    m_requests->stopInvitationTimers();
    if (m_quality)
        m_quality->stopPing();
    m_requests->stopTimeout();
    if (m_directCast)
        m_directCast->directCastStopTimer();

    // Reads the global flag, so it has to come before that flag is cleared below. A receiver
    // without master control gets its goodbye over the session's own sockets; one with it gets the
    // goodbye from the channel's close.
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
    // The last step, as it may end the life of this view. What has to be said to the receiver and
    // the stop of the cast are done before it.
    connectSucced_disconnect();
}

void ConnectSucceedViewController::connectSucced_disconnect()
{
    m_preview->end();
    if (m_requestWindow) {
        m_requestWindow->close();
        // The window is shared and goes on to serve other questions, so the invitation's own
        // button titles are swapped back for the plain ones. If it was last used for something
        // else, its titles are left alone.
        if (m_requestWindow->confirmIdentifier() == OwnRequestController::kInvitationIdentifier)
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
    m_roomCamera->end();
    // Stops the timers handed out by timer() but keeps them in the list, since the controllers may
    // still hold pointers to them.
    for (auto &[name, t] : m_timers)
        t->stop();
    // Nothing queued for this session acts after this point.
    m_alive->store(false);
    // Taken off here and not left to the destructor, because the delegate may keep the view for a
    // while and it would go on receiving notifications meant for the next session.
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (auto *window = WindowGlobals::getOnlyWindow())
        window->removeEventFilter(this);
    VemoraGlobal::setIsConnected(false);
    // Last: the delegate may drop this view.
    if (m_delegate)
        m_delegate->disConnectOperator();
}
