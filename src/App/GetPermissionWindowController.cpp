/*
 * Creates one controller on first use and keeps it for good; close() does nothing.
 */
#include "App/GetPermissionWindowController.h"

GetPermissionWindowController *GetPermissionWindowController::sharedGetPermissionWindow()
{
    static GetPermissionWindowController *shared = new GetPermissionWindowController;
    return shared;
}

void GetPermissionWindowController::close() {}
