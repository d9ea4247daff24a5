#pragma once
// The in-cast panel: the main window's content while a cast runs (or while
// waiting in the waiting room). Pause and resume, stop, disconnect, full
// screen, file share, the room camera and the settings; the on-screen
// keyboard when the receiver asks for it.
//
// The panel keeps its own paused state. A pause click stops reverse input at
// once (VemoraGlobal::setIsPauseCast) and miniaturises the main window; the
// video and audio pause follows 0.2 s after the window reports itself
// miniaturised. A resume click resumes at once.
//
// Thread rule: main thread only.

#include "CastView/KeyboardReqWindow.h"
#include "Others/ElidedLabel.h"

#include <QPointer>
#include <QWidget>

class CastOperator;
class KeyboardReqWindow;
class QFrame;
class QLabel;
class QPushButton;
class QSlider;

class CastViewController : public QWidget {
    Q_OBJECT
public:
    explicit CastViewController(QWidget *parent = nullptr);
    ~CastViewController() override;

    void setCastDelegate(CastOperator *delegate) { m_castDelegate = delegate; }
    CastOperator *castDelegate() const { return m_castDelegate; }

    // ---- Actions ---------------------------------------------------------------
    void cast_pauseButtonClickAction();
    void cast_stopButtonClickAction();
    void cast_disconnectButtonClickAction();
    void cast_fullScreenButtonClickAction();
    void cast_filzAdoveButtonClickAction();
    void cast_byomBtnClickAction();
    void setButtonClickAction();
    void cast_masterControlButtonClickAction() {}
    void cast_volumeAdjustButtonClickAction() {}
    void cast_screenGroupButtonClickAction() {}

    // Hides what a receiver of server type 2 does not offer.
    void updateUIForServerType();
    // The receiver asked for the on-screen keyboard.
    void toggleKeyboardViewer();
    // The main window was miniaturised: a waiting pause click goes on.
    void afterWindowMiniaturizePack();
    void packPauseCastClick();
    void showKbodWindow();

    bool isPaused() const { return m_isPause; }
    bool isClickPauseCast() const { return m_isClickPauseCast; }
    KeyboardReqWindow *keybodWindows() const { return m_keybodWindows; }

    // ---- Outlets -------------------------------------------------------------------
    QFrame *cast_boxView = nullptr;
    QLabel *cast_connectToLable = nullptr;
    ElidedLabel *cast_connectDeviceName = nullptr;
    QLabel *cast_connectDeviceIp = nullptr;
    QPushButton *cast_fullScreenButton = nullptr;
    QLabel *cast_fullScreenLabel = nullptr;
    QPushButton *cast_disconnectButton = nullptr;
    QLabel *cast_disconnectLabel = nullptr;
    QLabel *cast_signalImage = nullptr;
    QLabel *cast_imageView = nullptr;
    QLabel *cast_imageViewLabel = nullptr;
    QPushButton *cast_pauseButton = nullptr;
    QPushButton *cast_stopButton = nullptr;
    QPushButton *cast_masterControlButton = nullptr;
    QPushButton *cast_filzAdoveButton = nullptr;
    QPushButton *cast_volumeAdjustButton = nullptr;
    QLabel *cast_volumeBackGroundImage = nullptr;
    QSlider *cast_volumeAdjustSlider = nullptr;
    QPushButton *cast_screenGroupButton = nullptr;
    QPushButton *cast_setButton = nullptr;
    QLabel *cast_waitingRoomTips = nullptr;
    QPushButton *cast_byomBtn = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void viewDidLoad();
    void updateByomButton();

    CastOperator *m_castDelegate = nullptr;
    bool m_isPause = false;
    bool m_isClickPauseCast = false;
    bool m_keyboardIsShowing = false;
    QPointer<KeyboardReqWindow> m_keybodWindows;
    QPointer<QWidget> m_watchedWindow;
};
