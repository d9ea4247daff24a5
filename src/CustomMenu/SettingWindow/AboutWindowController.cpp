/*
 * Creates the About dialog on first request; the same instance is returned from then on.
 */
#include "CustomMenu/SettingWindow/AboutWindowController.h"

AboutWindowController *AboutWindowController::sharedInteractionTipWindow()
{
    static AboutWindowController *w = new AboutWindowController;
    return w;
}

AboutWindowController::AboutWindowController() { setWindowTitle("About Vemora"); }
