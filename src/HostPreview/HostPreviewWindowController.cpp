#include "HostPreview/HostPreviewWindowController.h"

#include <QToolBar>

HostPreviewWindowController::HostPreviewWindowController() : HostPreviewWindow({"HostPreview_Title", false}) {}

// The picture area 540 high; the toolbar comes on top of it.
void HostPreviewWindowController::resetWindowSize()
{
    const int bar = toolbar() ? toolbar()->sizeHint().height() : 0;
    resize(kContentWidth, kContentHeight + bar);
}
