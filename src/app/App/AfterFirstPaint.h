#pragma once
// Runs work once a window has been painted for the first time, so that work
// the user does not see at once (servers, watchers, checks) does not hold up
// the window. The work runs from a zero-time timer queued when the window is
// first exposed, that is after the paint that the exposure starts. A window
// that is not exposed within `fallbackMs` (started minimised, or on a display
// that does not map it) gets the work then all the same.
//
// Thread rule: main thread only.

#include <functional>

class QWidget;

namespace AfterFirstPaint {
// `painted` tells whether the window had been painted when the work ran.
void run(QWidget *window, std::function<void(bool painted)> work, int fallbackMs = 1000);
} // namespace AfterFirstPaint
