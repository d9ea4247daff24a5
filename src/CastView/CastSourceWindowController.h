#pragma once
// The cast-source window of the connected view.
class CastSourceWindowController {
public:
    static CastSourceWindowController *sharedCastSourceWindow();
    void showPack();

private:
    CastSourceWindowController() = default;
};
