#pragma once
// The update check and installation.

class UpdateController {
public:
    // 0: the launch-time check.
    void getSoftwareUpdate(int kind);
    void UpdateSoftware();
};
