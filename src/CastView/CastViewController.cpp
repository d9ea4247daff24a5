/*
 * Builds the in-cast panel and passes its button clicks to the delegate, except for settings,
 * which opens directly. Pausing is spread over several methods: the click records the state and
 * minimises the main window, the event filter sees that happen, and a short timer then makes the
 * delegate call. Resume and stop drop a pause still under way through the shared flags m_isPause
 * and m_isClickPauseCast. The panel also answers the "toggleKeyboardViewer" notification by
 * toggling the on-screen keyboard, launching it or showing a tip window. The destructor undoes the
 * observer and event filter registrations made during construction.
 */
#include "CastView/CastViewController.h"

#include "App/MainWindow.h"
#include "App/VemoraGlobal.h"
#include "CastView/CastOperator.h"
#include "CastView/KeyboardReqWindow.h"
#include "CustomMenu/SettingWindow/SettingMainWindowController.h"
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

// The delay runs from afterWindowMiniaturizePack, not from the click, so the time the window needs
// to go down comes on top of it.
constexpr int kPauseAfterMiniaturiseMs = 200;

QLabel *makeLabel(QWidget *parent, const QString &text, const char *outlet)
{
    auto *label = new QLabel(text, parent);
    // Device names pass through here, and plain text keeps one containing angle brackets literal
    // instead of letting Qt read it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleDescription(QString::fromLatin1(outlet));
    return label;
}

// name: the visible text, or a short English name for an icon-only button.
QPushButton *makeButton(QWidget *parent, const QString &text, const QString &name, const char *outlet,
                        const char *image)
{
    auto *button = new QPushButton(text, parent);
    button->setAccessibleName(name);
    button->setAccessibleDescription(QString::fromLatin1(outlet));
    // The object name carries the image name, so a change of button state has to set the object
    // name again along with any text.
    button->setObjectName(QString::fromLatin1(image));
    button->setMinimumSize(44, 36);
    return button;
}

} // namespace

CastViewController::CastViewController(QWidget *parent) : QWidget(parent)
{
    setAccessibleName("CastViewController");
    viewDidLoad();
}

CastViewController::~CastViewController()
{
    // The notification centre and the main window can outlive this view, so both registrations
    // made in viewDidLoad have to go before the object does.
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    // The tip window has no parent, so destroying this view would not take it along. Closing it
    // also deletes it, through WA_DeleteOnClose.
    if (m_keybodWindows)
        m_keybodWindows->close();
}

