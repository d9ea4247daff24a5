/*
 * Builds the panel shown during a cast and forwards its buttons to the CastOperator delegate.
 * Pausing takes a detour: the click sets the flags and minimises the main window, the event filter
 * notices the minimised state, and a short timer then calls the delegate. Resume, stop and the
 * other cast buttons call it directly. m_isPause holds what the panel shows, m_isClickPauseCast a
 * pause still waiting for the window. A "toggleKeyboardViewer" notification toggles the on-screen
 * keyboard, or leads to a tip window or a launch when that fails.
 */
#include "CastView/CastViewController.h"

#include "App/MainWindow.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "CastView/CastOperator.h"
#include "CastView/KeyboardReqWindow.h"
#include "CustomMenu/SettingWindow/SettingMainWindowController.h"
#include "Others/ElidedLabel.h"
#include "Others/FlatButton.h"
#include "Others/Theme.h"
#include "Platform/Dispatch.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/OnScreenKeyboard.h"
#include "Platform/UserDefaults.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Time between the window reporting itself minimised and the delegate's pause call.
// packPauseCastClick checks m_isPause again at its end, so a click in between can still call the
// pause off.
constexpr int kPauseAfterMiniaturiseMs = 200;
constexpr QSize kCastButtonSize(140, 44);
constexpr QSize kIllustrationSize(240, 120);

} // namespace

// The whole interface is built here, once. The device, the receiver's abilities and the camera
// state are read at this moment, so the header and the hidden buttons reflect the connection as it
// was at construction.
CastViewController::CastViewController(QWidget *parent) : QWidget(parent)
{
    setAccessibleName("CastViewController");
    viewDidLoad();
}

// Undoes what viewDidLoad registered outside this widget: the observer and the window's event
// filter. The tip window is created without a parent being passed, so it is closed here
// explicitly.
CastViewController::~CastViewController()
{
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    if (m_keybodWindows)
        m_keybodWindows->close();
}

