#pragma once
// The process-wide hub where the subsystems meet, its core part: the receiver
// being connected and the connected one, the values the receiver reports, the
// session flags, the work queue, the device-history helpers, the shared tables
// and a few facts about this computer. Class methods only. The shared
// connections to the receiver, their command senders and the preview decoder
// are the sessions layer's part (App/SessionGlobals.h); the main window, the
// search view, the status item and the window overlay the window layer's
// (App/WindowGlobals.h).
//
// Thread rule: the main thread and the master-control and direct-cast socket
// queues read and write this state; numbers and flags are atomics, texts and
// objects are guarded, so every accessor may be called from any thread.

#include "App/JsonDict.h"
#include "Discovery/Device.h"
#include "Platform/Dispatch.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct HistoryDeviceList;
struct ConnectByIpDeviceList;

namespace Platform {
class AudioOutputControl;
class WifiState;
} // namespace Platform

class VemoraGlobal {
public:
    VemoraGlobal() = delete;

    // ---- Objects ---------------------------------------------------------
    static void setTempChoseDevice(DevicePtr device);
    static DevicePtr getTempChoseDevice();
    static void setChoseDevice(DevicePtr device);
    static DevicePtr getChoseDevice();
    static void setChoseDeviceName(const QString &name);
    static void setLanguage(const QString &language);
    static QString getLanguage();
    static void setConnectPin(const QString &pin);
    static QString getConnectPin();
    static void setSharedFilePath(const QString &path);
    static QString getSharedFilePath();
    static void setMacCpuChipBrand(const QString &brand);
    static QString getMacCpuChipBrand();
    static void setServerPlatform(const QString &platform);
    static QString getServerPlatform();

    // ---- Receiver-reported and session values ----------------------------
    static void setCastMode(std::int64_t v);
    static std::int64_t getCastMode();
    static void setMultiScreen(std::int64_t v);
    static std::int64_t getMultiScreen();
    static void setMirrorMode(std::int64_t v);
    static std::int64_t getMirrorMode();
    static void setCastState(std::int64_t v);
    static std::int64_t getCastState();
    static void setServerRotation(std::int64_t v);
    static std::int64_t getServerRotation();
    static void setTarvoAtvVersion(std::int64_t v);
    static std::int64_t getTarvoAtvVersion();
    static void setProVersionType(std::int64_t v);
    static std::int64_t getProVersionType();
    static void setServerType(std::int64_t v);
    static std::int64_t getServerType();
    static void setCastSourceType(std::int64_t v);
    static std::int64_t getCastSourceType();
    static void setVirtualDisplayID(std::uint32_t v);
    static std::int64_t getVirtualDisplayID();
    static void setByomState(std::int64_t v);
    static std::int64_t getByomState();
    static void setDefaultAudioId(std::uint32_t v);
    static std::uint32_t getDefaultAudioId();
    // On Linux the saved default output is known by its PulseAudio sink name.
    static void setDefaultAudioName(const QString &sinkName);
    static QString getDefaultAudioName();

    // ---- Session flags -------------------------------------------------------
    static void setIsConnecting(bool v);
    static bool getIsConnecting();
    static void setIsConnected(bool v);
    static bool getIsConnected();
    static void setIsConnectByIp(bool v);
    static bool getIsConnectByIp();
    static void setIsConnectByPin(bool v);
    static bool getIsConnectByPin();
    static void setIsFirstSearchDevice(bool v);
    static bool getIsFirstSearchDevice();
    static void setIsCastAutoAccept(bool v);
    static bool getIsCastAutoAccept();
    static void setIsTvVersion(bool v);
    static bool getIsTvVersion();
    static void setIsWindowReceiver(bool v);
    static bool getIsWindowReceiver();
    static void setIsSupportMasterCon(bool v);
    static bool getIsSupportMasterCon();
    // Takes the whole feature word and stores its bit 21.
    static void setIsSupportHostPreviewV2(std::int64_t features);
    static bool getIsSupportHostPreviewV2();
    static void setIsSafeMode(bool v);
    static bool getIsSafeMode();
    static void setIsWaitingRoomState(bool v);
    static bool getIsWaitingRoomState();
    // Also switches the status item's image, on the main queue.
    static void setIsCasting(bool v);
    static bool getIsCasting();
    static void setIsPauseCast(bool v);
    static bool getIsPauseCast();
    static void setIsRecasting(bool v);
    static bool getIsRecasting();
    static void setIsHostPreview(bool v);
    static bool getIsHostPreview();
    // Set by the annotation command (SessionGlobals::startOrStopAnnotation).
    static void setIsAnnotation(bool v);
    static bool getIsAnnotation();
    static bool getIsPlayHostPreviewAudio();

    // ---- Work queues -----------------------------------------------------------
    // (The connection-quality ping runs on the pinger's own thread, labelled
    // "com.VemoraPub.PingQueue"; there is no idle queue for it.)
    static void createHistoryQueue();
    static Platform::DispatchQueuePtr getHistoryQueue();

    // ---- The status item's hook ----------------------------------------------------
    // Called on the main queue after every setIsCasting (the window layer shows
    // the status item's image by it).
    static void setCastingChangedHook(void (*hook)(bool isCasting));

    // ---- Feature-word and text tests -------------------------------------------
    static bool isSupportMasterCon(std::int64_t features);
    static bool judgeTarvoAtv(std::int64_t features);
    static bool isValidIPAddress(const QString &text);
    static bool ifEnterPinCountIsValid(const QString &text);
    static bool ifContainDot(const QString &text);
    static bool removeChinese(const QString &text);

    // ---- Facts about this computer -------------------------------------------------
    static QString appCachePath();
    // The own IPv4 address (that of the default-route interface), or nothing.
    static std::optional<QString> getMineIPAddress();
    static bool isConnectWIFI();
    static QString getCurrentSSID();
    static QString machineModel();
    static QString getMineMacAddress();
    // Where the Wi-Fi name and the default sound output are read and set
    // (none: NetworkManager and PulseAudio). Tests give null backends.
    static void setHostBackends(std::shared_ptr<Platform::WifiState> wifi,
                                std::shared_ptr<Platform::AudioOutputControl> audioOutput);

    // ---- Sound output -------------------------------------------------------------------
    // The output device saved when a cast began becomes the default again.
    static void restoreSavedDefaultOutput();

    // ---- Device-history database --------------------------------------------------------
    static void migrationConfigWithNewVersion(int version);
    static void history_insertOrUpdate(const HistoryDeviceList &record);
    static std::vector<HistoryDeviceList> history_selectAll();
    static std::optional<HistoryDeviceList> history_selectByIp(const QString &ip);
    static void history_insertOrUpdate_connectByIp(const ConnectByIpDeviceList &record);
    static void history_deleteByIp_connectByIp(const QString &ip);
    static std::vector<ConnectByIpDeviceList> history_selectAll_connectByIp();
    static QString usageHistory(double secondsSince1970);

    // ---- Shared tables and log helpers ------------------------------------------------------
    static QStringList getSupportedShareFileTypes();
    static QMap<QString, QString> getAllMimeType();
    static void deleteZipFilesInLogDirectory(const QString &folder, bool isDeleteServerLog);
    static bool zipFolderAtPath(const QString &folder, const QString &destination);

    // Puts every value of this part back to its start value (tests;
    // SessionGlobals::resetForTesting also resets the sessions layer's part).
    static void resetForTesting();
};
