#pragma once
// The landscape host-preview window.
class HostPreviewWindowController {
public:
    void close();
    void showWindow();
};
