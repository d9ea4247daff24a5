// WindowGlobals: the search view and the only window, the status item and the
// overlay that makes the window ignore the mouse.
#include "App/WindowGlobals.h"

#include "App/AppIcons.h"
#include "App/MainWindow.h"
#include "App/VemoraGlobal.h"
#include "Others/IgnoreMouseView.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include <mutex>

namespace {

// QPointers, so a widget that has been destroyed reads as null instead of as a stale address. The
// mutex covers only reading and replacing the two pointers; work on the widgets themselves stays
// on the main thread.
struct WindowObjects {
    std::mutex mutex;
    QPointer<QWidget> searchView;
    QPointer<MainWindow> onlyWindow;
};

WindowObjects &windowObjects()
{
    static WindowObjects *o = new WindowObjects; // lives for the whole run
    return *o;
}

// Main thread only.
QSystemTrayIcon *g_statusItem = nullptr;
// A QPointer because the overlay becomes a child of the window's content while it is in use and is
// destroyed with it; the next call then finds null and makes a new one.
QPointer<IgnoreMouseView> g_ignoreMouseView;

void showCastingImage(bool isCasting)
{
    if (g_statusItem)
        g_statusItem->setIcon(AppIcons::statusIcon(isCasting));
}

} // namespace

void WindowGlobals::setSearchView(QWidget *view)
{
    WindowObjects &o = windowObjects();
    std::lock_guard lock(o.mutex);
    o.searchView = view;
}

QWidget *WindowGlobals::getSearchView()
{
    WindowObjects &o = windowObjects();
    std::lock_guard lock(o.mutex);
    return o.searchView.data();
}

// Since null is ignored, the stored pointer turns null again only when the window itself is
// destroyed.
void WindowGlobals::setOnlyWindow(MainWindow *window)
{
    if (!window)
        return;
    WindowObjects &o = windowObjects();
    std::lock_guard lock(o.mutex);
    o.onlyWindow = window;
}

MainWindow *WindowGlobals::getOnlyWindow()
{
    WindowObjects &o = windowObjects();
    std::lock_guard lock(o.mutex);
    return o.onlyWindow.data();
}

void WindowGlobals::initStatusItem(QMenu *menu)
{
    if (!g_statusItem)
        g_statusItem = new QSystemTrayIcon(AppIcons::statusIcon(false));
    VemoraGlobal::setCastingChangedHook(&showCastingImage);
    g_statusItem->setToolTip("Vemora");
    g_statusItem->setContextMenu(menu);
    // A left click opens the same menu as a right click: some panels give
    // the right click no menu of ours.
    QObject::connect(g_statusItem, &QSystemTrayIcon::activated, g_statusItem,
                     [](QSystemTrayIcon::ActivationReason reason) {
                         // Trigger is the plain click. The menu is looked up at click time, so a
                         // menu set later is the one that opens.
                         if (reason == QSystemTrayIcon::Trigger && g_statusItem->contextMenu())
                             g_statusItem->contextMenu()->popup(QCursor::pos());
                     });
    g_statusItem->show();
}

QSystemTrayIcon *WindowGlobals::getStatusItem() { return g_statusItem; }

void WindowGlobals::setIgnoreWindowMouseEvent(bool ignore)
{
    MainWindow *window = getOnlyWindow();
    QWidget *content = window ? window->centralWidget() : nullptr;
    if (!g_ignoreMouseView) {
        g_ignoreMouseView = new IgnoreMouseView;
        if (content)
            g_ignoreMouseView->setGeometry(content->rect());
        g_ignoreMouseView->hide();
    }
    if (!content)
        return;
    const bool isSubview = g_ignoreMouseView->parentWidget() == content && g_ignoreMouseView->isVisible();
    if (ignore && !isSubview) {
        // setParent hides a widget, so show() has to come after it. The rectangle is in the
        // content's own coordinates: a content of 860 x 630 gives (0, 0, 860, 630). raise() puts
        // the overlay above its siblings.
        g_ignoreMouseView->setParent(content);
        g_ignoreMouseView->setGeometry(content->rect());
        g_ignoreMouseView->show();
        g_ignoreMouseView->raise();
    } else if (!ignore && isSubview) {
        g_ignoreMouseView->hide();
        // Without a parent the overlay is not destroyed along with the content, and the next
        // ignore request can use it again.
        g_ignoreMouseView->setParent(nullptr);
    }
}
