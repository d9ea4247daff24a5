#pragma once
// The location tip: asks the user to allow location, which reading the Wi-Fi
// name needs on some systems. Shown at launch when the location status is
// not "authorised". Linux needs no location permission for that (the
// location monitor always reports "authorised"), so the confirm button has no
// settings pane to open: it logs and closes.
//
// Thread rule: main thread only.

#include <QWidget>

class FlatButton;
class QLabel;

class LocationTipsWinController : public QWidget {
    Q_OBJECT
public:
    static LocationTipsWinController *sharedLocationTipWindow();

    // Shows the one window above the others.
    void showPack();
    void cancelBtnClickAction();
    void confirmBtnClickAction();

    QLabel *tipsLabel = nullptr;
    FlatButton *cancelBtn = nullptr;
    FlatButton *confirmBtn = nullptr;

private:
    LocationTipsWinController();
};
