// ConnectSucceedViewController: opening the receiver's screen in a preview
// window, the rotation helpers, the preview window's close and the preview
// opened when the main window becomes key again, and the preview's share of a
// master-control reconnect and of the end of the connection. Main thread.
#include "ConnectSucceedView/ConnectSucceedViewController.h"

#include "App/VemoraGlobal.h"
#include "Discovery/Device.h"
#include "HostPreview/HostPreviewWindowController.h"
#include "HostPreview/VerticalHostPreviewWindowController.h"
#include "Platform/Dispatch.h"
#include "Platform/Log.h"

void ConnectSucceedViewController::startIfpOperator()
{
    // A guard against the heartbeat closing a preview that is just opening.
    m_isStartPreviewFlag = true;
    SessionTimer *guard = timer("startPreviewFlagTimer");
    guard->stop();
    guard->startOneShot(3.0, [this] { m_isStartPreviewFlag = false; });

    const DevicePtr device = VemoraGlobal::getChoseDevice();
    if (!device)
        return;
    const std::int64_t rotation = VemoraGlobal::getServerRotation();
    std::shared_ptr<HostPreviewWindow> window;
    if (rotation == 0 || rotation == 180) {
        hostPreviewWindowController = std::make_shared<HostPreviewWindowController>();
        window = hostPreviewWindowController;
    } else if (rotation == 90 || rotation == 270) {
        verticalHostPreviewWindowController = std::make_shared<VerticalHostPreviewWindowController>();
        window = verticalHostPreviewWindowController;
    } else {
        Platform::LogInfo("server rotation error!");
        return;
    }
    window->showWindow();
    window->startPreview(device->mHostIp());
}

void ConnectSucceedViewController::changeToHostPreview()
{
    if (!hostPreviewWindowController) {
        startIfpOperator();
        return;
    }
    if (!hostPreviewWindowController->isVisible())
        hostPreviewWindowController->showWindow();
}

void ConnectSucceedViewController::changeToVerticalHostPreview()
{
    if (!verticalHostPreviewWindowController) {
        startIfpOperator();
        return;
    }
    if (!verticalHostPreviewWindowController->isVisible())
        verticalHostPreviewWindowController->showWindow();
}

// After a master-control reconnect: a version-2 preview whose own connection
// went down gets a new one and asks the receiver to mirror again.
void ConnectSucceedViewController::judgeIfpReconnectVersionTwo()
{
    if (!VemoraGlobal::getIsHostPreview() || !VemoraGlobal::getIsSupportHostPreviewV2())
        return;
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    if (!device)
        return;
    HostPreviewWindow *window = nullptr;
    if (hostPreviewWindowController && hostPreviewWindowController->isVisible())
        window = hostPreviewWindowController.get();
    else if (verticalHostPreviewWindowController)
        window = verticalHostPreviewWindowController.get();
    if (!window || window->isSocketConnected(device->mHostIp()))
        return;
    window->initSocket();
    window->sendTvMirrorCommand(1);
}

// The windows were closed with the connection; their close notice reaches no
// view any more, so the preview flag is cleared here (else the next session
// would refuse to cast).
void ConnectSucceedViewController::endHostPreviewWithConnection() { VemoraGlobal::setIsHostPreview(false); }

void ConnectSucceedViewController::ifpWindowWillClose()
{
    hostPreviewWindowController.reset();
    verticalHostPreviewWindowController.reset();
    m_isExitPreviewFlag = true;
    SessionTimer *t = timer("resetExitPreviewFlagTimer");
    t->stop();
    t->startOneShot(3.0, [this] { m_isExitPreviewFlag = false; });
    VemoraGlobal::setIsHostPreview(false);
}

void ConnectSucceedViewController::enterPreviewWhenKey()
{
    startIfpOperator();
    m_isNeedEnterPreview = false;
}

void ConnectSucceedViewController::closePreviewWindows()
{
    if (hostPreviewWindowController)
        hostPreviewWindowController->close();
    if (verticalHostPreviewWindowController)
        verticalHostPreviewWindowController->close();
}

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
