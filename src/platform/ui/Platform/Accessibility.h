#pragma once
// Our stand-in for the system's accessibility permission, which posting input
// needs. X11 itself asks for nothing, so the user's consent to remote control
// is asked once by a dialog of ours (Allow / Don't allow) and stored as the
// user default "remoteControlConsent".
//
// Thread rule: main thread only (the dialog is a widget).

#include <QString>

#include <functional>
#include <optional>

namespace Platform::Accessibility {

inline constexpr const char *kConsentKey = "remoteControlConsent";

// True only when the user allowed remote control.
bool AXIsProcessTrusted();
// The stored answer; nothing when the user was never asked.
std::optional<bool> remoteControlConsent();
void setRemoteControlConsent(bool allowed);

// Shows the consent dialog (not modal) with the title and text given; stores
// the answer and then calls `done` with it on the main thread. Closing the
// dialog counts as Don't allow. False when
// a dialog is already showing (only one at a time; `done` is not called).
bool requestRemoteControlConsent(const QString &title, const QString &text, std::function<void(bool)> done);
bool isConsentDialogShowing();

} // namespace Platform::Accessibility
