#include "Platform/DisplayReconfiguration.h"

#include "Platform/Dispatch.h"

#include <algorithm>

namespace Platform {

std::mutex DisplayReconfiguration::s_mutex;
std::vector<DisplayReconfiguration::Entry> DisplayReconfiguration::s_entries;

void DisplayReconfiguration::registerCallback(Callback callback, void *userInfo)
{
    std::lock_guard lock(s_mutex);
    for (const Entry &e : s_entries)
        if (e.callback == callback && e.userInfo == userInfo)
            return;
    s_entries.push_back({callback, userInfo});
}

void DisplayReconfiguration::removeCallback(Callback callback, void *userInfo)
{
    std::lock_guard lock(s_mutex);
    std::erase_if(s_entries, [&](const Entry &e) { return e.callback == callback && e.userInfo == userInfo; });
}

void DisplayReconfiguration::post(std::uint32_t display, std::uint32_t flags)
{
    // The callbacks registered when the change happened; one registered
    // later does not hear of it.
    std::vector<Entry> entries;
    {
        std::lock_guard lock(s_mutex);
        entries = s_entries;
    }
    dispatch_main([display, flags, entries] {
        for (const Entry &e : entries) {
            // A callback may remove another; removal and delivery share the
            // main thread, so a removed one is skipped here.
            bool still = false;
            {
                std::lock_guard lock(s_mutex);
                still = std::any_of(s_entries.begin(), s_entries.end(), [&](const Entry &x) {
                    return x.callback == e.callback && x.userInfo == e.userInfo;
                });
            }
            if (still)
                e.callback(display, flags, e.userInfo);
        }
    });
}

} // namespace Platform