void CastViewController::viewDidLoad()
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(246, 248, 253));
    setPalette(pal);

    cast_boxView = new QFrame(this);
    cast_boxView->setAccessibleName("Casting");
    cast_boxView->setAccessibleDescription("cast_boxView");
    cast_boxView->setAutoFillBackground(true);
    QPalette white = cast_boxView->palette();
    white.setColor(QPalette::Window, Qt::white);
    cast_boxView->setPalette(white);

    // Without a chosen device both strings stay empty and the panel is still built in full.
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    const QString name = device ? device->mDevicename() : QString();
    const QString ip = device ? device->mHostIp() : QString();

    cast_connectToLable = makeLabel(cast_boxView, Localized("ConnectSucceed_ConnectToLable"), "cast_connectToLable");
    cast_connectDeviceName = makeLabel(cast_boxView, name, "cast_connectDeviceName");
    cast_connectDeviceName->setStyleSheet("font-weight: bold; font-size: 16px; color: rgb(69, 83, 130);");
    cast_connectDeviceIp = makeLabel(cast_boxView, ip, "cast_connectDeviceIp");
    cast_connectDeviceIp->setStyleSheet("color: rgb(162, 169, 192);");
    cast_signalImage = makeLabel(cast_boxView, QString(), "cast_signalImage");
    cast_signalImage->setAccessibleName("Connection quality");
    cast_signalImage->setFixedSize(24, 24);
    // A connection by address may have no real name: an empty one or a single space hides the
    // label and leaves the address to identify the device. A name such as "Hall" stays visible,
    // and so does the label of a device not connected by address, even when its name is empty.
    if (VemoraGlobal::getIsConnectByIp() && (name.isEmpty() || name == " "))
        cast_connectDeviceName->hide();

    cast_imageView = makeLabel(cast_boxView, QString(), "cast_imageView");
    cast_imageView->setAccessibleName("Casting");
    cast_imageViewLabel = makeLabel(cast_boxView, Localized("Cast_ImageViewLabel"), "cast_imageViewLabel");
    cast_imageViewLabel->setAlignment(Qt::AlignCenter);
    cast_imageViewLabel->setStyleSheet("font-size: 15px; color: rgb(69, 83, 130);");
    cast_waitingRoomTips = makeLabel(cast_boxView, Localized("WaitingRoom_Tips"), "cast_waitingRoomTips");
    cast_waitingRoomTips->setWordWrap(true);
    cast_waitingRoomTips->setAlignment(Qt::AlignCenter);
    cast_waitingRoomTips->setStyleSheet("color: rgb(250, 95, 51);");
    cast_waitingRoomTips->hide();

    cast_pauseButton = makeButton(cast_boxView, Localized("PauseButton"), Localized("PauseButton"), "cast_pauseButton",
                                  "ic_share_pause_normal");
    cast_stopButton = makeButton(cast_boxView, Localized("StopButton"), Localized("StopButton"), "cast_stopButton",
                                 "ic_share_stop_normal");
    cast_fullScreenButton = makeButton(cast_boxView, QString(), "Full screen", "cast_fullScreenButton",
                                       "ic_main_control_screen_full_normal");
    cast_fullScreenButton->setText(QString::fromUtf8("\u2194"));
    cast_fullScreenLabel = makeLabel(cast_boxView, Localized("ConnectSucceed_FullScreenLabel"), "cast_fullScreenLabel");
    cast_disconnectButton = makeButton(cast_boxView, QString::fromUtf8("\u00D7"), "Disconnect", "cast_disconnectButton",
                                       "ic_main_disconnect_normal");
    cast_disconnectLabel = makeLabel(cast_boxView, Localized("ConnectSucceed_DisconnectLabel"), "cast_disconnectLabel");
    cast_filzAdoveButton = makeButton(cast_boxView, QString::fromUtf8("\u2191"), "Share a file", "cast_filzAdoveButton",
                                      "ic_share_file");
    cast_byomBtn = makeButton(cast_boxView, QString::fromUtf8("\u25C9"), "Room camera", "cast_byomBtn", "ic_camera_close");
    cast_setButton = makeButton(cast_boxView, QString::fromUtf8("\u2699"), "Settings", "cast_setButton", "ic_setting");
    // The master control, volume and screen group buttons, the volume background and the slider
    // are created hidden and join no layout below. Code that wants to show one of them must also
    // give it a place.
    cast_masterControlButton = makeButton(cast_boxView, QString(), "Master control", "cast_masterControlButton", "");
    cast_masterControlButton->hide();
    cast_volumeAdjustButton = makeButton(cast_boxView, QString(), "Volume", "cast_volumeAdjustButton", "");
    cast_volumeAdjustButton->hide();
    cast_screenGroupButton = makeButton(cast_boxView, QString(), "Screen group", "cast_screenGroupButton", "");
    cast_screenGroupButton->hide();
    cast_volumeBackGroundImage = makeLabel(cast_boxView, QString(), "cast_volumeBackGroundImage");
    cast_volumeBackGroundImage->hide();
    cast_volumeAdjustSlider = new QSlider(Qt::Horizontal, cast_boxView);
    cast_volumeAdjustSlider->setAccessibleName("Volume");
    cast_volumeAdjustSlider->setAccessibleDescription("cast_volumeAdjustSlider");
    cast_volumeAdjustSlider->hide();

    // Header: connected-to, name, address, quality.
    auto *header = new QGridLayout;
    header->addWidget(cast_connectToLable, 0, 0);
    header->addWidget(cast_connectDeviceName, 0, 1);
    header->addWidget(cast_signalImage, 0, 2, Qt::AlignRight);
    header->addWidget(cast_connectDeviceIp, 1, 1);
    // The name column takes the spare width, which pushes the quality image to the right edge.
    header->setColumnStretch(1, 1);

    auto *castButtons = new QHBoxLayout;
    castButtons->addStretch(1);
    castButtons->addWidget(cast_pauseButton);
    castButtons->addWidget(cast_stopButton);
    castButtons->addStretch(1);
    // Replaces the 44 by 36 minimum from makeButton with 120 by 40 for these two buttons only.
    for (QPushButton *b : {cast_pauseButton, cast_stopButton})
        b->setMinimumSize(120, 40);

    auto labelled = [](QPushButton *button, QLabel *label) {
        auto *column = new QVBoxLayout;
        column->addWidget(button, 0, Qt::AlignHCenter);
        column->addWidget(label, 0, Qt::AlignHCenter);
        return column;
    };
    auto *footer = new QHBoxLayout;
    footer->addLayout(labelled(cast_disconnectButton, cast_disconnectLabel));
    footer->addLayout(labelled(cast_fullScreenButton, cast_fullScreenLabel));
    footer->addStretch(1);
    footer->addWidget(cast_filzAdoveButton, 0, Qt::AlignTop);
    footer->addWidget(cast_byomBtn, 0, Qt::AlignTop);
    footer->addWidget(cast_setButton, 0, Qt::AlignTop);

    auto *box = new QVBoxLayout(cast_boxView);
    box->setContentsMargins(20, 16, 20, 16);
    box->setSpacing(14);
    box->addLayout(header);
    // This stretch and the equal one before the footer share the spare height, keeping the cast
    // content centred between header and footer.
    box->addStretch(1);
    box->addWidget(cast_imageView, 0, Qt::AlignHCenter);
    box->addWidget(cast_imageViewLabel);
    box->addWidget(cast_waitingRoomTips);
    box->addLayout(castButtons);
    box->addStretch(1);
    box->addLayout(footer);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->addWidget(cast_boxView);

    // Full screen needs master control and a receiver showing one screen.
    if (VemoraGlobal::getMultiScreen() == 1 || !VemoraGlobal::getIsSupportMasterCon()) {
        cast_fullScreenButton->hide();
        cast_fullScreenLabel->hide();
    }
    // Both updates need the finished widgets. The camera button was created as "ic_camera_close"
    // whatever the real state, and this call corrects it.
    updateByomButton();
    updateUIForServerType();

    connect(cast_pauseButton, &QPushButton::clicked, this, [this] { cast_pauseButtonClickAction(); });
    connect(cast_stopButton, &QPushButton::clicked, this, [this] { cast_stopButtonClickAction(); });
    connect(cast_disconnectButton, &QPushButton::clicked, this, [this] { cast_disconnectButtonClickAction(); });
    connect(cast_fullScreenButton, &QPushButton::clicked, this, [this] { cast_fullScreenButtonClickAction(); });
    connect(cast_filzAdoveButton, &QPushButton::clicked, this, [this] { cast_filzAdoveButtonClickAction(); });
    connect(cast_byomBtn, &QPushButton::clicked, this, [this] { cast_byomBtnClickAction(); });
    connect(cast_setButton, &QPushButton::clicked, this, [this] { setButtonClickAction(); });

    m_isPause = false;
    m_isClickPauseCast = false;
    // The notification may arrive off the main thread, so the view can be gone by the time the
    // queued block runs. The guarded pointer is null by then and the block does nothing.
    QPointer<CastViewController> self(this);
    Platform::NotificationCenter::defaultCenter().addObserver("toggleKeyboardViewer", this,
                                                              [self](const Platform::Notification &) {
        // Posted by reverse control on the main thread; carried there otherwise.
        Platform::dispatch_main([self] {
            if (self)
                self->toggleKeyboardViewer();
        });
    });
    // The window is remembered only when the filter is really installed. The pause button relies
    // on that to decide whether a minimise will be reported back.
    if (MainWindow *window = VemoraGlobal::getOnlyWindow()) {
        m_watchedWindow = window;
        window->installEventFilter(this);
    }
}

