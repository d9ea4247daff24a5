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
    {"GetPermission_Title_RemoteControl", "Allow the receiver to control %@?"},
    {"GetPermission_Text",
     "While you cast, the receiver's touch screen, mouse and keyboard can move this computer's pointer, "
     "click and type. Allow this only for a receiver you trust. You are asked once."},
    {"RemoteControl_ConsentAllow", "Allow"},
    {"RemoteControl_ConsentDeny", "Don't Allow"},
    {"VirtualDisplay_NoFreeOutput",
     "The extended display cannot be created: the display system of this computer has no free output for a "
     "second display. Cast the desktop instead."},
    // ---- Host preview
    // ---- Room camera
    // ---- Settings, update and logs
};
} // namespace

std::span<const LocalizedEntry> localizedEntries() { return kEntries; }
