// English texts of the user interface, keyed as the application's string
// table keys them. Each area keeps its keys in its own block; add new keys at
// the end of your area's block.
#include "Platform/LocalizedStrings.h"

namespace {
// Rows hold the key first and the displayed text second. Placeholders belong to the row and must
// survive rewording: %d stands for the number in the age texts, %@ for an inserted text, and
// Reconnect_tipContext takes two %ld values in the order attempt, then limit. Singular and plural
// are separate keys, so Timestamp_day reads "%d day ago" and Timestamp_days "%d days ago". Long
// texts are adjacent literals that the language joins without a separator, so the space before a
// closing quote is what keeps two words apart. Keys are matched as spelled here, "Tittle" and
// "Lable" included; correcting one would break its lookup.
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
    {"ConnectSucceed_ConnectToLable", "Connected to"},
    {"ConnectSucceed_CastButton", "Cast Screen"},
    {"ConnectSucceed_IfpButton", "View Receiver Screen"},
    {"ConnectSucceed_FullScreenLabel", "Full Screen"},
    {"ConnectSucceed_CancelFullScreenLabel", "Exit Full Screen"},
    {"ConnectSucceed_DisconnectLabel", "Disconnect"},
    {"ConnectSucceed_imageViewLabel", "Share your screen with the room"},
    {"ConnectSucceed_CastSourceLabel", "Cast source:"},
    {"ConnectSucceed_CastSourceButton", "Main Screen"},
    {"ConnectSucceed_CastFromExpandScreen", "Extended Screen"},
    {"ConnectSucceed_CastFromAppWindow", "Application Window"},
    {"Master_Request", "Your request has been sent. Waiting for the moderator to answer..."},
    {"Master_Forbid", "The moderator does not allow this at the moment."},
    {"Master_Reject", "The moderator declined your request."},
    {"Master_Timeout", "The moderator did not answer in time."},
    {"Master_InviteCastText", "%@ invites you to share your screen."},
    {"Master_InviteCastTitle", "Invitation"},
    {"ForbidIFPWithCast", "Close the receiver screen view before casting."},
    {"IfpExitAbnormalTips", "The receiver screen view is not available."},
    {"ConfirmButton", "OK"},
    {"CancelButton", "Cancel"},
    {"ConfirmButton_Invitate", "Accept"},
    {"CancelButton_Invitate", "Decline"},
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
    {"Cast_ImageViewLabel", "Your screen is being shared"},
    {"PauseCast_ImageViewLabel", "Screen sharing is paused"},
    {"WaitingRoom_Tips", "Waiting for the moderator to let your screen onto the display..."},
    {"PauseButton", "Pause"},
    {"ResumeButton", "Resume"},
    {"StopButton", "Stop"},
    {"Reconnect_tipContext", "The cast was interrupted. Reconnecting (attempt %ld of %ld)..."},
    {"KdbTipContent",
     "The receiver asked for the on-screen keyboard, but none can be shown here. Install the on-screen keyboard "
     "\"onboard\" to type from the receiver's touch screen."},
    {"KdbTipNeverShow", "Don't show again"},
    {"GetPermission_Title_CaptureScreen", "Allow %@ to record the screen?"},
    // ---- Host preview
    {"Back", "Back"},
    {"Home", "Home"},
    {"LoadPreviewV2Tips", "Loading the receiver's screen..."},
    {"HostPreview_Title", "Receiver Screen"},
    {"HostPreview_VerticalTitle", "Receiver Screen (Portrait)"},
    {"HostPreview_Toolbar", "Receiver controls"},
    {"HostPreview_Pen", "Annotate"},
    {"HostPreview_Delete", "Clear"},
    {"HostPreview_Typing", "Typing to the receiver"},
    {"HostPreview_NoPicture",
     "The receiver's screen view was closed: no picture came from the receiver. Try again, or restart the "
     "receiver if this keeps happening."},
    // ---- Room camera
    {"Byom_Basic_Tips", "This receiver's edition does not lend its room camera and microphone."},
    {"Byom_CameraModuleMissing",
     "The room camera cannot appear as a camera on this computer: the v4l2loopback kernel module is not "
     "installed. Install it (sudo apt-get install v4l2loopback-dkms), then restart Vemora."},
    {"Byom_CameraLoadRefused",
     "The room camera cannot appear as a camera on this computer: loading the v4l2loopback module was not "
     "allowed. Load it yourself with: sudo modprobe v4l2loopback card_label=\"Dave Zureruv Uduvav\" "
     "exclusive_caps=1 devices=1"},
    {"Byom_CameraLoadFailed",
     "The room camera cannot appear as a camera on this computer: the v4l2loopback module could not be loaded. "
     "Load it yourself with: sudo modprobe v4l2loopback card_label=\"Dave Zureruv Uduvav\" exclusive_caps=1 "
     "devices=1"},
    {"Byom_CameraDeviceUnusable",
     "The room camera cannot appear as a camera on this computer: the camera device \"Dave Zureruv Uduvav\" "
     "could not be opened. Check that your user may use video devices (the \"video\" group)."},
    // ---- Settings, update and logs
    // ---- Settings popover, client name, permission and location windows
    {"ModifyDeviceName_TipTittle", "Device Name"},
    {"ModifyDeviceName_TipContent", "Receivers show this computer under this name."},
    {"GetPermission_OpenButtonTitle", "OK"},
    {"GetPermission_Text_X11Session",
     "Vemora records the screen through X11, and this desktop session has no usable X11 display (for example "
     "a Wayland session). To cast, sign out, choose an X11 (Xorg) session at the login screen and cast again."},
    {"GetPermission_Title_LocationInfo", "Allow Vemora to use your location so that it can read the Wi-Fi name."},
    {"GetPermission_Button_Setting", "Open Settings"},
    // ---- Files and logs over HTTP
    {"ReceiveFile_Tips", "%@ wants to share a file with you"},
    {"ReceiveFile_Save", "Save"},
    {"ReceiveFile_Downloading", "Saving the file..."},
    {"ReceiveFile_Done", "The file was saved."},
    {"ReceiveFile_Failed", "The file could not be saved."},
    {"ShareFile_PanelTitle", "Choose a file to show on the receiver"},
    {"ShareFile_SupportedFiles", "Files the receiver can show"},
    {"ShareFile_Sharing", "Sharing: %@"},
    {"VemoraMenuItem_GetingLogs", "Collecting logs..."},
    // ---- Update check, update dialogs and the About window
    {"DefaultUpdateLog", "A new version of Vemora is available. It brings improvements and fixes."},
    {"Update_Available", "A new version of Vemora is available"},
    {"Update_Detail", "What's new:"},
    {"Update_Now", "Update Now"},
    {"Update_Cancel", "Later"},
    {"Update_UpdatingTips", "Checking for updates..."},
    {"Update_ConnectFail", "The update service cannot be reached. Check the network connection and try again."},
    {"Update_UsePackageManager",
     "This copy of Vemora cannot update itself (it was installed for all users, or it runs from its build "
     "folder). Update it through your package manager."},
    {"Master_Update", "You are using the latest version of Vemora."},
    {"About_WindowTipTittle", "About Vemora"},
    {"About_VersionUpdateButton", "Check for Updates"},
    {"About_PrivacyPolicyButton", "Privacy Policy"},
    {"About_ServiceAgreementButton", "Service Agreement"},
    {"About_CopyRightOne", "Copyright \u00a9 2026 Vemora."},
    {"About_CopyRightTwo", "All rights reserved."},
    // ---- Texts of the pre-connection views and small windows
    {"Timestamp_hour", "%d hour ago"},
    {"Signal_Good", "Connection quality: good"},
    {"Signal_Fair", "Connection quality: fair"},
    {"Signal_Poor", "Connection quality: poor"},
    {"SearchDevice_WiredNetTip", "This computer is on a wired network"},
};
} // namespace

// Hands out a view of the table without copying it. The array has static storage, so the span may
// be kept until the process ends, and its length comes from the array itself, so a new row needs
// no count to be updated. Rows come in source order, not sorted by key, which rules out a binary
// search over the span. ConfirmButton and CancelButton occur in two blocks with equal texts, so it
// makes no difference which row a lookup takes; change both rows together to keep that true. The
// camera label quoted in three Byom texts likewise has to stay the same in all three.
std::span<const LocalizedEntry> localizedEntries() { return kEntries; }
