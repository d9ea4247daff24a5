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
    {"ShowDevice_ListTittle", "Receivers Nearby"},
    {"ShowDevice_HistoryAboveButton", "Recent Receivers"},
    {"ShowDevice_ConnectButton", "Connect"},
    {"SearchDevice_IPOrPinEdit", "Enter IP address or PIN"},
    {"SearchDevice_CurrentNetTip", "Current network: "},
    {"SearchDevice_NetTipTitle", "Searching for receivers..."},
    {"NoWifi", "Not connected to a network"},
    {"InputEmptyTipContext", "Please enter something first"},
    {"ConnectTip_TipLabel", "Connecting..."},
    {"CancelButton", "Cancel"},
    {"ConfirmButton", "OK"},
    {"EnterPin_TipTittle", "Enter the password of %@"},
    {"PinOripFail_tips", "Could not connect. Check the PIN, IP address or password."},
    {"PinOripFail_ReEnterButton", "Try again"},
    {"PinOrIpTimeout_MultiText", "The connection to the receiver could not be started."},
    {"Master_ForbidTv", "%@ is a TV edition receiver and cannot be used by this client."},
    {"Master_ForbidTvB2C", "This receiver edition cannot be used by this client."},
    {"Timestamp_nil", "Never connected"},
    {"Timestamp_offLine", "Offline"},
    {"HistoryDevice_HistoryDeviceEmptyLabel", "No recent receivers"},
    // ---- Connected session
    // ---- Casting
    // ---- Host preview
    // ---- Room camera
    // ---- Settings, update and logs
};
} // namespace

std::span<const LocalizedEntry> localizedEntries() { return kEntries; }
