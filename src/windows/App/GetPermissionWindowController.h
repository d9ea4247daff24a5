#pragma once
// The shared permission window: tells the user that the system withholds
// something the client needs (screen recording for a cast, accessibility
// for reverse control). The caller fills the title and the text and names
// the permission by the open button's identifier, "getPermission_captureScreen"
// or "getPermission_remoteControl". Linux has no settings pane to open for
// either, so nothing can be allowed here: the one button (OK) logs which one
// was asked for and closes; the deny button is kept hidden.
//
// Thread rule: main thread only.

#include <QWidget>

class FlatButton;
class QLabel;

class GetPermissionWindowController : public QWidget {
    Q_OBJECT
public:
    static GetPermissionWindowController *sharedGetPermissionWindow();

    // Shows the one window above the others with these texts and the open
    // button's identifier; a second call refills the window already shown.
    void showPermission(const QString &title, const QString &text, const QString &openButtonIdentify);

    void getPermission_openButtonClickAction();
    void getPermission_denyButtonClickAction();

    QLabel *getPermission_imageView = nullptr;
    QLabel *getPermission_title = nullptr;
    QLabel *getPermission_text = nullptr;
    FlatButton *getPermission_openButton = nullptr;
    FlatButton *getPermission_closeButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override; // Escape closes

private:
    GetPermissionWindowController();
};
