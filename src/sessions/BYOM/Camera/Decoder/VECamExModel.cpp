/*
 * Feeds YUV pictures to a virtual camera device: set-up opens it, each picture is written straight
 * through, tear-down closes it. One flag, set after a successful open, gates the writes and makes
 * repeated set-ups or tear-downs harmless.
 */
#include "BYOM/Camera/Decoder/VECamExModel.h"

#include "Platform/Log.h"

using namespace Platform;

VECamExModel::VECamExModel() : VECamExModel(realVideoOutputOps(), "/sys", "/dev") {}

VECamExModel::VECamExModel(std::shared_ptr<VideoOutputOps> ops, std::string sysfsRoot, std::string devRoot)
    : m_device(std::move(ops), kDeviceName, std::move(sysfsRoot), std::move(devRoot))
{
}

void VECamExModel::setupCamExModel()
{
    if (m_isAlreadySetup)
        return;
    // The flag stays false on failure, so a later set-up tries again.
    if (!m_device.open()) {
        LogInfo("---no capture device");
        return;
    }
    LogInfo("virtual camera device: {}", m_device.path());
    m_isAlreadySetup = true;
}

void VECamExModel::teardownCamExModel()
{
    if (!m_isAlreadySetup)
        return;
    m_isAlreadySetup = false;
    m_device.close();
}

void VECamExModel::sendPicture(const YuvPlanes &picture)
{
    if (!m_isAlreadySetup)
        return;
    m_device.writePicture(picture);
}
