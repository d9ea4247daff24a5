#pragma once
// Keyboard use of the styled windows, for the whole application: a ring in
// the accent colour around the control that has the focus once the user
// moves it with the keyboard (the styled controls draw no focus of their
// own), and Return or Enter on a focused button presses it.
//
// Thread rule: main thread only.

class QWidget;

namespace KeyboardFocus {
// Installs the application-wide filter once; later calls do nothing.
void install();
// The ring's widget while it shows around `target`, else null (tests).
QWidget *ringAround(const QWidget *target);
} // namespace KeyboardFocus
