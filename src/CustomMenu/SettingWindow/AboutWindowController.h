#pragma once
// The About window (one shared instance).

#include <QDialog>

class AboutWindowController : public QDialog {
    Q_OBJECT
public:
    static AboutWindowController *sharedInteractionTipWindow();

private:
    AboutWindowController();
};
