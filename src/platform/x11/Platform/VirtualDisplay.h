#pragma once
// A virtual display added to the X screen for as long as the object lives:
// a free RandR output (a driver's virtual output, such as the dummy driver's
// second output) driven by a free CRTC, set to a mode of ours and placed to
// the right of the displays that show. A real CRTC, so the pointer can enter
// it and capture sees it like any monitor.
//
// Its id is the RandR output's id. Adding and removing it posts display
// reconfiguration notices (DisplayReconfiguration) for that id.
//
// Thread rule: one thread uses an object (the main thread for a cast).

#include "Platform/InputInjector.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

struct VirtualDisplayMode {
    int width = 0;
    int height = 0;
    double refreshRate = 0;
};

struct VirtualDisplayDescriptor {
    std::string name;
    int maxPixelsWide = 0;
    int maxPixelsHigh = 0;
    std::uint32_t productID = 0;
    std::uint32_t vendorID = 0;
    std::uint32_t serialNum = 0;
};

struct VirtualDisplaySettings {
    int hiDPI = 0; // X has no points: pixels are pixels, this is kept only
    std::vector<VirtualDisplayMode> modes;
};

class VirtualDisplay {
public:
    // Takes a free output and CRTC of the X screen (displayName empty:
    // $DISPLAY). Null with the reason when there is none.
    static std::unique_ptr<VirtualDisplay> create(const VirtualDisplayDescriptor &descriptor, std::string *error,
                                                  const std::string &displayName = {});
    // True when create() would find a free output and CRTC.
    static bool hasFreeOutput(std::string *error, const std::string &displayName = {});

    // Removes the display: the CRTC is switched off, our modes are deleted and
    // the screen shrinks back.
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // Sets the first of the settings' modes that the output accepts, to the
    // right of the displays that show; false with the reason when none works.
    bool applySettings(const VirtualDisplaySettings &settings, std::string *error);

    std::uint32_t displayID() const;
    const std::string &outputName() const;
    // Where the display shows on the screen, once a mode is set.
    std::optional<DisplayRect> bounds() const;
    std::optional<VirtualDisplayMode> currentMode() const;

private:
    struct Impl;
    explicit VirtualDisplay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace Platform
