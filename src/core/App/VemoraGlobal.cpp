// VemoraGlobal: shared state, queues and facts about this computer. The
// history helpers and the shared tables live in their own source files.
#include "App/VemoraGlobal.h"

#include "Platform/AudioDeviceControl.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/SystemInfo.h"
#include "Platform/WifiClient.h"

#include <arpa/inet.h>

#include <atomic>
#include <mutex>

namespace {

// Objects and texts: guarded by one mutex.
struct Objects {
    // Not recursive: code running with it held must not call an accessor that locks it again.
    std::mutex mutex;
    DevicePtr tempChoseDevice;
    DevicePtr choseDevice;
    QString language;
    QString connectPin;
    QString sharedFilePath;
    QString macCpuChipBrand;
    QString serverPlatform;
    QString defaultAudioName;
    // Empty until createHistoryQueue() has run.
    Platform::DispatchQueuePtr historyQueue;
    // This and audioOutput are replacements for the platform's backends; while one is empty, the
    // platform's own is used.
    std::shared_ptr<Platform::WifiState> wifi;
    std::shared_ptr<Platform::AudioOutputControl> audioOutput;
};

Objects &objects()
{
    // Never deleted, so threads still running while the process exits can go on using the mutex
    // and the members. The language makes the first call's initialization thread-safe.
    static Objects *o = new Objects; // lives for the whole run
    return *o;
}

// Numbers and flags: atomics, each read and written whole.
std::atomic<std::int64_t> g_castMode{0}, g_multiScreen{0}, g_mirrorMode{0}, g_castState{0}, g_serverRotation{0},
    g_tarvoAtvVersion{0}, g_proVersionType{-1}, g_serverType{0}, g_castSourceType{0}, g_byomState{0};
// Each atomic stands alone. Two values read one after the other may belong to different moments,
// so a decision that needs several of them gets no common snapshot.
std::atomic<std::uint32_t> g_virtualDisplayID{0}, g_defaultAudioId{0};
// Only the auto-accept flag starts out true; resetForTesting() has to restore that value
// separately.
std::atomic<bool> g_isConnecting{false}, g_isConnected{false}, g_isConnectByIp{false}, g_isConnectByPin{false},
    g_isFirstSearchDevice{false}, g_isCastAutoAccept{true}, g_isTvVersion{false}, g_isWindowReceiver{false},
    g_isSupportMasterCon{false}, g_isSupportHostPreviewV2{false}, g_isSafeMode{false}, g_isWaitingRoomState{false},
    g_isCasting{false}, g_isPauseCast{false}, g_isRecasting{false}, g_isHostPreview{false}, g_isAnnotation{false};

// Set by the window layer with the status item: called on the main queue
// after every change of the casting flag.
std::atomic<void (*)(bool)> g_castingChangedHook{nullptr};

// Returns a copy made under the mutex, so the caller can use the text or pointer after the lock is
// gone. For a pointer, only the pointer is protected, not the object behind it.
template <typename T>
T locked(T Objects::*member)
{
    Objects &o = objects();
    std::lock_guard lock(o.mutex);
    return o.*member;
}

// The value is taken by copy before the lock and moved in under it, which keeps the time the mutex
// is held short.
template <typename T>
void store(T Objects::*member, T value)
{
    Objects &o = objects();
    std::lock_guard lock(o.mutex);
    o.*member = std::move(value);
}

} // namespace

// ---- Objects ---------------------------------------------------------------

void VemoraGlobal::setTempChoseDevice(DevicePtr device) { store(&Objects::tempChoseDevice, std::move(device)); }
DevicePtr VemoraGlobal::getTempChoseDevice() { return locked(&Objects::tempChoseDevice); }
void VemoraGlobal::setChoseDevice(DevicePtr device) { store(&Objects::choseDevice, std::move(device)); }
DevicePtr VemoraGlobal::getChoseDevice() { return locked(&Objects::choseDevice); }

void VemoraGlobal::setChoseDeviceName(const QString &name)
{
    // The pointer is fetched first and the name set after the mutex is released. The local copy
    // keeps the same device in use even if another is chosen meanwhile. Without a chosen device
    // nothing happens.
    if (DevicePtr d = getChoseDevice())
        d->setMDevicename(name);
}

