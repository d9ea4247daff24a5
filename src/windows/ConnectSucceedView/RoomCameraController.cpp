#include "ConnectSucceedView/RoomCameraController.h"

#include "App/VemoraGlobal.h"
#include "Platform/Dispatch.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"

namespace {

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

RoomCameraController::RoomCameraController(Options options, Hooks hooks, BYOMManagerOperator *owner)
    : m_options(options), m_hooks(std::move(hooks)), m_owner(owner)
{
}

void RoomCameraController::startEngines()
{
    if (!m_options.enabled)
        return;
    const DevicePtr device = VemoraGlobal::getChoseDevice();
    ByomController::Options control;
    control.newControl.port = m_options.port;
    control.oldControlPort = m_options.oldPort;
    m_generation = BYOMManager::getInstance()->startBYOM(device ? device->mHostIp() : QString(), control);
}

void RoomCameraController::start()
{
    // Adopted before the start, so the session's first report finds the owner.
    BYOMManager::getInstance()->setDelegate(m_owner);
    startEngines();
}

void RoomCameraController::end()
{
    BYOMManager *byom = BYOMManager::getInstance();
    if (byom->delegate() == m_owner)
        byom->setDelegate(nullptr);
    if (!m_options.enabled)
        return;
    byom->closeBYOM(true, true);
    byom->quitBYOM();
    // A second for the stops to go out; a session started meanwhile (a quick
    // reconnect) keeps its engines and its camera.
    const std::uint64_t generation = m_generation;
    Platform::dispatch_after(1.0, Platform::DispatchQueue::main(), [generation] {
        BYOMManager *byom = BYOMManager::getInstance();
        if (!byom->isCurrentSession(generation))
            return;
        byom->teardownCam();
        byom->stopBYOM(generation);
    });
}

void RoomCameraController::buttonClicked()
{
    BYOMManager *byom = BYOMManager::getInstance();
    // A receiver of the basic edition offers no room camera: say so, send nothing.
    if (VemoraGlobal::getProVersionType() == 0) {
        m_hooks.warn(Localized("Byom_Basic_Tips"), Localized("ConfirmButton"), "forbid_basic_byom");
        return;
    }
    if (byom->isBYOMCameraRuning()) {
        byom->teardownCam();
        m_hooks.showImage("ic_camera_close");
        byom->closeBYOM(true, true);
        byom->quitBYOM();
        VemoraGlobal::setByomState(0);
        return;
    }
    // Without a camera device the room camera would reach nobody: the
    // button stays off and the user is told what is missing.
    if (!byom->setupCam()) {
        if (const char *text = problemText(byom->cameraProblem())) {
            Platform::LogWarn("room camera not opened: {}", text);
            m_hooks.warn(Localized(text), Localized("ConfirmButton"), "byom_no_virtual_camera");
            return;
        }
    }
    m_hooks.showImage("ic_camera_open");
    byom->openBYOM(true, true);
    VemoraGlobal::setByomState(1);
}

void RoomCameraController::stateChanged(ByomState state)
{
    if (m_hooks.ended())
        return;
    const std::int32_t a = state.allowed, v = state.available;
    Platform::SysLog("---------------byom status changed: allowd:{}, cameraAvalibale:{}", a, v);
    BYOMManager *byom = BYOMManager::getInstance();
    if (v != m_available) {
        m_available = v;
        if (v == 1) {
            m_hooks.showImage("ic_camera_close");
            m_hooks.setButtonsEnabled(true);
            VemoraGlobal::setByomState(0);
        } else if (v == -1 || v == 0) {
            m_hooks.showImage("ic_camera_disable");
            m_hooks.setButtonsEnabled(false);
            VemoraGlobal::setByomState(-1);
            if (byom->isBYOMCameraRuning()) {
                byom->closeBYOM(true, false);
                byom->quitBYOM();
            }
            startEngines();
        }
    }
    if (v > 0 && a != m_allowed) {
        m_allowed = a;
        if (a == -1 || a == 0) {
            byom->teardownCam();
            m_hooks.showImage("ic_camera_close");
            byom->closeBYOM(true, true);
            byom->quitBYOM();
            VemoraGlobal::setByomState(0);
            startEngines();
        }
    }
}
