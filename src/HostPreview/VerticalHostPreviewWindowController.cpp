/*
 * Both window calls are empty, so nothing is shown or closed.
 */
#include "HostPreview/VerticalHostPreviewWindowController.h"

void VerticalHostPreviewWindowController::close() {}
void VerticalHostPreviewWindowController::showWindow() {}
