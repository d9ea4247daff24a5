#include "HostPreview/HostPreviewWindowController.h"

HostPreviewWindowController::HostPreviewWindowController() : HostPreviewWindow({"HostPreview_Title", false}) {}

// The picture area 960 x 540 where the screen has room; the toolbar comes on
// top of it.
void HostPreviewWindowController::resetWindowSize() { fitOnScreen(QSize(kContentWidth, kContentHeight)); }