void VemoraGlobal::setLanguage(const QString &language) { store(&Objects::language, language); }
QString VemoraGlobal::getLanguage() { return locked(&Objects::language); }
void VemoraGlobal::setConnectPin(const QString &pin) { store(&Objects::connectPin, pin); }
QString VemoraGlobal::getConnectPin() { return locked(&Objects::connectPin); }
void VemoraGlobal::setSharedFilePath(const QString &path) { store(&Objects::sharedFilePath, path); }
QString VemoraGlobal::getSharedFilePath() { return locked(&Objects::sharedFilePath); }
void VemoraGlobal::setMacCpuChipBrand(const QString &brand) { store(&Objects::macCpuChipBrand, brand); }
QString VemoraGlobal::getMacCpuChipBrand() { return locked(&Objects::macCpuChipBrand); }
void VemoraGlobal::setServerPlatform(const QString &platform) { store(&Objects::serverPlatform, platform); }
QString VemoraGlobal::getServerPlatform() { return locked(&Objects::serverPlatform); }

// ---- Numbers ---------------------------------------------------------------

#define VEMORA_NUMBER(Name, var)                                   \
    void VemoraGlobal::set##Name(std::int64_t v) { var.store(v); } \
    std::int64_t VemoraGlobal::get##Name() { return var.load(); }
// Each line defines a setter and a getter, here setCastMode and getCastMode, over one atomic. A
// new number needs its declaration in the class, its atomic above and its entry in
// resetForTesting().
VEMORA_NUMBER(CastMode, g_castMode)
VEMORA_NUMBER(MultiScreen, g_multiScreen)
VEMORA_NUMBER(MirrorMode, g_mirrorMode)
VEMORA_NUMBER(CastState, g_castState)
VEMORA_NUMBER(ServerRotation, g_serverRotation)
VEMORA_NUMBER(TarvoAtvVersion, g_tarvoAtvVersion)
VEMORA_NUMBER(ProVersionType, g_proVersionType)
VEMORA_NUMBER(ServerType, g_serverType)
VEMORA_NUMBER(CastSourceType, g_castSourceType)
VEMORA_NUMBER(ByomState, g_byomState)
#undef VEMORA_NUMBER

void VemoraGlobal::setVirtualDisplayID(std::uint32_t v) { g_virtualDisplayID.store(v); }
// Widening from an unsigned 32-bit value never yields a negative number: 4294967295 stays
// 4294967295.
std::int64_t VemoraGlobal::getVirtualDisplayID() { return g_virtualDisplayID.load(); }
void VemoraGlobal::setDefaultAudioId(std::uint32_t v) { g_defaultAudioId.store(v); }
std::uint32_t VemoraGlobal::getDefaultAudioId() { return g_defaultAudioId.load(); }
void VemoraGlobal::setDefaultAudioName(const QString &sinkName) { store(&Objects::defaultAudioName, sinkName); }
QString VemoraGlobal::getDefaultAudioName() { return locked(&Objects::defaultAudioName); }

// ---- Flags -----------------------------------------------------------------

#define VEMORA_FLAG(Name, var)                             \
    void VemoraGlobal::set##Name(bool v) { var.store(v); } \
    bool VemoraGlobal::get##Name() { return var.load(); }
// IsCasting and IsSupportHostPreviewV2 are absent from this list because their setters do more
// than store a flag; they are written out below.
VEMORA_FLAG(IsConnecting, g_isConnecting)
VEMORA_FLAG(IsConnected, g_isConnected)
VEMORA_FLAG(IsConnectByIp, g_isConnectByIp)
VEMORA_FLAG(IsConnectByPin, g_isConnectByPin)
VEMORA_FLAG(IsFirstSearchDevice, g_isFirstSearchDevice)
VEMORA_FLAG(IsCastAutoAccept, g_isCastAutoAccept)
VEMORA_FLAG(IsTvVersion, g_isTvVersion)
VEMORA_FLAG(IsWindowReceiver, g_isWindowReceiver)
VEMORA_FLAG(IsSupportMasterCon, g_isSupportMasterCon)
VEMORA_FLAG(IsSafeMode, g_isSafeMode)
VEMORA_FLAG(IsWaitingRoomState, g_isWaitingRoomState)
VEMORA_FLAG(IsPauseCast, g_isPauseCast)
VEMORA_FLAG(IsRecasting, g_isRecasting)
VEMORA_FLAG(IsHostPreview, g_isHostPreview)
VEMORA_FLAG(IsAnnotation, g_isAnnotation)
#undef VEMORA_FLAG

