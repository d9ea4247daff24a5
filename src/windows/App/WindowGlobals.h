#pragma once
// The process-wide hub, the window layer's part: the main window, the search
// view remembered at launch, the status item and the overlay that makes the
// window ignore the mouse. Class methods only; the core part of the hub is
// VemoraGlobal, whose casting hook this part sets for the status item's image.
//
// Thread rule: main thread only, except the two window objects (guarded like
// the rest of the hub's objects).

class MainWindow;
class QMenu;
class QSystemTrayIcon;
class QWidget;

class WindowGlobals {
public:
    WindowGlobals() = delete;

    static void setSearchView(QWidget *view);
    static QWidget *getSearchView();
    static void setOnlyWindow(MainWindow *window); // null is ignored
    static MainWindow *getOnlyWindow();

    // Makes the status item with the menu; its image follows the casting flag.
    static void initStatusItem(QMenu *menu);
    static QSystemTrayIcon *getStatusItem();
    static void setIgnoreWindowMouseEvent(bool ignore);
};
