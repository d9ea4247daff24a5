#include "HostPreview/HostPreviewWindowController.h"

void HostPreviewWindowController::close() {}
void HostPreviewWindowController::showWindow() {}
