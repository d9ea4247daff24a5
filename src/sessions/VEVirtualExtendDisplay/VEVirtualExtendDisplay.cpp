/*
 * Adds a second display through a maker object and holds it while it is wanted. create() clears
 * the frame flag, registers the reconfiguration callback and asks the maker for the display;
 * destory(), which the destructor also runs, drops the display and the callback again. The static
 * callback sets the frame flag on an enable notice, and isEnableGetFrame() passes it to readers.
 * That flag is shared by all instances, while the display, its success mark and the error text
 * belong to one.
 */
#include "VEVirtualExtendDisplay/VEVirtualExtendDisplay.h"

#include "Platform/DisplayReconfiguration.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"

using namespace Platform;

std::atomic<bool> VEVirtualExtendDisplay::s_enableGetFrame{false};

// A maker passed in wins; with none, the system's own is used. Constructing a further instance
// clears the shared frame flag for an existing one too.
VEVirtualExtendDisplay::VEVirtualExtendDisplay(std::string displayName,
                                               std::shared_ptr<Platform::VirtualDisplayMaker> maker)
    : m_displayName(std::move(displayName)),
      m_maker(maker ? std::move(maker) : Platform::SessionBackends::system()->virtualDisplay)
{
    s_enableGetFrame.store(false);
}

VEVirtualExtendDisplay::~VEVirtualExtendDisplay() { destory(); }

bool VEVirtualExtendDisplay::create(bool applySettings)
{
    if (m_isCreateSucceed || display)
        return true;
    // Cleared before registering, so a flag set for an earlier display does not count for this
    // one; registered before the maker runs, so that an enable notice raised during creation is
    // not missed.
    s_enableGetFrame.store(false);
    DisplayReconfiguration::registerCallback(&VEVirtualExtendDisplay::VEDisplayReconfigurationCallBack, this);

    VirtualDisplayDescriptor descriptor;
    descriptor.name = kDisplayName;
    descriptor.maxPixelsWide = kWidth;
    descriptor.maxPixelsHigh = kHeight;
    descriptor.productID = kProductID;
    descriptor.vendorID = kVendorID;
    descriptor.serialNum = kSerialNum;
    std::string error;
    display = m_maker->create(descriptor, &error, m_displayName);
    if (display && applySettings) {
        VirtualDisplaySettings settings;
        settings.hiDPI = 2;
        settings.modes = {{kWidth, kHeight, 30}, {kWidth, kHeight, 60}};
        // Refused settings drop the new display, which leads into the same failure branch as a
        // maker that returned none; both steps report through the same `error`.
        if (!display->applySettings(settings, &error))
            display.reset();
    }
    if (!display) {
        // No free output, or none that takes the mode: the cast is refused.
        LogError("virtual display cannot be created: {}", error);
        // Undone here because destory() returns early after a failed create() and would leave the
        // callback registered.
        DisplayReconfiguration::removeCallback(&VEVirtualExtendDisplay::VEDisplayReconfigurationCallBack, this);
        m_lastError = Localized("VirtualDisplay_NoFreeOutput");
        return false;
    }
    m_lastError.clear();
    LogInfo("--virtual display id = {}", display->displayID());
    m_isCreateSucceed = true;
    return true;
}

void VEVirtualExtendDisplay::destory()
{
    if (!m_isCreateSucceed)
        return;
    m_isCreateSucceed = false;
    display.reset(); // removes the display from the screen
    DisplayReconfiguration::removeCallback(&VEVirtualExtendDisplay::VEDisplayReconfigurationCallBack, this);
}

std::uint32_t VEVirtualExtendDisplay::getVEVirtualExtendDisplayId() const { return display ? display->displayID() : 0; }

bool VEVirtualExtendDisplay::isEnableGetFrame() { return s_enableGetFrame.load(); }

std::optional<DisplayRect> VEVirtualExtendDisplay::bounds() const { return display ? display->bounds() : std::nullopt; }

bool VEVirtualExtendDisplay::checkExtendedCastAvailable(const std::string &displayName,
                                                        const std::shared_ptr<Platform::VirtualDisplayMaker> &maker)
{
    std::string error;
    if ((maker ? maker : Platform::SessionBackends::system()->virtualDisplay)->hasFreeOutput(&error, displayName))
        return true;
    LogError("extended-display cast refused: {}", error);
    return false;
}

void VEVirtualExtendDisplay::VEDisplayReconfigurationCallBack(std::uint32_t display, std::uint32_t flags, void *)
{
    static constexpr struct {
        std::uint32_t flag;
        const char *text;
    } kFlags[] = {
        {0x1, "~~Display kCGDisplayBeginConfigurationFlag"},
        {0x2, "~~Display kCGDisplayMovedFlag"},
        {0x4, "~~Display kCGDisplaySetMainFlag"},
        {0x8, "~~Display kCGDisplaySetModeFlag"},
        {0x10, "~~Display kCGDisplayAddFlag"},
        {0x20, "~~Display kCGDisplayRemoveFlag"},
        {0x100, "~~Display kCGDisplayEnabledFlag"},
        {0x200, "~~Display kCGDisplayDisabledFlag"},
        {0x400, "~~Display kCGDisplayMirrorFlag"},
        {0x800, "~~Display kCGDisplayUnMirrorFlag"},
        {0x1000, "~~Display kCGDisplayDesktopShapeChangedFlag"},
    };
    // The flags are a bit mask, so one notice can log several lines: 0x110 logs the add text
    // (0x10) and the enabled text (0x100).
    for (const auto &f : kFlags)
        if (flags & f.flag)
            LogInfo("{} {}", f.text, display);
    // Any display's enable notice counts, as the platform reports it.
    if (flags & DisplayReconfiguration::Enabled)
        s_enableGetFrame.store(true);
}
