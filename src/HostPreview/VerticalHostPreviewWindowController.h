#pragma once
// The portrait host-preview window.
class VerticalHostPreviewWindowController {
public:
    void close();
    void showWindow();
};
