/*
 * Creates the shared settings object on first request; its private constructor leaves this as the
 * only way in.
 */
#include "CustomMenu/SettingWindow/SettingMainWindowController.h"

SettingMainWindowController *SettingMainWindowController::sharedSettingMainWindow()
{
    static SettingMainWindowController *shared = new SettingMainWindowController;
    return shared;
}

void SettingMainWindowController::showPack() {}
void SettingMainWindowController::close() {}
