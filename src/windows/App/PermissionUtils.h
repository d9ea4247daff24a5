#pragma once
// Opening the system's settings for a permission. The one in use opens the
// on-screen keyboard's settings: on Linux the settings program of the
// on-screen keyboard onboard, when it is installed.
//
// Thread rule: main thread.

class PermissionUtils {
public:
    PermissionUtils() = delete;
    // Starts "onboard-settings" (no arguments) when it is on the PATH; false
    // when it is not installed or did not start.
    static bool openKeyBoardSetting();
};
