/*
 * Hands out one shared instance, built on the first call and never deleted.
 */
#include "CastView/CastSourceWindowController.h"

CastSourceWindowController *CastSourceWindowController::sharedCastSourceWindow()
{
    static CastSourceWindowController *shared = new CastSourceWindowController;
    return shared;
}

void CastSourceWindowController::showPack() {}
