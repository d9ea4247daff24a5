// The connected view's cast: the window steps around its CastController (the
// in-cast panel, the reconnecting and permission windows, the main window's
// content), the in-cast panel's operators and the waiting room. The cast's own
// steps (client, sound output, display hold, restarts) are the controller's.
//
// Thread rule: main thread (exitWaitingRoomStatePack is safe from any thread).
#include "ConnectSucceedView/ConnectSucceedViewController.h"

#include "App/GetPermissionWindowController.h"
#include "App/MainWindow.h"
#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "CastView/CastViewController.h"
#include "ConnectSucceedView/CastController.h"
#include "ConnectSucceedView/OwnRequestController.h"
#include "ConnectSucceedView/RoomPolicy.h"
#include "CustomMenu/SettingWindow/ReconnectingWindowController.h"
#include "Others/FlatButton.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/Privacy.h"
#include "Platform/UserDefaults.h"
#include "VEVirtualExtendDisplay/VEVirtualExtendDisplay.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

// In the waiting room no cast is running that could be paused, so the click only brings up a
// warning. Otherwise it goes through pauseResumeCast to the controller.
void ConnectSucceedViewController::cast_pauseCastOperator()
{
    if (VemoraGlobal::getIsWaitingRoomState())
        creatWarnWindow(Localized("Master_Forbid"), Localized("ConfirmButton"), "pauseCast_waitingRoom_forbid");
    else
        pauseResumeCast();
}

// The two tests are independent: a running cast is stopped first, then a waiting room is left.
// With neither, the call does nothing, so a repeated stop is harmless here.
void ConnectSucceedViewController::cast_stopCastOperator()
{
    if (isMirroring()) {
        Platform::LogInfo("enter cast_stopCastOperator to stop mirror....");
        m_cast->stop(CastController::StopReason::User);
        Platform::LogInfo("<cast_stopCastOperator> change view");
        // startMirror minimised the window, so it is brought back to the front once the cast is
        // stopped.
        if (auto *window = WindowGlobals::getOnlyWindow())
            window->orderFront(true);
    }
    if (VemoraGlobal::getIsWaitingRoomState())
        exitWaitingRoomStatePack(false);
}

void ConnectSucceedViewController::stopCastOperatorForMirrorControl() { cast_stopCastOperator(); }

