#include "App/AppDelegate.h"
#include "App/AppDelegate+MirrorRx.h"
#include "App/AfterFirstPaint.h"

#include "App/LocationTipsWinController.h"
#include "App/LogCollector.h"
#include "App/MainWindow.h"
#include "App/RunningCopy.h"
#include "App/VELocationServer.h"
#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "App/settings.h"
#include "BYOM/Manager/BYOMManager.h"
#include "CustomMenu/SettingWindow/AboutWindowController.h"
#include "CustomMenu/SettingWindow/ModifyDeviceNameWindowController.h"
#include "Others/KeyboardFocus.h"
#include "Platform/Accessibility.h"
#include "Platform/Dispatch.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Platform/Privacy.h"
#include "Platform/ProcessClock.h"
#include "Platform/SleepWatcher.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualAudioDevice.h"
#include "Platform/WifiClient.h"
#include "SearchDevicesView/SearchDeviceViewController.h"
#include "ShowDevicesView/ShowDeviceViewController.h"
#include "UpdateMain/UpdateController.h"
#include "UpdateMain/UpdateDetailDialog.h"
#include "UpdateMain/UpdateProgressWindow.h"
#include "UpdateMain/VEBasicUpdateDriver.h"
#include "Version.h"

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Platform;

namespace {
UserDefaults &defaults() { return UserDefaults::standard(); }
} // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    stopMirrorRxService();
}

bool AppDelegate::applicationWillFinishLaunching()
{
    // 1. Single instance: the lock is held for the life of the process and
    // released by the system however the process ends.
    // The runtime folder is ours alone (made, checked or replaced by a
    // private one in Paths); without one there is no safe place for the lock.
    const QString lockFile = Paths::lockFile();
    if (lockFile.isEmpty()) {
        SysLog("{} cannot start: no runtime folder of its own can be had under /tmp; set XDG_RUNTIME_DIR",
               vemora::kBundleName);
        return false;
    }
    Paths::ensureDir(Paths::runtimeDir()); // XDG_RUNTIME_DIR may name a folder not made yet
    const QByteArray lockPath = lockFile.toLocal8Bit();
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd >= 0 && ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        SysLog("another copy of {} is running; this one ends", vemora::kBundleName);
        RunningCopy::pokeRunningCopy();
        return false;
    }
    m_runningCopy = RunningCopy::listen([this] { applicationShouldHandleReopen(true); });

    // 2. First installation: reset the privacy permissions so the once-only
    // prompts show again; retried at the next launch when it prints nothing.
    if (!defaults().hasStoredValue("VemoraFirstTimeInstallPkg")) {
        const QString result = Privacy::resetAll(QString::fromLatin1(vemora::kBundleIdentifier));
        SysLog("runscriptRet = {}", result);
        if (!result.isEmpty()) {
            defaults().setString("VemoraFirstTimeInstallPkg", "NotFirstTimeInstallPkg");
            defaults().setInteger("rsAskFirstTime", 1);
            defaults().setInteger("axAskFirstTime", 1);
        }
    }

    // 3. The location monitor, on the versions that need it.
    if (SystemInfo::osAtLeast(14))
        VELocationServer::getInstance();
    return true;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // 1. The device-history database, with its migration.
    VemoraGlobal::migrationConfigWithNewVersion(1);

    // 2. First launch of an installation.
    if (!defaults().hasStoredValue("VemoraClientFirstTimeInstall")) {
        defaults().setString("VemoraClientFirstTimeInstall", "isFirstTimeInstall");
        settings::initKeepAspectValue();
    }

    // 3. The rolling file logger.
    initLogTool();
    LogInfo("{}", std::string(94, '*'));

    // 4. Processor brand (the cast chooses its capture road by it).
    const QString brand = SystemInfo::processorBrand();
    VemoraGlobal::setMacCpuChipBrand(brand);
    LogInfo("processor brand: {}", brand);

    // 5. The user-initiated activity. Linux has no App Nap to hold off: the
    // activity is recorded only.
    m_activity = true;
    LogInfo("begin activity: Vemora cast screen");

    // 6. Registered defaults.
    defaults().registerDefaults({{"rsAskFirstTime", 1}, {"axAskFirstTime", 1}});

    // 7. Initial shared state and the work queues.
    m_window = std::make_unique<MainWindow>();
    m_window->setQuitRoad([this] { appQuit(); });
    KeyboardFocus::install();
    VemoraGlobal::setIsConnectByIp(false);
    VemoraGlobal::setIsConnectByPin(false);
    VemoraGlobal::setIsFirstSearchDevice(true);
    WindowGlobals::setOnlyWindow(m_window.get());
    VemoraGlobal::createHistoryQueue();

    // 8. Menus and the status item.
    initMenus();
    initSatausItem();

    // 9. Views.
    showDeviceViewController = new ShowDeviceViewController;
    auto *search = new SearchDeviceViewController;
    showDeviceViewController->setSearchDeviceViewController(search);

    // 10. Wi-Fi name changes: after the first paint (below).

    // 11. The device list, then at once the search view, as the content.
    m_window->setContentView(showDeviceViewController);
    m_window->setContentView(search);
    WindowGlobals::setSearchView(search);
    LogInfo("<applicationDidFinishLaunching no ssid> change view");

    // 12. Client name.
    ModifyDeviceNameWindowController *nameWindow = nullptr;
    if (!defaults().hasStoredValue("VemoraMacClientName")) {
        nameWindow = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
        nameWindow->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        nameWindow->modifyDeviceName_confirmButton()->setObjectName("firstNoDeviceName");
        nameWindow->show();
        nameWindow->modifyDeviceName_editBox()->setFocus();
    } else {
        defaults().setString("VemoraClientFirstTimeInstall", "notFirstTimeInstall");
    }

    // 13. The main window to the front, without taking the focus. What the
    // user does not see at once starts once it has been painted.
    m_window->orderFront(false);
    if (nameWindow) {
        // A window manager gives the focus to the window mapped last: the
        // name window asks for it back, so typing goes into its field.
        nameWindow->raise();
        nameWindow->activateWindow();
    }
    AfterFirstPaint::run(m_window.get(), [this](bool painted) { startAfterFirstPaint(painted); });

    // 14. Notification handlers (the sleep watcher after the first paint).
    addListen();

    // 15. and 16. The mirror receiver and the update check: after the first paint.

    // 17. Language.
    const QStringList languages = QLocale::system().uiLanguages();
    const QString language = languages.isEmpty() ? QStringLiteral("en") : languages.first();
    LogInfo("Language : {}", language);
    VemoraGlobal::setLanguage(language);

    // 18. Location tip.
    if (SystemInfo::osAtLeast(14))
        QTimer::singleShot(1000, this, [this] { checkLocationTips(); });

    // 19. and 20. The room camera and the virtual audio device: after the first paint.
}

