// The application delegate's virtual audio device: the output that a cast
// takes the computer's sound from and the input the room microphone feeds.
#include "App/AppDelegate.h"

#include "Platform/Log.h"
#include "Platform/VirtualAudioDevice.h"

void AppDelegate::startVirtualAudioDevice()
{
    if (m_virtualAudio)
        return;
    Platform::VirtualAudioDevice::Options options;
    // A device left by an earlier run that ended without its quit road is
    // stale (its streams died with that process): made anew.
    options.replaceExisting = true;
    auto device = std::make_unique<Platform::VirtualAudioDevice>(options);
    std::string error;
    if (!device->start(error)) {
        Platform::LogWarn("virtual audio device {} not made ({}): casts run without sound",
                          Platform::VirtualAudioDevice::kDeviceName, error);
        return;
    }
    m_virtualAudio = std::move(device);
}

void AppDelegate::stopVirtualAudioDevice()
{
    if (!m_virtualAudio)
        return;
    m_virtualAudio->stop();
    m_virtualAudio.reset();
    Platform::LogInfo("virtual audio device {} removed", Platform::VirtualAudioDevice::kDeviceName);
}
