#pragma once
// The settings popover of the connected view.
class SettingMainWindowController {
public:
    static SettingMainWindowController *sharedSettingMainWindow();
    void showPack();
    void close();
    bool isWindowVisible() const { return false; }

private:
    SettingMainWindowController() = default;
};