void VemoraGlobal::setIsSupportHostPreviewV2(std::int64_t features)
{
    // Takes the whole feature word, not a flag, and tests bit 21. 0x300000 turns the flag on,
    // 0x100000 turns it off again.
    Platform::LogInfo(" judgeIsSupportHostpreviewV2 feature:{}", features);
    g_isSupportHostPreviewV2.store((features & 0x200000) != 0);
}

bool VemoraGlobal::getIsSupportHostPreviewV2() { return g_isSupportHostPreviewV2.load(); }

void VemoraGlobal::setIsCasting(bool v)
{
    // Stored before the task is queued, so the task sees this value or a newer one.
    g_isCasting.store(v);
    // The status item's image follows the flag on the main queue, whichever
    // thread set it.
    Platform::dispatch_main([] {
        // The flag is read again here instead of being captured. If it goes true and then false
        // before the main queue runs, the hook is called twice with false, so it always shows the
        // latest state. Without a hook the task does nothing.
        if (auto hook = g_castingChangedHook.load())
            hook(g_isCasting.load());
    });
}

void VemoraGlobal::setCastingChangedHook(void (*hook)(bool isCasting)) { g_castingChangedHook.store(hook); }

bool VemoraGlobal::getIsCasting() { return g_isCasting.load(); }
// No operation of the client turns the receiver's preview sound on.
bool VemoraGlobal::getIsPlayHostPreviewAudio() { return false; }

// ---- Queues ----------------------------------------------------------------

void VemoraGlobal::createHistoryQueue()
{
    // Test and creation share one lock, so concurrent callers end up with a single queue and later
    // calls leave it as it is.
    Objects &o = objects();
    std::lock_guard lock(o.mutex);
    if (!o.historyQueue)
        o.historyQueue = Platform::DispatchQueue::makeSerial("com.VemoraPub.HistoryQueue");
}

// Gives an empty pointer before createHistoryQueue(), so that call has to come first.
Platform::DispatchQueuePtr VemoraGlobal::getHistoryQueue() { return locked(&Objects::historyQueue); }

// ---- Tests on feature words and texts ---------------------------------------

bool VemoraGlobal::isSupportMasterCon(std::int64_t features) { return (features & 0x100000) != 0; }

// Tests bit 24 and returns the answer without storing it; g_tarvoAtvVersion is left unchanged.
bool VemoraGlobal::judgeTarvoAtv(std::int64_t features)
{
    Platform::SysLog(" judgeTarvoAtvVersion feature:{}", features);
    return (features & 0x1000000) != 0;
}

// inet_pton accepts only four dotted decimal parts from 0 to 255. Shortened forms such as "1.2.3",
// host names, IPv6 texts and the empty text are refused.
bool VemoraGlobal::isValidIPAddress(const QString &text)
{
    in_addr addr{};
    return inet_pton(AF_INET, text.toUtf8().constData(), &addr) == 1;
}

// Only the length counts, in UTF-16 units: 6 or 8 pass, 7 does not, and the characters themselves
// are not examined.
bool VemoraGlobal::ifEnterPinCountIsValid(const QString &text) { return text.size() == 6 || text.size() == 8; }
bool VemoraGlobal::ifContainDot(const QString &text) { return text.contains('.'); }

// Leaves the text as it is and reports whether every UTF-16 unit is at most 256. "é" (233) passes,
// "中" (20013) does not, and the empty text gives true.
bool VemoraGlobal::removeChinese(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 257)
            return false;
    return true;
}

// ---- Facts -------------------------------------------------------------------

QString VemoraGlobal::appCachePath()
{
    const QString path = Platform::Paths::appCachePath();
    Platform::SysLog("cachePath:{}", path);
    return path;
}

std::optional<QString> VemoraGlobal::getMineIPAddress()
{
    // Stays empty when the computer has no address to report; "(null)" appears only in the log
    // line.
    auto ip = Platform::SystemInfo::ownIPv4Address();
    Platform::SysLog("mine ipaddress = {}", ip.value_or("(null)"));
    return ip;
}

