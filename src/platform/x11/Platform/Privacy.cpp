/*
 * Decides whether a cast can capture the screen by going from cheap to costly tests: a fixed test
 * answer, then environment variables, then a real connection to the X server. The first test that
 * fails ends the check, and each refusal by the session itself logs its reason. The only shared
 * state is one atomic integer.
 */
#include "Platform/Privacy.h"

#include "Platform/Log.h"
#include "Platform/X11Support.h"

#include <atomic>

namespace Platform::Privacy {

namespace {
// -1: ask the session; 0 or 1: the answer fixed by a test.
std::atomic<int> g_fixedAnswer{-1};

bool waylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}
} // namespace

QString resetAll(const QString &) { return QStringLiteral("reset"); }

bool screenRecordingGranted()
{
    if (const int fixed = g_fixedAnswer.load(); fixed >= 0)
        return fixed == 1;
    // Comes before the DISPLAY test because a Wayland session commonly sets DISPLAY as well, for
    // Xwayland.
    if (waylandSession()) {
        LogInfo("screen recording: a Wayland session, no X11 display to capture");
        return false;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        LogInfo("screen recording: no X11 display ($DISPLAY is not set)");
        return false;
    }
    std::string error;
    const x11::DisplayPtr dpy = x11::openDisplay({}, &error);
    if (!dpy) {
        LogInfo("screen recording: {}", error);
        return false;
    }
    // Xwayland names itself by an extension: it shows only the X clients.
    int opcode = 0, event = 0, errorBase = 0;
    // Only the presence of the extension counts; the three numbers are filled because the call
    // demands them.
    if (XQueryExtension(dpy.get(), "XWAYLAND", &opcode, &event, &errorBase)) {
        LogInfo("screen recording: the X display is Xwayland, no X11 session to capture");
        return false;
    }
    return true;
}

bool inputMonitoringGranted() { return true; }

void setScreenRecordingGrantedForTesting(std::optional<bool> answer)
{
    g_fixedAnswer = answer ? (*answer ? 1 : 0) : -1;
}

} // namespace Platform::Privacy
