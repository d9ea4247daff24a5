#include "HostPreview/VerticalHostPreviewWindowController.h"

#include "Platform/Log.h"

#include <QScreen>

VerticalHostPreviewWindowController::VerticalHostPreviewWindowController()
    : HostPreviewWindow({"HostPreview_VerticalTitle", true})
{
    // No zoom button. Window managers take the buttons from the hints only
    // when the flags are customised, so the remaining ones are named.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

QSize VerticalHostPreviewWindowController::frameSizeFor(int screenHeight, int panelHeight)
{
    const int h = 16 * (screenHeight / 16) - panelHeight;
    return {h * 9 / 16, h};
}

void VerticalHostPreviewWindowController::resetWindowSize()
{
    const QScreen *screen = targetScreen();
    if (!screen)
        return;
    // The desktop's panels take the place of the menu bar.
    const int panel = screen->geometry().height() - screen->availableGeometry().height();
    const QSize frame = frameSizeFor(screen->geometry().height(), panel);
    Platform::SysLog("height = {}, width = {}", frame.height(), frame.width());
    // The 9:16 frame is the largest wanted; the title bar and the toolbar
    // must fit on the screen too, so the fit may make it smaller.
    fitOnScreen(frame);
}