void AppDelegate::startAfterFirstPaint(bool painted)
{
    if (m_terminated || m_startedAfterFirstPaint)
        return;
    m_startedAfterFirstPaint = true;
    if (painted)
        LogInfo(
            "launch: main() reached at {:.0f} ms after the process started (main() at epoch {:.3f} ms), main window "
            "painted at {:.0f} ms",
            mainReachedAt(), mainReachedEpochMs(), millisecondsSinceProcessStart());
    else
        LogInfo("launch: the main window was not painted within its wait; starting all the same");
    // The launch steps that wait for the first paint, in their launch order.
    auto step = [](const char *name) { LogInfo("launch, after the first paint: {}", name); };

    // 10. Wi-Fi name changes go to the device list.
    step("Wi-Fi watcher");
    const bool monitoring = WifiClient::shared().startMonitoringSSID([this](const QString &) {
        if (showDeviceViewController)
            showDeviceViewController->ssidDidChangeForWiFiInterfaceWithName(WifiClient::shared().interfaceName());
    });
    if (!monitoring)
        SysLog("error : {}", "NetworkManager is not reachable; Wi-Fi name changes are not followed");

    // 14. The system's sleep and wake for the connected view.
    step("sleep watcher");
    if (!SleepWatcher::shared().start())
        LogInfo("logind is not reachable; sleep is not followed");

    // 15. The mirror receiver and its one-time watchdog.
    step("mirror receiver");
    startMirrorRxServicePack();

    // 16. Launch-time update check (an install tree that cannot be replaced
    // is reported in the shared tip; an update the user starts is shown in
    // the progress window).
    step("update check");
    VEBasicUpdateDriver::notInstallableHandler() = [](const QString &) { UpdateDetailDialog::showPackageManagerTip(); };
    UpdateProgressWindow::install();
    UpdateNotificationReceived();

    // 19. The room camera facade.
    step("room camera");
    byomManager = BYOMManager::getInstance();

    // 20. The virtual audio device that carries the computer's sound to a cast.
    step("virtual audio device");
    startVirtualAudioDevice();
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    LogInfo("applicationWillTerminate");
    if (VemoraGlobal::getIsCasting())
        VemoraGlobal::restoreSavedDefaultOutput();
    // The connected view runs its disconnect steps inside this post.
    NotificationCenter::defaultCenter().post("stopBeforeAppWillExit");
    // Let the goodbye reach the receiver before the process ends.
    SessionGlobals::flushPendingWrites(1.0);
    // The room camera's stops had that second too; no engine reports after this.
    // (A quit before the first paint's start made no room camera to stop.)
    if (m_startedAfterFirstPaint)
        BYOMManager::getInstance()->stopBYOM();
    stopVirtualAudioDevice();
    LogCollector::waitForArchive();
    LogInfo("applicationWillTerminate done");
    Log::flush();
}

