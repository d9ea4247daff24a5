#pragma once
// The settings windows' tests run on a private Xvfb (started by this test
// program's main) and are driven as a user drives them: the real pointer and
// keyboard through xdotool, widgets found by their outlet names (accessible
// descriptions).

#include <QPoint>
#include <QString>
#include <QWidget>

#include <string>

namespace xdrive {

// The display the tests run on; empty when no X server could be started
// (the reason is then in noDisplayReason()).
const std::string &display();
const std::string &noDisplayReason();

// The visible widget with this accessible description (else any widget with
// it); null when there is none.
QWidget *byOutlet(const QString &outlet);

QPoint centreOf(const QWidget *w);
QRect globalRect(const QWidget *w);
// Moves the real pointer, then lets Qt take in what followed.
void moveTo(QPoint global);
// Moves there and clicks the left button.
void clickAt(QPoint global);
void click(const QWidget *w);
// Types text, or a key by its X name ("Return"), into the focused window.
void typeText(const QString &text);
void key(const char *name);
// Runs the event loop a little: what the X server sent is taken in.
void settle(int ms = 80);

// With VEMORA_SCREENSHOT_DIR set: the whole screen into <dir>/<name>.png.
void screenshot(const char *name);

} // namespace xdrive

#define SKIP_WITHOUT_X()                                                          \
    do {                                                                          \
        if (xdrive::display().empty())                                            \
            GTEST_SKIP() << "no private X server: " << xdrive::noDisplayReason(); \
    } while (0)
