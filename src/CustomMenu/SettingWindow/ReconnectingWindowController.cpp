/*
 * Creates the shared object on first request and hands out that same pointer afterwards.
 */
#include "CustomMenu/SettingWindow/ReconnectingWindowController.h"

ReconnectingWindowController *ReconnectingWindowController::sharedReconnectingWindow()
{
    static ReconnectingWindowController *shared = new ReconnectingWindowController;
    return shared;
}

void ReconnectingWindowController::close() {}