void CastViewController::viewDidLoad()
{
    Theme::setWindowBackground(this);

    cast_boxView = new QFrame(this);
    cast_boxView->setObjectName("cast_boxView");
    cast_boxView->setAccessibleName("Casting");
    cast_boxView->setAccessibleDescription("cast_boxView");
    cast_boxView->setAttribute(Qt::WA_StyledBackground, true);
    cast_boxView->setStyleSheet(Theme::fieldFrameStyle("cast_boxView", 16, Theme::kSurface));
    QWidget *box = cast_boxView;

    // Without a chosen device both texts are empty strings, so the labels are still created and
    // the layout below needs no special case.
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    const QString name = device ? device->mDevicename() : QString();
    const QString ip = device ? device->mHostIp() : QString();

    cast_connectToLable = Theme::makeLabel(box, Localized("ConnectSucceed_ConnectToLable"), "cast_connectToLable",
                                           Theme::kTextSecondary, Theme::kSmallSize);
    cast_connectDeviceName = Theme::makeNameLabel(box, name, "cast_connectDeviceName", Theme::kNameSize);
    cast_connectDeviceIp = Theme::makeLabel(box, ip, "cast_connectDeviceIp", Theme::kTextMuted, Theme::kSmallSize);
    cast_signalImage = Theme::makeLabel(box, QString(), "cast_signalImage", Theme::kText, Theme::kSmallSize);
    cast_signalImage->setAccessibleName("Connection quality");
    cast_signalImage->setFixedSize(24, 24);
    // On a connection by address the name can be empty or a single blank; the name label is hidden
    // then and the address stands alone. On other connections an empty name leaves the label in
    // place.
    if (VemoraGlobal::getIsConnectByIp() && (name.isEmpty() || name == " "))
        cast_connectDeviceName->hide();

    cast_imageView = Theme::makeLabel(box, QString(), "cast_imageView", Theme::kText, Theme::kBodySize);
    cast_imageView->setAccessibleName("Casting");
    cast_imageView->setPixmap(Theme::castIllustration(kIllustrationSize));
    cast_imageView->setFixedSize(kIllustrationSize);
    cast_imageViewLabel =
        Theme::makeLabel(box, Localized("Cast_ImageViewLabel"), "cast_imageViewLabel", Theme::kText, Theme::kBodySize);
    cast_imageViewLabel->setAlignment(Qt::AlignCenter);
    cast_waitingRoomTips =
        Theme::makeLabel(box, Localized("WaitingRoom_Tips"), "cast_waitingRoomTips", Theme::kAccent, Theme::kSmallSize);
    cast_waitingRoomTips->setWordWrap(true);
    cast_waitingRoomTips->setAlignment(Qt::AlignCenter);
    // A hidden widget takes no space in a box layout, so the column closes up until the tip is
    // shown.
    cast_waitingRoomTips->hide();

    cast_pauseButton = Theme::makeTextButton(box, Localized("PauseButton"), "cast_pauseButton", "ic_share_pause_normal",
                                             Theme::ButtonForm::Secondary, kCastButtonSize);
    cast_stopButton = Theme::makeTextButton(box, Localized("StopButton"), "cast_stopButton", "ic_share_stop_normal",
                                            Theme::ButtonForm::Primary, kCastButtonSize);
    cast_fullScreenButton =
        Theme::makeIconButton(box, "ic_main_control_screen_full_normal", Localized("ConnectSucceed_FullScreenLabel"),
                              "cast_fullScreenButton", 36);
    cast_fullScreenLabel = Theme::makeLabel(box, Localized("ConnectSucceed_FullScreenLabel"), "cast_fullScreenLabel",
                                            Theme::kText, Theme::kButtonSize);
    Theme::pressOnCaptionClick(cast_fullScreenLabel, cast_fullScreenButton);
    cast_disconnectButton = Theme::makeIconButton(
        box, "ic_main_disconnect_normal", Localized("ConnectSucceed_DisconnectLabel"), "cast_disconnectButton", 36);
    cast_disconnectLabel = Theme::makeLabel(box, Localized("ConnectSucceed_DisconnectLabel"), "cast_disconnectLabel",
                                            Theme::kText, Theme::kButtonSize);
    Theme::pressOnCaptionClick(cast_disconnectLabel, cast_disconnectButton);
    cast_filzAdoveButton = Theme::makeIconButton(box, "ic_share_file", "Share a file", "cast_filzAdoveButton", 36);
    cast_byomBtn = Theme::makeIconButton(box, "ic_camera_close", "Room camera", "cast_byomBtn", 36);
    cast_setButton = Theme::makeIconButton(box, "ic_setting", "Settings", "cast_setButton", 36);
    cast_masterControlButton = Theme::makeIconButton(box, QString(), "Master control", "cast_masterControlButton");
    cast_masterControlButton->hide();
    cast_volumeAdjustButton = Theme::makeIconButton(box, QString(), "Volume", "cast_volumeAdjustButton");
    cast_volumeAdjustButton->hide();
    cast_screenGroupButton = Theme::makeIconButton(box, QString(), "Screen group", "cast_screenGroupButton");
    cast_screenGroupButton->hide();
    cast_volumeBackGroundImage =
        Theme::makeLabel(box, QString(), "cast_volumeBackGroundImage", Theme::kText, Theme::kSmallSize);
    cast_volumeBackGroundImage->hide();
    cast_volumeAdjustSlider = new QSlider(Qt::Horizontal, box);
    cast_volumeAdjustSlider->setAccessibleName("Volume");
    cast_volumeAdjustSlider->setAccessibleDescription("cast_volumeAdjustSlider");
    cast_volumeAdjustSlider->hide();

    // Header: connected-to, name and address; the quality and the settings.
    QHBoxLayout *header = Theme::headerRow(cast_connectToLable, cast_connectDeviceName, cast_connectDeviceIp,
                                           {cast_signalImage, cast_setButton});

    // Equal stretches on both sides keep the two buttons centred at any width.
    auto *castButtons = new QHBoxLayout;
    castButtons->setSpacing(20);
    castButtons->addStretch(1);
    castButtons->addWidget(cast_pauseButton);
    castButtons->addWidget(cast_stopButton);
    castButtons->addStretch(1);

    // The one stretch splits the row: disconnect and full screen stay at the left, the rest at the
    // right. The hidden controls between them take no width, so the file and camera buttons are
    // what is seen there.
    auto *footer = new QHBoxLayout;
    footer->setSpacing(6);
    footer->addWidget(cast_disconnectButton);
    footer->addWidget(cast_disconnectLabel);
    footer->addSpacing(18);
    footer->addWidget(cast_fullScreenButton);
    footer->addWidget(cast_fullScreenLabel);
    footer->addStretch(1);
    footer->addWidget(cast_masterControlButton);
    footer->addWidget(cast_volumeAdjustButton);
    footer->addWidget(cast_volumeBackGroundImage);
    footer->addWidget(cast_volumeAdjustSlider);
    footer->addWidget(cast_screenGroupButton);
    footer->addWidget(cast_filzAdoveButton);
    footer->addWidget(cast_byomBtn);

    // The two stretches share the spare height equally, which keeps the picture and the buttons
    // midway between the header at the top and the footer at the bottom.
    auto *boxLayout = new QVBoxLayout(cast_boxView);
    boxLayout->setContentsMargins(24, 18, 18, 14);
    boxLayout->setSpacing(0);
    boxLayout->addLayout(header);
    boxLayout->addStretch(1);
    boxLayout->addWidget(cast_imageView, 0, Qt::AlignHCenter);
    boxLayout->addSpacing(10);
    boxLayout->addWidget(cast_imageViewLabel);
    boxLayout->addWidget(cast_waitingRoomTips);
    boxLayout->addSpacing(18);
    boxLayout->addLayout(castButtons);
    boxLayout->addStretch(1);
    boxLayout->addLayout(footer);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 24);
    outer->addWidget(cast_boxView);

    // Full screen needs master control and a receiver showing one screen.
    if (VemoraGlobal::getMultiScreen() == 1 || !VemoraGlobal::getIsSupportMasterCon()) {
        cast_fullScreenButton->hide();
        cast_fullScreenLabel->hide();
    }
    updateByomButton();
    // This step only hides widgets: it can take away what the full-screen check above left
    // visible, but brings nothing back.
    updateUIForServerType();

    // Passing this as the context ends the connections when the view is destroyed, so the lambdas
    // never run on a dead view.
    connect(cast_pauseButton, &QPushButton::clicked, this, [this] { cast_pauseButtonClickAction(); });
    connect(cast_stopButton, &QPushButton::clicked, this, [this] { cast_stopButtonClickAction(); });
    connect(cast_disconnectButton, &QPushButton::clicked, this, [this] { cast_disconnectButtonClickAction(); });
    connect(cast_fullScreenButton, &QPushButton::clicked, this, [this] { cast_fullScreenButtonClickAction(); });
    connect(cast_filzAdoveButton, &QPushButton::clicked, this, [this] { cast_filzAdoveButtonClickAction(); });
    connect(cast_byomBtn, &QPushButton::clicked, this, [this] { cast_byomBtnClickAction(); });
    connect(cast_setButton, &QPushButton::clicked, this, [this] { setButtonClickAction(); });

    m_isPause = false;
    m_isClickPauseCast = false;
    // The toggle may be carried to the main queue and run later, when the view is already gone.
    // The pointer is therefore tested inside the queued step, not when the notification arrives.
    QPointer<CastViewController> self(this);
    Platform::NotificationCenter::defaultCenter().addObserver("toggleKeyboardViewer", this,
                                                              [self](const Platform::Notification &) {
                                                                  // Posted by reverse control on the main thread; carried there otherwise.
                                                                  Platform::dispatch_main([self] {
                                                                      if (self)
                                                                          self->toggleKeyboardViewer();
                                                                  });
                                                              });
    // The window is watched to learn when it has really been minimised. It is remembered so that
    // the pause click can tell whether the filter is in place and the destructor can remove it.
    // Without a window, pausing takes the direct way.
    if (MainWindow *window = WindowGlobals::getOnlyWindow()) {
        m_watchedWindow = window;
        window->installEventFilter(this);
    }
}

