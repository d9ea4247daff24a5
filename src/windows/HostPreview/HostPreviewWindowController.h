#pragma once
// The landscape host-preview window (receiver rotation 0 or 180): the picture
// area 540 high.

#include "HostPreview/HostPreviewWindow.h"

class HostPreviewWindowController : public HostPreviewWindow {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 960;
    static constexpr int kContentHeight = 540;

    HostPreviewWindowController();

protected:
    void resetWindowSize() override;
};