void CastViewController::updateByomButton()
{
    // State 1 means the camera is in use, 0 that it is present but off, and -1 that there is none,
    // which also disables the button. Other values keep the previous look and enabled state.
    switch (VemoraGlobal::getByomState()) {
    case 1:
        cast_byomBtn->setObjectName("ic_camera_open");
        cast_byomBtn->setEnabled(true);
        break;
    case 0:
        cast_byomBtn->setObjectName("ic_camera_close");
        cast_byomBtn->setEnabled(true);
        break;
    case -1:
        cast_byomBtn->setObjectName("ic_camera_disable");
        cast_byomBtn->setEnabled(false);
        break;
    default:
        break;
    }
}

// Only ever hides, and only for server type 2. Calling it again after the type has changed to
// something else does not bring the buttons back.
void CastViewController::updateUIForServerType()
{
    if (VemoraGlobal::getServerType() != 2)
        return;
    cast_fullScreenLabel->hide();
    cast_fullScreenButton->hide();
    cast_filzAdoveButton->hide();
    cast_byomBtn->hide();
}

bool CastViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Maximising and restoring raise the same event type, so the minimised state has to be checked
    // as well.
    if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange) {
        if (auto *w = qobject_cast<QWidget *>(watched); w && w->isMinimized())
            afterWindowMiniaturizePack();
    }
    // The event is observed, not consumed, so the window still handles it as usual.
    return QWidget::eventFilter(watched, event);
}

// ---- Buttons ---------------------------------------------------------------------

