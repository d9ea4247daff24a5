#pragma once
// The portrait host-preview window (receiver rotation 90 or 270): as high as
// the screen allows in steps of 16, 9:16, no zoom button.

#include "HostPreview/HostPreviewWindow.h"

class VerticalHostPreviewWindowController : public HostPreviewWindow {
    Q_OBJECT
public:
    VerticalHostPreviewWindowController();

    // Frame height h = 16 * trunc(screenHeight / 16) - panelHeight, width h * 9 / 16.
    static QSize frameSizeFor(int screenHeight, int panelHeight);

protected:
    void resetWindowSize() override;
};
