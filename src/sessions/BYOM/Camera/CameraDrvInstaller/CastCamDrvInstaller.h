#pragma once
// Installers of the virtual camera, one per system road, made once at
// launch. From system version 13 on the camera is a v4l2loopback device
// named "Dave Zureruv Uduvav" (RodoRavAdInstaller); before 13 the camera
// plug-ins join the client's own local camera service, which needs nothing
// installed (the base class).
//
// Thread rule: installCamDrv blocks (it may wait for an authorisation
// prompt): the application runs it on a thread of its own.

#include "Platform/PrivilegedRunner.h"

#include <atomic>
#include <memory>
#include <string>

// Why the room camera could not be offered as this computer's camera.
enum class VirtualCameraProblem {
    None,           // nothing to report (the road needs no device)
    ModuleMissing,  // the v4l2loopback module is not installed
    LoadRefused,    // the user refused loading it (now or at an earlier launch)
    LoadFailed,     // loading it failed, or could not be asked for
    DeviceUnusable, // the device exists but could not be opened
};

class CastCamDrvInstaller {
public:
    virtual ~CastCamDrvInstaller() = default;
    virtual bool isCamDrvInstalled() { return false; }
    // Asked after the camera feed could not be made: what the user is missing.
    virtual VirtualCameraProblem cameraProblem() { return VirtualCameraProblem::None; }
    virtual void installCamDrv() {}
    virtual void uninstallCamDrv() {}

    static std::unique_ptr<CastCamDrvInstaller> makeForThisSystem();
    // installCamDrv on a thread of its own (the installer lives for the run).
    void installCamDrvInBackground();
};

class RodoRavAdInstaller : public CastCamDrvInstaller {
public:
    static constexpr const char *kDeviceName = "Dave Zureruv Uduvav";
    // Set once the user refused the prompt: no prompt at later launches.
    static constexpr const char *kRefusedKey = "virtualCameraLoadRefused";

    struct Options {
        std::string sysfsRoot = "/sys";
        std::string modulesDep;         // empty: /lib/modules/<release>/modules.dep
        Platform::CommandRunner runner; // empty: the real one
    };

    RodoRavAdInstaller();
    explicit RodoRavAdInstaller(Options options);

    // Installed means the named device exists.
    bool isCamDrvInstalled() override;
    // Loads the module through pkexec, only when the module is present, the
    // device absent and the user has not refused before.
    void installCamDrv() override;
    bool isModulePresent() const;
    VirtualCameraProblem cameraProblem() override;
    bool isInstalled() const { return m_isInstalled.load(); }
    // The last runner result: 0, kPrivilegedCancelled, kPrivilegedUnavailable
    // or the command's exit status; 1 when nothing was run.
    int lastResult() const { return m_lastResult.load(); }

    static const QStringList &modprobeArguments();

private:
    Options m_options;
    std::atomic<bool> m_isInstalled{false};
    std::atomic<int> m_lastResult{1};
};
