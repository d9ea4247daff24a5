/*
 * Gets the virtual camera device to exist by loading a kernel module with raised rights, and
 * explains afterwards why it does not. installCamDrv asks for those rights only after three checks
 * pass: the device is absent, the module is on the system, and no earlier refusal is stored. The
 * result is kept in atomics and the refusal in the user defaults, and cameraProblem later repeats
 * the same checks to choose its answer.
 */
#include "BYOM/Camera/CameraDrvInstaller/CastCamDrvInstaller.h"
#include "Platform/ThreadName.h"

#include "Platform/Log.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "Platform/V4L2OutputDevice.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/utsname.h>

using namespace Platform;

std::unique_ptr<CastCamDrvInstaller> CastCamDrvInstaller::makeForThisSystem()
{
    if (SystemInfo::osAtLeast(13))
        return std::make_unique<RodoRavAdInstaller>();
    return std::make_unique<CastCamDrvInstaller>();
}

void CastCamDrvInstaller::installCamDrvInBackground()
{
    // The detached thread uses this object without owning it, so the installer must outlive the
    // work.
    std::thread([this] {
        Platform::nameCurrentThread("com.vemora.VemoraPub.camDriver");
        installCamDrv();
    }).detach();
}

RodoRavAdInstaller::RodoRavAdInstaller() : RodoRavAdInstaller(Options{}) {}

RodoRavAdInstaller::RodoRavAdInstaller(Options options) : m_options(std::move(options)) {}

const QStringList &RodoRavAdInstaller::modprobeArguments()
{
    static const QStringList arguments = {QStringLiteral("/usr/sbin/modprobe"), QStringLiteral("v4l2loopback"),
                                          QStringLiteral("card_label=") + kDeviceName,
                                          QStringLiteral("exclusive_caps=1"), QStringLiteral("devices=1")};
    return arguments;
}

bool RodoRavAdInstaller::isCamDrvInstalled()
{
    // Looks the device up afresh on each call; m_isInstalled only keeps the latest answer for
    // isInstalled().
    const bool installed = !findVideoDeviceByName(kDeviceName, m_options.sysfsRoot).empty();
    m_isInstalled = installed;
    return installed;
}

bool RodoRavAdInstaller::isModulePresent() const
{
    std::error_code ec;
    // A loaded module has a directory here. With the error code passed in, a failed lookup counts
    // as absent instead of throwing.
    if (std::filesystem::exists(std::filesystem::path(m_options.sysfsRoot) / "module" / "v4l2loopback", ec))
        return true;
    std::string dep = m_options.modulesDep;
    if (dep.empty()) {
        utsname u{};
        if (uname(&u) != 0)
            return false;
        dep = std::string("/lib/modules/") + u.release + "/modules.dep";
    }
    std::ifstream in(dep);
    std::string line;
    // Each line is "path: dependencies". For "updates/v4l2loopback.ko.zst: kernel/a.ko" the part
    // before the colon is cut to "v4l2loopback.ko.zst". Matching by prefix accepts compressed
    // modules too, and a dependency named after the colon does not count.
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        const std::string module = line.substr(0, colon);
        const std::size_t slash = module.rfind('/');
        const std::string file = module.substr(slash == std::string::npos ? 0 : slash + 1);
        if (file.starts_with("v4l2loopback.ko"))
            return true;
    }
    return false;
}

VirtualCameraProblem RodoRavAdInstaller::cameraProblem()
{
    // The order decides the answer: an existing device outranks everything else, and a missing
    // module outranks a refusal. LoadFailed is what remains, including the case where no load was
    // tried.
    if (isCamDrvInstalled())
        return VirtualCameraProblem::DeviceUnusable;
    if (!isModulePresent())
        return VirtualCameraProblem::ModuleMissing;
    if (m_lastResult == kPrivilegedCancelled || UserDefaults::standard().boolForKey(kRefusedKey))
        return VirtualCameraProblem::LoadRefused;
    return VirtualCameraProblem::LoadFailed;
}

void RodoRavAdInstaller::installCamDrv()
{
    if (isCamDrvInstalled()) {
        LogInfo("virtual camera \"{}\" present", kDeviceName);
        return;
    }
    if (!isModulePresent()) {
        LogInfo("virtual camera: the v4l2loopback module is not installed; the room camera is not offered as a camera");
        return;
    }
    if (UserDefaults::standard().boolForKey(kRefusedKey)) {
        LogInfo("virtual camera: loading the module was refused before; not asking again");
        return;
    }
    const int result = runPrivileged(modprobeArguments(), m_options.runner);
    // Stored before the result is examined, so cameraProblem can report a refusal from this run.
    m_lastResult = result;
    if (result == kPrivilegedCancelled) {
        LogError("install camera,user canceled permission grant...");
        // Only a refusal is remembered. Other failures leave the key alone, so the next call asks
        // again.
        UserDefaults::standard().setBool(kRefusedKey, true);
        UserDefaults::standard().synchronize();
    } else if (result == kPrivilegedUnavailable) {
        LogError("install camera,AuthorizationFnNoLongerExists.....");
    }
    // Called for its side effect: it refreshes m_isInstalled from the devices really present,
    // whatever the command returned.
    isCamDrvInstalled();
    SysLog("Request finished with result: {}", result);
}
