#pragma once
// The permission prompt (screen recording, accessibility).
class GetPermissionWindowController {
public:
    static GetPermissionWindowController *sharedGetPermissionWindow();
    void close();

private:
    GetPermissionWindowController() = default;
};