bool AppDelegate::applicationShouldHandleReopen(bool)
{
    showMainWindow();
    return true;
}

void AppDelegate::showMainWindow()
{
    if (m_window)
        m_window->orderFront(true);
}

void AppDelegate::initLogTool()
{
    const QString folder = VemoraGlobal::appCachePath();
    if (!Log::init(folder))
        SysLog("cannot open the log folder {}", folder);
}

void AppDelegate::initMenus() { buildMainMenu(m_window->menuBar()); }

void AppDelegate::buildMainMenu(QMenuBar *bar)
{
    QMenu *appMenu = bar->addMenu(QString::fromLatin1(vemora::kBundleName));
    about = appMenu->addAction(Localized("VemoraMenuItem_About"), this, &AppDelegate::aboutClickAction);
    appMenu->addSeparator();
    deviceName = appMenu->addAction(Localized("VemoraMenuItem_DeviceName"), this, &AppDelegate::deviceNameClickAction);
    castRequest_subMenu = appMenu->addMenu(Localized("VemoraMenuItem_CastRequest"));
    castRequest = castRequest_subMenu->menuAction();
    castRequest_subMenuAutoAccept = castRequest_subMenu->addAction(Localized("VemoraMenuSubItem_AutoAccept"), this,
                                                                   &AppDelegate::castRequestSub_autoAcceptClickAction);
    castRequest_subMenuNeedAuth = castRequest_subMenu->addAction(Localized("VemoraMenuSubItem_NeedAuth"), this,
                                                                 &AppDelegate::castRequestSub_needAuthClickAction);
    castRequest_subMenuAutoAccept->setCheckable(true);
    castRequest_subMenuNeedAuth->setCheckable(true);
    allowBackControl = appMenu->addAction(Localized("VemoraMenuItem_AllowBackControl"), this,
                                          &AppDelegate::allowBackControlClickAction);
    // The consent may also be given or refused in its own prompt: the tick
    // is read again each time the menu opens.
    allowBackControl->setCheckable(true);
    connect(appMenu, &QMenu::aboutToShow, this, &AppDelegate::applyBackControlTick);
    maintainAspectRatioItem =
        appMenu->addAction(Localized("VemoraMenuItem_MaintainAspectRatio"), this, &AppDelegate::maintainAspectRatio);
    maintainAspectRatioItem->setCheckable(true);
    getLogs = appMenu->addAction(Localized("VemoraMenuItem_Log"), this, &AppDelegate::getLogsItemClickAction);
    appMenu->addSeparator();
    // "Quit" and this client's own name.
    quit = appMenu->addAction(QStringLiteral("%1 %2").arg(Localized("Quit"), QString::fromLatin1(vemora::kBundleName)),
                              this, &AppDelegate::appQuit);
    quit->setShortcut(QKeySequence::Quit);

    QMenu *helpMenu = bar->addMenu(Localized("VemoraMenuItem_Help"));
    help = helpMenu->menuAction();
    helpSubItem = helpMenu->addAction(Localized("VemoraMenuItem_Help"), this, &AppDelegate::helpSubItemClickAction);
    reportIssue =
        helpMenu->addAction(Localized("VemoraMenuItem_ReportIssue"), this, &AppDelegate::reportIssueClickAction);
    // There is no help book or report form to open on Linux.
    helpSubItem->setEnabled(false);
    reportIssue->setEnabled(false);

    applyKeepAspectTick();
    applyBackControlTick();
    applyInvitationPolicy(true);
}

