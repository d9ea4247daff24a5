#pragma once
// Display reconfiguration notices, in the manner of the platform's
// reconfiguration callbacks: a registered callback hears of displays being
// added, enabled, removed and so on, with the display's id and change flags.
// The platform's virtual displays report their own changes here.
//
// Thread rule: callbacks are registered, removed and called on the main
// thread; post() may be called from any thread (delivery is asynchronous).

#include <cstdint>
#include <mutex>
#include <vector>

namespace Platform {

class DisplayReconfiguration {
public:
    enum Flag : std::uint32_t {
        BeginConfiguration = 0x1,
        Moved = 0x2,
        SetMain = 0x4,
        SetMode = 0x8,
        Add = 0x10,
        Remove = 0x20,
        Enabled = 0x100,
        Disabled = 0x200,
        Mirror = 0x400,
        UnMirror = 0x800,
        DesktopShapeChanged = 0x1000,
    };
    using Callback = void (*)(std::uint32_t display, std::uint32_t flags, void *userInfo);

    static void registerCallback(Callback callback, void *userInfo);
    static void removeCallback(Callback callback, void *userInfo);
    // Delivers the notice, later on the main queue, to the callbacks that
    // are registered now and still registered then.
    static void post(std::uint32_t display, std::uint32_t flags);

private:
    struct Entry {
        Callback callback;
        void *userInfo;
    };
    static std::mutex s_mutex;
    static std::vector<Entry> s_entries;
};

} // namespace Platform