void ConnectSucceedViewController::cast_fullScreenOperator()
{
    // The cast mode decides who may change full screen and the cast state decides the direction: 2
    // leaves it, 1 enters it, and another state sends nothing.
    const std::int64_t castState = VemoraGlobal::getCastState();
    switch (castModeOf(VemoraGlobal::getCastMode())) {
    case CastMode::Forbidden:
        creatWarnWindow(Localized("Master_Forbid"), Localized("ConfirmButton"), "fullScreen_forbid");
        break;
    case CastMode::Free:
    case CastMode::WaitingRoom:
        if (castState == 2)
            stopFullScreenOperator();
        else if (castState == 1)
            startFullScreenOperator();
        break;
    case CastMode::AskModerator:
        // Leaving full screen needs no consent and is sent at once; entering goes through the
        // request controller. With state 1 the moderator is asked here, where the Free case would
        // send the receiver its command directly.
        if (castState == 2)
            stopFullScreenOperator();
        else if (castState == 1)
            m_requests->send(RequestKind::FullScreen);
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

// The busy state, not isCast(), decides whether startCastOperator starts or stops and whether
// cast_stopCastOperator has anything to stop.
bool ConnectSucceedViewController::isMirroring() { return m_cast->isBusy(); }

// Only sends the message; no state is changed here, so getCastState() keeps its value until
// something else updates it.
void ConnectSucceedViewController::startFullScreenOperator()
{
    SessionGlobals::sendJsonToReceive(JsonDict{{"requestCast", 8}});
}

void ConnectSucceedViewController::stopFullScreenOperator()
{
    SessionGlobals::sendJsonToReceive(JsonDict{{"exitFullscreen", "N"}});
}

// The flag and the message go out at once on the caller's thread, while the window change is
// queued for the main thread. The panel is not created here: without one the queued step ends
// early and the window keeps its content.
void ConnectSucceedViewController::enterWaitingRoomStatePack()
{
    VemoraGlobal::setIsWaitingRoomState(true);
    SessionGlobals::sendJsonToReceive(JsonDict{{"requestCast", 7}});
    // The block holds its own copy of the alive flag, so it can find out that the view has gone
    // before it touches a member.
    auto alive = m_alive;
    Platform::dispatch_main([this, alive] {
        if (!alive->load() || !m_castViewController)
            return;
        if (auto *window = WindowGlobals::getOnlyWindow()) {
            Platform::LogInfo("<enterWaitingRoomStatePack> change view");
            window->setContentView(m_castViewController.get());
        }
        updateWaitingRoomRelateUI(true);
    });
}

// With castStarting true only the flag is cleared, because startMirror has already put the panel
// in the window. With false the receiver is told and this view becomes the window's content again,
// in a block queued for the main thread.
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
    // Full screen is offered only outside the waiting room and only when the server type is not 2.
    const bool showFullScreen = !inWaitingRoom && VemoraGlobal::getServerType() != 2;
    if (panel->cast_waitingRoomTips)
        panel->cast_waitingRoomTips->setVisible(inWaitingRoom);
    // The waiting room shares nothing yet: its tips replace the sharing line.
    if (panel->cast_imageViewLabel)
        panel->cast_imageViewLabel->setVisible(!inWaitingRoom);
    // With server type 2 outside the waiting room both operands are false, so the full-screen
    // controls are left as they are. On entering the waiting room the block runs with
    // showFullScreen false and hides them, whatever the type.
    if (inWaitingRoom || showFullScreen) {
        if (panel->cast_fullScreenLabel)
            panel->cast_fullScreenLabel->setVisible(showFullScreen);
        if (panel->cast_fullScreenButton)
            panel->cast_fullScreenButton->setVisible(showFullScreen);
    }
}

// Takes the same way out as a user's stop in the waiting room, but leaves a running cast alone.
void ConnectSucceedViewController::masterControl_exitWaitingRoom() { exitWaitingRoomStatePack(false); }

int ConnectSucceedViewController::recastCount() { return CastController::recastCount(); }

bool ConnectSucceedViewController::isDisplayKeptAwake() const { return m_cast->isDisplayKeptAwake(); }

QString ConnectSucceedViewController::defaultAudioName() const { return m_cast->defaultAudioName(); }

CastClient *ConnectSucceedViewController::mRtspClient() const { return m_cast->client(); }

bool ConnectSucceedViewController::isCast() const { return m_cast->isCast(); }

// The cancelled state of a cast request is kept by the request controller, unlike the neighbouring
// getters, which ask the cast controller.
bool ConnectSucceedViewController::isCancelCast() const { return m_requests->isCancelled(RequestKind::Cast); }

bool ConnectSucceedViewController::isInviteCast() const { return m_cast->isInviteCast(); }

void ConnectSucceedViewController::setIsInviteCast(bool v) { m_cast->setIsInviteCast(v); }

// One button both starts and stops: a click while the controller is busy stops the cast and
// returns, so the same click can't start a new one. The int argument is not used.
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

// Starts the cast first and then fits the window around it: minimise, make the panel if needed,
// show it, set its controls for casting. Does nothing without a device or after the connection has
// ended.
void ConnectSucceedViewController::startMirror(const DevicePtr &device)
{
    if (!device || m_ended)
        return;
    m_cast->start(device);
    MainWindow *window = WindowGlobals::getOnlyWindow();
    // Only a fresh cast minimises the window; an automatic restart leaves it as the user has it.
    if (!VemoraGlobal::getIsRecasting() && window)
        window->showMinimized();
    // The panel is made once and reused by later casts, so what the waiting room changed on it
    // must be set back below.
    if (!m_castViewController)
        makeCastViewController();
    if (window) {
        window->setContentView(m_castViewController.get());
        Platform::LogInfo("<startMirror> change view");
    }
    updateWaitingRoomRelateUI(false);
    // Must pass true: false would send exitWait to the receiver and queue a block that replaces
    // the panel just shown with this view.
    exitWaitingRoomStatePack(true);
}

void ConnectSucceedViewController::creatReconnectingWindow(long attempt)
{
    ReconnectingWindowController *w = ReconnectingWindowController::sharedReconnectingWindow();
    QString text = Localized("Reconnect_tipContext");
    // Each replace uses up the first "%ld" still in the text, so the attempt goes into the first
    // and the limit into the second. The localised text must hold both, in that order.
    text.replace(text.indexOf("%ld"), 3, QString::number(attempt));
    text.replace(text.indexOf("%ld"), 3, QString::number(CastController::kRecastLimit));
    w->reconnecting_tipContext->setText(text);
    w->reconnecting_cancelButton->setText(Localized("CancelButton"));
    w->reconnecting_cancelButton->setAccessibleName(Localized("CancelButton"));
    // The button's object name carries the attempt number: attempt 2 gives "2_reconnect".
    w->reconnecting_cancelButton->setObjectName(QString("%1_reconnect").arg(attempt));
    w->setReconnectingWindowDelegate(this);
    w->show();
    w->raise();
}

void ConnectSucceedViewController::reconnecting_cancelButtonClick() { m_cast->recastCancelPack(); }

void ConnectSucceedViewController::pauseResumeCast() { m_cast->pauseResumeCast(isMirroring()); }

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

// Returns true only when the permission is already there. The first refusal just records that the
// user was asked; from the second on, the permission window opens. Both return false, so the
// caller must not go on with the cast.
bool ConnectSucceedViewController::screenRecordingJudgePack()
{
    if (canRecordScreen())
        return true;
    showScreenRecordingPrompt();
    if (m_isRsFirstTime) {
        // Stored as well as cleared in the member, so that the first-time state can outlast this
        // view.
        Platform::UserDefaults::standard().setInteger("rsAskFirstTime", 0);
        m_isRsFirstTime = false;
    } else {
        QString title = Localized("GetPermission_Title_CaptureScreen");
        title.replace("%@", QCoreApplication::applicationName());
        creatGetPermissionWindow(title, Localized("GetPermission_Text_X11Session"), "getPermission_captureScreen");
    }
    return false;
}
