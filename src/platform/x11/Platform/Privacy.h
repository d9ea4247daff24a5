#pragma once
// Privacy permissions. X11 asks for none of screen recording, input
// monitoring or location. Screen recording is "granted" exactly when an X11
// display can be captured: a Wayland session (whose X server only shows the
// X clients) or a session without a usable X display reports "not granted",
// so the cast tells the user that casting needs an X11 session.
//
// Thread rule: any thread.

#include <QString>

#include <optional>

namespace Platform::Privacy {
// Resets the application's privacy permissions; returns what the reset
// printed ("reset"), so the first launch records the installation.
QString resetAll(const QString &bundleIdentifier);
// True when the session is not Wayland and $DISPLAY names an X server that
// accepts a connection and is not Xwayland. Asked at each cast start (one
// short connection).
bool screenRecordingGranted();
bool inputMonitoringGranted();
// Tests that cast without any X server fix the answer; nullopt gives the
// check back.
void setScreenRecordingGrantedForTesting(std::optional<bool> answer);
} // namespace Platform::Privacy
