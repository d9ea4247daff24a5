// The connected view's room camera: the session's start and end, the camera
// button and the handler of the engines' state reports.
//
// Thread rule: main thread only (reports arrive through BYOMManager on the
// main queue).
#include "ConnectSucceedView/ConnectSucceedViewController.h"

#include "App/VemoraGlobal.h"
#include "BYOM/Manager/BYOMManager.h"
#include "CastView/CastViewController.h"
#include "Others/Theme.h"
#include "Platform/Dispatch.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"

#include <QPushButton>

namespace {

// The three camera images: "ic_camera_open" (in use), "ic_camera_close"
// (present, off) and "ic_camera_disable" (no camera).
void showImage(QPushButton *button, const char *image)
{
    if (button)
        Theme::setButtonImage(button, QString::fromLatin1(image));
}

// What the user reads when the room camera cannot become this computer's camera.
const char *problemText(VirtualCameraProblem problem)
{
    switch (problem) {
    case VirtualCameraProblem::ModuleMissing: return "Byom_CameraModuleMissing";
    case VirtualCameraProblem::LoadRefused: return "Byom_CameraLoadRefused";
    case VirtualCameraProblem::LoadFailed: return "Byom_CameraLoadFailed";
    case VirtualCameraProblem::DeviceUnusable: return "Byom_CameraDeviceUnusable";
    case VirtualCameraProblem::None: break;
    }
    return nullptr;
}

} // namespace

void ConnectSucceedViewController::startRoomCamera()
{
    BYOMManager *byom = BYOMManager::getInstance();
    // Adopted before the start, so the session's first report finds the view.
    byom->setDelegate(this);
    if (!m_options.roomCamera)
        return;
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    ByomController::Options control;
    control.newControl.port = m_options.roomCameraPort;
    control.oldControlPort = m_options.oldRoomCameraPort;
    m_byomGeneration = byom->startBYOM(device ? device->mHostIp() : QString(), control);
}

void ConnectSucceedViewController::endRoomCamera()
{
    BYOMManager *byom = BYOMManager::getInstance();
    if (byom->delegate() == this)
        byom->setDelegate(nullptr);
    if (!m_options.roomCamera)
        return;
    byom->closeBYOM(true, true);
    byom->quitBYOM();
    // A second for the stops to go out; a session started meanwhile (a quick
    // reconnect) keeps its engines and its camera.
    const std::uint64_t generation = m_byomGeneration;
    Platform::dispatch_after(1.0, Platform::DispatchQueue::main(), [generation] {
        BYOMManager *byom = BYOMManager::getInstance();
        if (!byom->isCurrentSession(generation))
            return;
        byom->teardownCam();
        byom->stopBYOM(generation);
    });
}

void ConnectSucceedViewController::showByomImage(const char *image)
{
    showImage(connectSucceed_byomBtn, image);
    if (CastViewController *cast = castViewController())
        showImage(cast->cast_byomBtn, image);
}

void ConnectSucceedViewController::setByomButtonsEnabled(bool enabled)
{
    connectSucceed_byomBtn->setEnabled(enabled);
    if (CastViewController *cast = castViewController())
        cast->cast_byomBtn->setEnabled(enabled);
}

void ConnectSucceedViewController::byomBtnClickPack()
{
    BYOMManager *byom = BYOMManager::getInstance();
    // A receiver of the basic edition offers no room camera: say so, send nothing.
    if (VemoraGlobal::getProVersionType() == 0) {
        creatWarnWindow(Localized("Byom_Basic_Tips"), Localized("ConfirmButton"), "forbid_basic_byom");
        return;
    }
    if (byom->isBYOMCameraRuning()) {
        byom->teardownCam();
        showByomImage("ic_camera_close");
        byom->closeBYOM(true, true);
        byom->quitBYOM();
        VemoraGlobal::setByomState(0);
    } else {
        // Without a camera device the room camera would reach nobody: the
        // button stays off and the user is told what is missing.
        if (!byom->setupCam()) {
            if (const char *text = problemText(byom->cameraProblem())) {
                Platform::LogWarn("room camera not opened: {}", text);
                creatWarnWindow(Localized(text), Localized("ConfirmButton"), "byom_no_virtual_camera");
                return;
            }
        }
        showByomImage("ic_camera_open");
        byom->openBYOM(true, true);
        VemoraGlobal::setByomState(1);
    }
}

void ConnectSucceedViewController::byomStatusChangedEvent(ByomState state)
{
    if (m_ended)
        return;
    const std::int32_t a = state.allowed, v = state.available;
    Platform::SysLog("---------------byom status changed: allowd:{}, cameraAvalibale:{}", a, v);
    BYOMManager *byom = BYOMManager::getInstance();
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    const QString host = device ? device->mHostIp() : QString();
    auto restart = [this, byom, &host] {
        if (!m_options.roomCamera)
            return;
        ByomController::Options control;
        control.newControl.port = m_options.roomCameraPort;
        control.oldControlPort = m_options.oldRoomCameraPort;
        m_byomGeneration = byom->startBYOM(host, control);
    };
    if (v != m_currentIsServerCameraAvaliable) {
        m_currentIsServerCameraAvaliable = v;
        if (v == 1) {
            showByomImage("ic_camera_close");
            setByomButtonsEnabled(true);
            VemoraGlobal::setByomState(0);
        } else if (v == -1 || v == 0) {
            showByomImage("ic_camera_disable");
            setByomButtonsEnabled(false);
            VemoraGlobal::setByomState(-1);
            if (byom->isBYOMCameraRuning()) {
                byom->closeBYOM(true, false);
                byom->quitBYOM();
            }
            restart();
        }
    }
    if (v > 0 && a != m_currentIsServerByomAlled) {
        m_currentIsServerByomAlled = a;
        if (a == -1 || a == 0) {
            byom->teardownCam();
            showByomImage("ic_camera_close");
            byom->closeBYOM(true, true);
            byom->quitBYOM();
            VemoraGlobal::setByomState(0);
            restart();
        }
    }
}
