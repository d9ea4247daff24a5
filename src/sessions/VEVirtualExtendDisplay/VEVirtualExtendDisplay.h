#pragma once
// The virtual extended display of a cast: a second display "Didu Davozev
// Udidize" of 2560 x 1600 pixels that the client adds for the duration of an
// extended-display cast, and that the receiver shows instead of the main
// display. The video session owns one instance.
//
// Frames of the display are wanted only once the system reported it enabled:
// the process-wide frame-ready flag (isEnableGetFrame) is cleared at creation
// and at each create(), and set by the first display-enabled notice after it.
//
// Where the display system has no free output for it, create() fails and the
// cast is refused with "VirtualDisplay_NoFreeOutput".
//
// Thread rule: main thread (the reconfiguration callback runs there too); the
// frame-ready flag may be read from any thread.

#include "Platform/SessionBackends.h"
#include "Platform/VirtualDisplay.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class VEVirtualExtendDisplay {
public:
    static constexpr const char *kDisplayName = "Didu Davozev Udidize";
    static constexpr int kWidth = 2560;
    static constexpr int kHeight = 1600;
    static constexpr std::uint32_t kProductID = 0x1234;
    static constexpr std::uint32_t kVendorID = 0x3456;
    static constexpr std::uint32_t kSerialNum = 1;

    // displayName: the X display (empty: $DISPLAY; tests give their own).
    // maker: who makes the display (none: the system's RandR outputs).
    explicit VEVirtualExtendDisplay(std::string displayName = {},
                                    std::shared_ptr<Platform::VirtualDisplayMaker> maker = {});
    ~VEVirtualExtendDisplay();
    VEVirtualExtendDisplay(const VEVirtualExtendDisplay &) = delete;
    VEVirtualExtendDisplay &operator=(const VEVirtualExtendDisplay &) = delete;

    // Makes the display; true also when it exists already. False (with
    // lastError()) when it cannot be made.
    bool create(bool applySettings);
    void destory();
    // The display's id (its RandR output); 0 when none exists.
    std::uint32_t getVEVirtualExtendDisplayId() const;
    static bool isEnableGetFrame();
    bool isCreateSucceed() const { return m_isCreateSucceed; }
    // The text for the user when the display could not be made (localised).
    QString lastError() const { return m_lastError; }
    // Where the display shows, once its mode is set (capture reads it).
    std::optional<Platform::DisplayRect> bounds() const;

    // Before an extended-display cast starts: true when the display can be
    // made here; otherwise logs why and returns false (the caller tells the
    // user "VirtualDisplay_NoFreeOutput" in its notice window).
    // maker: as for the constructor.
    static bool checkExtendedCastAvailable(const std::string &displayName = {},
                                           const std::shared_ptr<Platform::VirtualDisplayMaker> &maker = {});

    static void VEDisplayReconfigurationCallBack(std::uint32_t display, std::uint32_t flags, void *userInfo);

private:
    std::string m_displayName;
    std::shared_ptr<Platform::VirtualDisplayMaker> m_maker;
    bool m_isCreateSucceed = false;
    std::unique_ptr<Platform::VirtualDisplay> display;
    QString m_lastError;
    static std::atomic<bool> s_enableGetFrame;
};
