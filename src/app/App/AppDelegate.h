#pragma once
// The application delegate: the launch and quit roads, the main menu and the
// status item's menu, the notification handlers, and the hosting of the
// mirror receiver (see AppDelegate+MirrorRx.cpp).
//
// Thread rule: main thread only, except the mirror receiver's callbacks.

#include "Platform/SessionTimer.h"

#include <QObject>
#include <QString>

#include <memory>
#include <cstdint>
#include <optional>

class QAction;
class QMenu;
class MainWindow;
class RunningCopy;
class ShowDeviceViewController;
class BYOMManager;
class UpdateController;
class UpdateDetailDialog;
class H264Decoder;
namespace Platform {
class VirtualAudioDevice;
}

class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;

    // Before the window: single instance, first installation, location
    // monitor. Returns false when this copy must end (another one runs).
    bool applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // The quit road: restores the saved audio output while casting, then
    // posts "stopBeforeAppWillExit" synchronously and flushes pending writes.
    void applicationWillTerminate();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    MainWindow *window() const { return m_window.get(); }

    // Main-menu actions.
    void aboutClickAction();
    void deviceNameClickAction();
    void castRequestSub_autoAcceptClickAction();
    void castRequestSub_needAuthClickAction();
    void maintainAspectRatio();
    void getLogsItemClickAction();
    // Flips the reverse-control consent (the item's tick is the stored answer).
    void allowBackControlClickAction();
    // Nothing to open on Linux: their items are shown disabled.
    void reportIssueClickAction() {}
    void helpSubItemClickAction() {}
    // Builds the application and help menus into `bar` (the main window's
    // menu bar at launch).
    void buildMainMenu(class QMenuBar *bar);
    // Status-menu actions.
    void showHideWindow();
    void appQuit();

    // Shell helpers: output of a program run with an argument list.
    static QString executeCommand(const QString &program, const QStringList &arguments);
    static std::optional<QString> runScripWithoutAdmin(const QString &program, const QStringList &arguments);

    // Notification handlers.
    void castRequestSetChange();
    void maintainAspectRatioSetChange();
    void popUpdateDialog(const QString &details);
    void StartUpdate();
    void terminateSelf();

    // The mirror receiver's hosting.
    void startMirrorRxServicePack();
    void checkMirrorRxServerStatus();
    void restartMirrorRxServer();
    // Frees the service at exit (the process keeps it for its whole run).
    void stopMirrorRxService();
    // Tests: the receiver's ports, its restarts and its state.
    void setMirrorRxPortsForTesting(uint16_t rtspPort, uint16_t streamPort);
    // The timer of the hosting's start-up check; the main thread's when not set.
    void setMirrorRxTimersForTesting(SessionTimerFactory timers);
    int mirrorRxRestartCount() const;
    bool mirrorRxListening() const;
    const struct IFPCallBack *ifpCallBack() const;
    bool hasPreviewAudioPlayer() const;
    std::shared_ptr<class VECAudioStreamPlayer> previewAudioPlayerForTesting() const;

    // The virtual audio device (AppDelegate+VirtualAudio.cpp): made at launch,
    // removed on the quit road. Without a sound server it is logged and casts
    // run without sound.
    void startVirtualAudioDevice();
    void stopVirtualAudioDevice();

private:
    void initLogTool();
    void initMenus();
    void applyBackControlTick();
    void initSatausItem();
    void addListen();
    void applyInvitationPolicy(bool storeWhenAbsent);
    void applyKeepAspectTick();
    void showMainWindow();
    void UpdateNotificationReceived();
    void checkLocationTips();
    // The launch steps that wait for the main window's first paint.
    void startAfterFirstPaint(bool painted);

    struct MirrorHosting;
    std::unique_ptr<MirrorHosting> m_mirror;
    uint16_t m_mirrorRtspPort = 51040;
    uint16_t m_mirrorStreamPort = 51030;
    SessionTimerFactory m_mirrorTimers;
    std::unique_ptr<Platform::VirtualAudioDevice> m_virtualAudio;

    std::unique_ptr<MainWindow> m_window;
    // Main-menu items.
    QAction *about = nullptr, *deviceName = nullptr, *castRequest = nullptr, *allowBackControl = nullptr,
            *maintainAspectRatioItem = nullptr, *quit = nullptr, *help = nullptr, *reportIssue = nullptr,
            *helpSubItem = nullptr, *getLogs = nullptr, *castRequest_subMenuAutoAccept = nullptr,
            *castRequest_subMenuNeedAuth = nullptr;
    QMenu *castRequest_subMenu = nullptr;
    std::unique_ptr<QMenu> m_statusMenu;

    ShowDeviceViewController *showDeviceViewController = nullptr; // owned by the window's stack
    std::unique_ptr<UpdateController> updateController;
    std::unique_ptr<UpdateDetailDialog> updateDialog;
    BYOMManager *byomManager = nullptr;
    bool m_activity = false;
    bool m_terminated = false;
    bool m_startedAfterFirstPaint = false;
    int m_lockFd = -1;
    std::unique_ptr<RunningCopy> m_runningCopy; // later launches reach this copy here
};
