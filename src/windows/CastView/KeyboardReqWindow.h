#pragma once
// The keyboard tip: shown when the receiver asks for the on-screen keyboard
// and none can be shown here. "Open" stores the never-show choice and starts
// the on-screen keyboard when one is installed; "Close" only closes.
//
// Thread rule: main thread only. Deletes itself when closed.

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

class KeyboardReqWindow : public QWidget {
    Q_OBJECT
public:
    KeyboardReqWindow();

    QLabel *tvContent = nullptr;
    QCheckBox *cbShow = nullptr;
    QPushButton *btnOpen = nullptr;
    QPushButton *btnClose = nullptr;

    void openSys();
    void closeWin();
};
