/*
 * Both calls do nothing; the kind passed in is ignored.
 */
#include "UpdateMain/UpdateController.h"

void UpdateController::getSoftwareUpdate(int) {}
void UpdateController::UpdateSoftware() {}
