#pragma once
// The window shown while a cast restarts on its own.
class ReconnectingWindowController {
public:
    static ReconnectingWindowController *sharedReconnectingWindow();
    void close();

private:
    ReconnectingWindowController() = default;
};
