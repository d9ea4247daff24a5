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

// The settings button of every view: closes the shared popover when it is
// visible, else shows it.
inline void toggleSharedSettingMainWindow()
{
    SettingMainWindowController *settings = SettingMainWindowController::sharedSettingMainWindow();
    if (settings->isWindowVisible())
        settings->close();
    else
        settings->showPack();
}