void CastViewController::updateByomButton()
{
    // A disabled button emits no click, so in state -1 the delegate gets no camera request from
    // here. A value outside the three leaves the button as it was.
    switch (VemoraGlobal::getByomState()) {
    case 1:
        Theme::setButtonImage(cast_byomBtn, "ic_camera_open");
        cast_byomBtn->setEnabled(true);
        break;
    case 0:
        Theme::setButtonImage(cast_byomBtn, "ic_camera_close");
        cast_byomBtn->setEnabled(true);
        break;
    case -1:
        Theme::setButtonImage(cast_byomBtn, "ic_camera_disable");
        cast_byomBtn->setEnabled(false);
        break;
    default: break;
    }
}

void CastViewController::updateUIForServerType()
{
    // For server type 2 only pause, stop, disconnect and settings remain of the working buttons.
    // The hiding is one-way: a later call with another type does not show them again.
    if (VemoraGlobal::getServerType() != 2)
        return;
    cast_fullScreenLabel->hide();
    cast_fullScreenButton->hide();
    cast_filzAdoveButton->hide();
    cast_byomBtn->hide();
}

bool CastViewController::eventFilter(QObject *watched, QEvent *event)
{
    // The event arrives after the state has changed, so isMinimized() gives the new state; it also
    // comes on restoring or maximising, hence the test. Minimising by hand gets this far too, but
    // afterWindowMiniaturizePack returns at once when no pause is waiting.
    if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange) {
        if (auto *w = qobject_cast<QWidget *>(watched); w && w->isMinimized())
            afterWindowMiniaturizePack();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Buttons ---------------------------------------------------------------------

void CastViewController::cast_pauseButtonClickAction()
{
    // The flags and the button stay untouched here, so the panel does not show a pause that never
    // took place.
    if (VemoraGlobal::getIsWaitingRoomState()) {
        if (m_castDelegate)
            m_castDelegate->cast_pauseCastOperator(); // refused there
        return;
    }
    if (!m_isPause) {
        // Both flags must be set before showMinimized(): the state change can be reported during
        // that call, and the filter's handler would drop it if no pause were waiting yet.
        m_isClickPauseCast = true;
        m_isPause = true;
        Theme::setButtonImage(cast_pauseButton, "ic_share_play_normal");
        cast_pauseButton->setText(Localized("ResumeButton"));
        cast_pauseButton->setAccessibleName(Localized("ResumeButton"));
        cast_imageViewLabel->setText(Localized("PauseCast_ImageViewLabel"));
        // Reverse input stops now; the picture pauses once the window is down.
        VemoraGlobal::setIsPauseCast(true);
        // Minimising is used only when its event is sure to be seen: the window exists, carries
        // this view's filter, is visible and is not down yet. In any other case no state change
        // would follow and the pause would never reach the delegate.
        MainWindow *window = WindowGlobals::getOnlyWindow();
        if (window && m_watchedWindow == window && window->isVisible() && !window->isMinimized())
            window->showMinimized();
        else
            afterWindowMiniaturizePack(); // no window to wait for: it is down already
        return;
    }
    // Clearing both flags also withdraws a pause that is still under way: one waiting for the
    // window finds m_isClickPauseCast false, one waiting for the timer finds m_isPause false. The
    // window is not brought back here.
    m_isPause = false;
    m_isClickPauseCast = false;
    Theme::setButtonImage(cast_pauseButton, "ic_share_pause_normal");
    cast_pauseButton->setText(Localized("PauseButton"));
    cast_pauseButton->setAccessibleName(Localized("PauseButton"));
    cast_imageViewLabel->setText(Localized("Cast_ImageViewLabel"));
    VemoraGlobal::setIsPauseCast(false);
    // The delegate has one call for both pausing and resuming; the global flag is updated before
    // it, so code that reads the flag during the call sees the new state.
    if (m_castDelegate)
        m_castDelegate->cast_pauseCastOperator();
}

void CastViewController::afterWindowMiniaturizePack()
{
    if (!m_isClickPauseCast)
        return;
    // The request is used up here, so one click starts one timer. If the user restores the window
    // and minimises it again while paused, nothing more is sent.
    m_isClickPauseCast = false;
    QPointer<CastViewController> self(this);
    // The timer has this view as its context and is dropped with it.
    QTimer::singleShot(kPauseAfterMiniaturiseMs, this, [self] {
        if (self)
            self->packPauseCastClick();
    });
}

// Runs at the end of the delay. For example, the window goes down at 0 ms and Stop is clicked at
// 120 ms: m_isPause is false when the timer fires at 200 ms, and no pause follows the stop.
void CastViewController::packPauseCastClick()
{
    // A resume clicked in the meantime has already resumed.
    if (!m_isPause)
        return;
    if (m_castDelegate)
        m_castDelegate->cast_pauseCastOperator();
}

void CastViewController::cast_stopButtonClickAction()
{
    // The next cast starts unpaused.
    m_isPause = false;
    // Drops a pause that is still waiting for the window to go down.
    m_isClickPauseCast = false;
    Theme::setButtonImage(cast_pauseButton, "ic_share_pause_normal");
    cast_pauseButton->setText(Localized("PauseButton"));
    cast_pauseButton->setAccessibleName(Localized("PauseButton"));
    cast_imageViewLabel->setText(Localized("Cast_ImageViewLabel"));
    // Called last, after the panel's own state is reset, so nothing of this view is touched once
    // the delegate has acted. Keep that order, since stopping may lead the delegate to replace the
    // view.
    if (m_castDelegate)
        m_castDelegate->cast_stopCastOperator();
}

void CastViewController::cast_disconnectButtonClickAction()
{
    // Like the three handlers below, this changes nothing in the panel itself: the outcome is up
    // to the delegate, and without one the click has no effect.
    if (m_castDelegate)
        m_castDelegate->cast_disConnectOperator();
}

void CastViewController::cast_fullScreenButtonClickAction()
{
    if (m_castDelegate)
        m_castDelegate->cast_fullScreenOperator();
}

void CastViewController::cast_filzAdoveButtonClickAction()
{
    if (m_castDelegate)
        m_castDelegate->cast_filzAdoveOperator();
}

void CastViewController::cast_byomBtnClickAction()
{
    if (m_castDelegate)
        m_castDelegate->cast_byomBtnClickOperator();
}

void CastViewController::setButtonClickAction() { toggleSharedSettingMainWindow(cast_setButton); }

// ---- On-screen keyboard --------------------------------------------------------------

void CastViewController::toggleKeyboardViewer()
{
    Platform::LogInfo("zuno, toggleKeyboardViewer");
    // First choice: a keyboard that can be toggled. m_keyboardIsShowing flips only when that
    // succeeds, so it follows the toggles made here and does not notice a keyboard opened or
    // closed by other means.
    if (Platform::OnScreenKeyboard::toggleVisible()) {
        m_keyboardIsShowing = !m_keyboardIsShowing;
        return;
    }
    // A stored 1 means the tip is no longer wanted; any other value shows it again. With the tip,
    // nothing is launched from here.
    if (Platform::UserDefaults::standard().integerForKey("veShowKbodTip") != 1) {
        showKbodWindow();
        return;
    }
    // The user asked not to see the tip again: start the keyboard when there is one.
    if (!Platform::OnScreenKeyboard::launch())
        Platform::LogInfo("no on-screen keyboard installed");
}

// Closing the earlier tip first keeps at most one on screen when toggles come in quick succession.
// Each call makes a new window, and the member refers to the latest one, which the destructor
// closes.
void CastViewController::showKbodWindow()
{
    if (m_keybodWindows)
        m_keybodWindows->close();
    m_keybodWindows = new KeyboardReqWindow;
    m_keybodWindows->show();
    m_keybodWindows->raise();
    m_keybodWindows->activateWindow();
}
