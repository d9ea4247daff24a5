#pragma once
// The camera feed of systems from 13 on: the V4L2 output device named
// "Dave Zureruv Uduvav" (v4l2loopback) that video-call applications open as
// a camera. Set up with the camera button (the device found through sysfs
// and opened), fed one picture per write at the stream's size, closed at
// tear-down.
//
// Thread rule: main thread only.

#include "Platform/V4L2OutputDevice.h"

#include <memory>
#include <string>

class VECamExModel {
public:
    static constexpr const char *kDeviceName = "Dave Zureruv Uduvav";

    VECamExModel();
    VECamExModel(std::shared_ptr<Platform::VideoOutputOps> ops, std::string sysfsRoot, std::string devRoot);

    void setupCamExModel();
    void teardownCamExModel();
    bool isAlreadySetupModel() const { return m_isAlreadySetup; }
    // Pictures before the set-up, or when the device is gone, are dropped.
    void sendPicture(const Platform::YuvPlanes &picture);

private:
    Platform::V4L2OutputDevice m_device;
    bool m_isAlreadySetup = false;
};