void AppDelegate::applyBackControlTick() { allowBackControl->setChecked(Accessibility::AXIsProcessTrusted()); }

void AppDelegate::allowBackControlClickAction()
{
    // The checkable item has flipped its tick already; the stored answer
    // follows it, and reverse control reads it before every input it posts.
    const bool allowed = !Accessibility::AXIsProcessTrusted();
    Accessibility::setRemoteControlConsent(allowed);
    allowBackControl->setChecked(allowed);
    LogInfo("remote control consent from the menu: {}", allowed ? "allowed" : "not allowed");
}

void AppDelegate::applyKeepAspectTick() { maintainAspectRatioItem->setChecked(settings::getKeepAspectValue() == 0); }

void AppDelegate::applyInvitationPolicy(bool storeWhenAbsent)
{
    const std::optional<QString> policy = defaults().optionalString("VemoraMacClientAutoAccept");
    if (!policy) {
        if (!storeWhenAbsent)
            return;
        castRequest_subMenuAutoAccept->setChecked(true);
        castRequest_subMenuNeedAuth->setChecked(false);
        defaults().setString("VemoraMacClientAutoAccept", "true");
        VemoraGlobal::setIsCastAutoAccept(true);
    } else if (*policy == "true") {
        castRequest_subMenuAutoAccept->setChecked(true);
        castRequest_subMenuNeedAuth->setChecked(false);
        VemoraGlobal::setIsCastAutoAccept(true);
    } else if (*policy == "false") {
        castRequest_subMenuAutoAccept->setChecked(false);
        castRequest_subMenuNeedAuth->setChecked(true);
        VemoraGlobal::setIsCastAutoAccept(false);
    }
    // Any other text leaves ticks and flag as they are.
}

void AppDelegate::initSatausItem()
{
    m_statusMenu = std::make_unique<QMenu>();
    m_statusMenu->addAction(QStringLiteral("%1:v.%2").arg(vemora::kBundleName, vemora::kShortVersion));
    m_statusMenu->addAction(Localized("Show"), this, &AppDelegate::showHideWindow);
    QAction *quitItem = m_statusMenu->addAction(Localized("Quit"), this, &AppDelegate::appQuit);
    quitItem->setShortcut(QKeySequence("q"));
    WindowGlobals::initStatusItem(m_statusMenu.get());
}

void AppDelegate::addListen()
{
    auto &center = NotificationCenter::defaultCenter();
    // Observers run on the posting thread; the handlers touch windows, so
    // they hop to the main queue.
    auto onMain = [this](void (AppDelegate::*handler)()) {
        return [this, handler](const Notification &) {
            QPointer<AppDelegate> self(this);
            dispatch_main([self, handler] {
                if (self)
                    (self.data()->*handler)();
            });
        };
    };
    center.addObserver("castRequestSetChange", this, onMain(&AppDelegate::castRequestSetChange));
    center.addObserver("maintainAspectRatioSetChange", this, onMain(&AppDelegate::maintainAspectRatioSetChange));
    center.addObserver("app_VemoraStartUpdate", this, onMain(&AppDelegate::StartUpdate));
    center.addObserver("TerminateSelfForUpdate", this, onMain(&AppDelegate::terminateSelf));
    center.addObserver("app_popUpdateDialog", this, [this](const Notification &n) {
        QString details;
        if (const QString *s = std::any_cast<QString>(&n.object))
            details = *s;
        QPointer<AppDelegate> self(this);
        dispatch_main([self, details] {
            if (self)
                self->popUpdateDialog(details);
        });
    });
}