namespace {
bool hasUsableOwnAddress()
{
    auto ip = Platform::SystemInfo::ownIPv4Address();
    // The loopback address reaches no other machine, so it does not count as a connection.
    return ip && *ip != "127.0.0.1" && VemoraGlobal::isValidIPAddress(*ip);
}

std::shared_ptr<Platform::WifiState> wifiBackend()
{
    Objects &o = objects();
    std::lock_guard lock(o.mutex);
    // The returned pointer shares ownership, so the backend stays alive for the caller even if
    // setHostBackends() replaces it meanwhile. The platform's backend() runs with the mutex held
    // and must not call back into the locking accessors.
    return o.wifi ? o.wifi : Platform::WifiClient::backend();
}

std::shared_ptr<Platform::AudioOutputControl> audioOutputBackend()
{
    Objects &o = objects();
    std::lock_guard lock(o.mutex);
    return o.audioOutput ? o.audioOutput : Platform::AudioDeviceControl::backend();
}
} // namespace

// Both are replaced under one lock. Passing an empty pointer for either returns that one to the
// platform's backend.
void VemoraGlobal::setHostBackends(std::shared_ptr<Platform::WifiState> wifi,
                                   std::shared_ptr<Platform::AudioOutputControl> audioOutput)
{
    Objects &o = objects();
    std::lock_guard lock(o.mutex);
    o.wifi = std::move(wifi);
    o.audioOutput = std::move(audioOutput);
}

// Without a Wi-Fi name, a usable own IPv4 address counts as being connected:
// wired desktops reach receivers just as well.
bool VemoraGlobal::isConnectWIFI()
{
    if (!wifiBackend()->ssid().isEmpty())
        return true;
    return hasUsableOwnAddress();
}

// Mirrors isConnectWIFI(): a real network name if there is one, otherwise the fixed label "Wi-Fi"
// when a usable own address exists, as on a wired computer, and an empty text when there is
// neither.
QString VemoraGlobal::getCurrentSSID()
{
    const QString ssid = wifiBackend()->ssid();
    if (!ssid.isEmpty())
        return ssid;
    return hasUsableOwnAddress() ? QStringLiteral("Wi-Fi") : QString();
}

QString VemoraGlobal::machineModel() { return Platform::SystemInfo::machineModel(); }

// Only the colons are taken out; letter case and digits stay as the platform reports them.
QString VemoraGlobal::getMineMacAddress() { return Platform::SystemInfo::macAddress().remove(':'); }

void VemoraGlobal::resetForTesting()
{
    {
        // The history queue, both replacement backends and the casting hook are not reset; they
        // carry over into the next test.
        Objects &o = objects();
        std::lock_guard lock(o.mutex);
        o.tempChoseDevice.reset();
        o.choseDevice.reset();
        o.language.clear();
        o.connectPin.clear();
        o.sharedFilePath.clear();
        o.macCpuChipBrand.clear();
        o.serverPlatform.clear();
        o.defaultAudioName.clear();
    }
    // g_proVersionType is left out because its starting value is -1, not 0; it is set on its own
    // below.
    for (auto *n : {&g_castMode, &g_multiScreen, &g_mirrorMode, &g_castState, &g_serverRotation, &g_tarvoAtvVersion,
                    &g_serverType, &g_castSourceType, &g_byomState})
        n->store(0);
    g_proVersionType = -1;
    g_virtualDisplayID = 0;
    g_defaultAudioId = 0;
    // The casting flag is stored directly here, not through setIsCasting(), so the reset queues no
    // hook call.
    for (auto *f :
         {&g_isConnecting, &g_isConnected, &g_isConnectByIp, &g_isConnectByPin, &g_isFirstSearchDevice, &g_isTvVersion,
          &g_isWindowReceiver, &g_isSupportMasterCon, &g_isSupportHostPreviewV2, &g_isSafeMode, &g_isWaitingRoomState,
          &g_isCasting, &g_isPauseCast, &g_isRecasting, &g_isHostPreview})
        f->store(false);
    g_isCastAutoAccept = true;
    g_isAnnotation = false;
}

void VemoraGlobal::restoreSavedDefaultOutput()
{
    // The name is read and its lock released before audioOutputBackend() takes the same mutex. An
    // empty name means none was saved, and the current output is left alone.
    const QString saved = getDefaultAudioName();
    if (saved.isEmpty())
        return;
    // Selects by the saved name, not by g_defaultAudioId. The name is kept afterwards, so a second
    // call applies it again, and a failure is only logged.
    const bool ok = audioOutputBackend()->setDefaultOutput(saved.toStdString());
    Platform::LogInfo("restore default output {}: {}", saved, ok ? "ok" : "failed");
}
