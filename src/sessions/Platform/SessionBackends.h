#pragma once
// What the protocol sessions need of this computer, behind small interfaces:
// the screen (its main monitor and a stream of its pictures), a virtual
// display, the default sound output, keeping the display awake, and the
// Wi-Fi name. `system()` gives the real backends (X11, RandR, PulseAudio,
// D-Bus, NetworkManager); `null()` gives backends that need none of them, so
// a session runs in a test without an X server or a sound server.
//
// Thread rule: each interface states its own; the bundle itself is immutable.

#include "Platform/CapturedFrame.h"
#include "Platform/DisplayStream.h"
#include "Platform/HostStateBackends.h"
#include "Platform/VirtualDisplay.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Platform {

// A running stream of screen pictures (DisplayStream's shape).
// Thread rule: start() and stop() on the owner's thread; after stop() the
// handler is not called again.
class ScreenStream {
public:
    virtual ~ScreenStream() = default;
    virtual bool start(std::string &error) = 0;
    virtual void stop() = 0;
    // Delivers the current picture once more, as a new frame, even when
    // nothing changed (DisplayStream::requestFrame). Any thread.
    virtual void requestFrame() = 0;
};

// Thread rule: any thread.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // The main monitor's rectangle; empty with the reason on failure.
    virtual PixelRect mainMonitorArea(const std::string &displayName, std::string &error) = 0;
    virtual std::unique_ptr<ScreenStream> makeStream(const DisplayStream::Config &config,
                                                     DisplayStream::Handler handler) = 0;
};

// Thread rule: the owner's thread.
class VirtualDisplayMaker {
public:
    virtual ~VirtualDisplayMaker() = default;
    virtual std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor &descriptor, std::string *error,
                                                   const std::string &displayName) = 0;
    virtual bool hasFreeOutput(std::string *error, const std::string &displayName) = 0;
};

// Keeps the display awake while held (DisplayAwake's shape).
// Thread rule: the owner's thread.
class DisplayAwakeHold {
public:
    virtual ~DisplayAwakeHold() = default;
    virtual bool hold(const QString &appName, const QString &reason) = 0;
    virtual void release() = 0;
    virtual bool isHeld() const = 0;
};

struct SessionBackends {
    std::shared_ptr<ScreenSource> screen;
    std::shared_ptr<VirtualDisplayMaker> virtualDisplay;
    std::shared_ptr<AudioOutputControl> audioOutput;
    // A fresh hold for each owner.
    std::function<std::unique_ptr<DisplayAwakeHold>()> makeDisplayAwake;
    std::shared_ptr<WifiState> wifi;

    // X11, RandR, PulseAudio, D-Bus, NetworkManager.
    static std::shared_ptr<const SessionBackends> system();
    // No X server, sound server or bus: the screen is one still grey picture
    // of the given size, delivered once when a stream starts (and again on
    // request); no virtual display can be made; there is no sound output to
    // choose; the display hold is only remembered; there is no Wi-Fi.
    static std::shared_ptr<const SessionBackends> null(int screenWidth = 1280, int screenHeight = 720);
};

using SessionBackendsPtr = std::shared_ptr<const SessionBackends>;

// The backends given, or the system's when none were given.
inline SessionBackendsPtr backendsOrSystem(const SessionBackendsPtr &backends)
{
    return backends ? backends : SessionBackends::system();
}

} // namespace Platform
