// English texts of the user interface, keyed as the application's string
// table keys them. Each area keeps its keys in its own block; add new keys at
// the end of your area's block.
#include "Platform/LocalizedStrings.h"

namespace {
const LocalizedEntry kEntries[] = {
    // ---- Application shell: menus and status item
    {"Show", "Show"},
    {"Quit", "Quit"},
    {"VemoraMenuItem_About", "About Vemora"},
    {"VemoraMenuItem_DeviceName", "Device Name"},
    {"VemoraMenuItem_CastRequest", "Cast Request"},
    {"VemoraMenuItem_AllowBackControl", "Allow Back Control"},
    {"VemoraMenuItem_MaintainAspectRatio", "Maintain Aspect Ratio"},
    {"VemoraMenuItem_Help", "Help"},
    {"VemoraMenuItem_ReportIssue", "Report an Issue"},
    {"VemoraMenuSubItem_AutoAccept", "Accept Automatically"},
    {"VemoraMenuSubItem_NeedAuth", "Ask Me First"},
    {"VemoraMenuItem_Log", "Collect Logs"},
    // ---- Application shell: device history ages
    {"Timestamp_year", "%d year ago"},
    {"Timestamp_years", "%d years ago"},
    {"Timestamp_month", "%d month ago"},
    {"Timestamp_months", "%d months ago"},
    {"Timestamp_day", "%d day ago"},
    {"Timestamp_days", "%d days ago"},
    {"Timestamp_hours", "%d hours ago"},
    {"Timestamp_minutes", "%d minutes ago"},
    {"Timestamp_minute", "%d minute ago"},
    // ---- Discovery and device lists
    // ---- Connected session
    // ---- Casting
    // ---- Host preview
    // ---- Room camera
    // ---- Settings, update and logs
};
} // namespace

std::span<const LocalizedEntry> localizedEntries() { return kEntries; }
