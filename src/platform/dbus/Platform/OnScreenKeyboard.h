#pragma once
// The on-screen keyboard: onboard, driven over the session bus
// (org.onboard.Onboard, /org/onboard/Onboard/Keyboard, ToggleVisible).
//
// Thread rule: main thread.

namespace Platform::OnScreenKeyboard {
// Shows or hides a running onboard; false when none answers on the bus.
bool toggleVisible();
// True when the onboard program is installed.
bool isInstalled();
// Starts onboard when installed and not answering yet; false when it is not
// installed or could not be started.
bool launch();
} // namespace Platform::OnScreenKeyboard