void AppDelegate::aboutClickAction() { AboutWindowController::sharedInteractionTipWindow()->showWindow(); }

void AppDelegate::deviceNameClickAction()
{
    ModifyDeviceNameWindowController::sharedInteractionTipWindow()->showWithStoredName();
}

void AppDelegate::castRequestSub_autoAcceptClickAction()
{
    castRequest_subMenuAutoAccept->setChecked(true);
    castRequest_subMenuNeedAuth->setChecked(false);
    defaults().setString("VemoraMacClientAutoAccept", "true");
    VemoraGlobal::setIsCastAutoAccept(true);
}

void AppDelegate::castRequestSub_needAuthClickAction()
{
    castRequest_subMenuAutoAccept->setChecked(false);
    castRequest_subMenuNeedAuth->setChecked(true);
    defaults().setString("VemoraMacClientAutoAccept", "false");
    VemoraGlobal::setIsCastAutoAccept(false);
}

void AppDelegate::maintainAspectRatio()
{
    // A checkable action has already flipped its tick when this runs; the
    // stored value is inverted independently.
    const long long value = settings::getKeepAspectValue() == 0 ? 1 : 0;
    settings::setKeepAspectValue(value);
    LogDebug("ratio after edit= {}", value);
    if (VemoraGlobal::getIsCasting())
        NotificationCenter::defaultCenter().post("changeAspectAtCasting");
}

void AppDelegate::getLogsItemClickAction() { LogCollector::getLogsForNotConnected(); }

void AppDelegate::showHideWindow() { showMainWindow(); }

void AppDelegate::appQuit()
{
    if (VemoraGlobal::getIsCasting())
        VemoraGlobal::restoreSavedDefaultOutput();
    QApplication::quit();
}

QString AppDelegate::executeCommand(const QString &program, const QStringList &arguments)
{
    const SystemInfo::ProcessResult r = SystemInfo::runProcess(program, arguments);
    return r.started ? QString::fromUtf8(r.output) : QString();
}

std::optional<QString> AppDelegate::runScripWithoutAdmin(const QString &program, const QStringList &arguments)
{
    const SystemInfo::ProcessResult r = SystemInfo::runProcess(program, arguments, 10000, Paths::homeDir());
    if (!r.started || r.exitCode != 0) {
        LogInfo("runScripWithoutAdmin failed.");
        return std::nullopt;
    }
    LogInfo("runScripWithoutAdmin,{}", program);
    const QString out = QString::fromUtf8(r.output);
    LogInfo("runScripWithoutAdmin out = [{}]", out);
    return out;
}

void AppDelegate::castRequestSetChange() { applyInvitationPolicy(false); }

void AppDelegate::maintainAspectRatioSetChange() { applyKeepAspectTick(); }

void AppDelegate::popUpdateDialog(const QString &details)
{
    // Put off by the user less than three days ago: only logged.
    if (!UpdateDetailDialog::launchOfferDue())
        return;
    if (!updateDialog)
        updateDialog = std::make_unique<UpdateDetailDialog>();
    updateDialog->showWindow(0);
    updateDialog->setUpdateDetails(details);
    if (QScreen *screen = updateDialog->screen()) {
        const QSize s = screen->size();
        updateDialog->move(s.width() / 2 - updateDialog->width() / 2, s.height() / 2 - updateDialog->height() / 2);
    }
}

void AppDelegate::StartUpdate()
{
    if (!updateController)
        updateController = std::make_unique<UpdateController>();
    updateController->UpdateSoftware();
}

void AppDelegate::terminateSelf() { QApplication::quit(); }

void AppDelegate::UpdateNotificationReceived()
{
    if (!updateController)
        updateController = std::make_unique<UpdateController>();
    updateController->getSoftwareUpdate(0);
}

void AppDelegate::checkLocationTips()
{
    // The location status is always authorised on Linux (see VELocationServer),
    // so the location tip never shows.
    if (VELocationServer::getLocationServerStatus() < 1)
        LocationTipsWinController::sharedLocationTipWindow()->showPack();
}