void CastViewController::cast_pauseButtonClickAction()
{
    // In the waiting room the request goes straight to the delegate and the pause flags, text and
    // image stay untouched, so the panel does not show a pause that did not happen.
    if (VemoraGlobal::getIsWaitingRoomState()) {
        if (m_castDelegate)
            m_castDelegate->cast_pauseCastOperator();  // refused there
        return;
    }
    if (!m_isPause) {
        // Must be set before the window is minimised: the state change may be delivered during
        // that call, and afterWindowMiniaturizePack ignores it while the flag is false.
        m_isClickPauseCast = true;
        m_isPause = true;
        cast_pauseButton->setObjectName("ic_share_play_normal");
        cast_pauseButton->setText(Localized("ResumeButton"));
        cast_pauseButton->setAccessibleName(Localized("ResumeButton"));
        cast_imageViewLabel->setText(Localized("PauseCast_ImageViewLabel"));
        // Reverse input stops now; the picture pauses once the window is down.
        VemoraGlobal::setIsPauseCast(true);
        // Minimising is worth waiting for only if our filter watches this window and it is visible
        // and not yet minimised. A window already down would raise no state change, and the pause
        // would never reach the delegate.
        MainWindow *window = VemoraGlobal::getOnlyWindow();
        if (window && m_watchedWindow == window && window->isVisible() && !window->isMinimized())
            window->showMinimized();
        else
            afterWindowMiniaturizePack();  // no window to wait for: it is down already
        return;
    }
    // Resuming waits for nothing: the flags are cleared first, then the delegate gets the same
    // call that is used for pausing. The main window is not restored here.
    m_isPause = false;
    m_isClickPauseCast = false;
    cast_pauseButton->setObjectName("ic_share_pause_normal");
    cast_pauseButton->setText(Localized("PauseButton"));
    cast_pauseButton->setAccessibleName(Localized("PauseButton"));
    cast_imageViewLabel->setText(Localized("Cast_ImageViewLabel"));
    VemoraGlobal::setIsPauseCast(false);
    if (m_castDelegate)
        m_castDelegate->cast_pauseCastOperator();
}

void CastViewController::afterWindowMiniaturizePack()
{
    // Filters out a minimise the user made without pressing pause.
    if (!m_isClickPauseCast)
        return;
    // Cleared at once so that one click schedules one delayed call, even if the window reports
    // further state changes while minimised.
    m_isClickPauseCast = false;
    QPointer<CastViewController> self(this);
    // Passing this view as the context also drops the timer when the view is destroyed first.
    QTimer::singleShot(kPauseAfterMiniaturiseMs, this, [self] {
        if (self)
            self->packPauseCastClick();
    });
}

// Runs when the delay is over and looks at m_isPause again. If the window went down at 0 ms and
// stop was pressed at 150 ms, the flag is false at 200 ms and no pause is sent.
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
    // Disarms a pause whose minimise has not been reported yet; clearing m_isPause covers one
    // already waiting on the timer.
    m_isClickPauseCast = false;
    cast_pauseButton->setObjectName("ic_share_pause_normal");
    cast_pauseButton->setText(Localized("PauseButton"));
    cast_pauseButton->setAccessibleName(Localized("PauseButton"));
    cast_imageViewLabel->setText(Localized("Cast_ImageViewLabel"));
    // The panel is reset before the delegate runs, and the reset happens even when no delegate is
    // set.
    if (m_castDelegate)
        m_castDelegate->cast_stopCastOperator();
}

void CastViewController::cast_disconnectButtonClickAction()
{
    // Without a delegate the click has no effect, as with the full screen, file and camera buttons
    // below.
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

void CastViewController::setButtonClickAction()
{
    // Needs no delegate; the button itself is handed over.
    toggleSharedSettingMainWindow(cast_setButton);
}

// ---- On-screen keyboard --------------------------------------------------------------

void CastViewController::toggleKeyboardViewer()
{
    Platform::LogInfo("zuno, toggleKeyboardViewer");
    // A successful toggle ends the request here, and m_keyboardIsShowing follows these toggles
    // alone. Otherwise the stored choice decides between the tip and a direct launch.
    if (Platform::OnScreenKeyboard::toggleVisible()) {
        m_keyboardIsShowing = !m_keyboardIsShowing;
        return;
    }
    // KeyboardReqWindow writes 1 when its box is ticked on confirming. With any other value the
    // tip appears, and the keyboard is launched only from there.
    if (Platform::UserDefaults::standard().integerForKey("veShowKbodTip") != 1) {
        showKbodWindow();
        return;
    }
    // The user asked not to see the tip again: start the keyboard when there is one.
    if (!Platform::OnScreenKeyboard::launch())
        Platform::LogInfo("no on-screen keyboard installed");
}

void CastViewController::showKbodWindow()
{
    // Keeps a single tip on screen: a repeated request closes the old window and opens a fresh one
    // with its box unticked.
    if (m_keybodWindows)
        m_keybodWindows->close();
    // Created without a parent, so it stands as a window of its own and is freed by being closed.
    m_keybodWindows = new KeyboardReqWindow;
    m_keybodWindows->show();
    m_keybodWindows->raise();
    m_keybodWindows->activateWindow();
}
