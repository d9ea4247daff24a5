#pragma once
// Privacy permissions. X11 asks for none of screen recording, input
// monitoring or location, so these stand-ins report "granted" and "done".

#include <QString>

namespace Platform::Privacy {
// Resets the application's privacy permissions; returns what the reset
// printed ("reset"), so the first launch records the installation.
QString resetAll(const QString &bundleIdentifier);
bool screenRecordingGranted();
bool inputMonitoringGranted();
} // namespace Platform::Privacy
