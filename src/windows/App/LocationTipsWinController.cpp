/*
 * Builds one reusable tip window with a fixed text and two buttons. showPack() takes no arguments
 * because the constructor has already set all the content; it just shows the window and brings it
 * forward. Both buttons close it, and confirm also writes a log line.
 */
#include "App/LocationTipsWinController.h"

#include "Others/FlatButton.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"

#include <QLabel>
#include <QVBoxLayout>

LocationTipsWinController *LocationTipsWinController::sharedLocationTipWindow()
{
    // Created on first use, so the QApplication must exist by then; close() only hides it, and the
    // next showPack() shows the same widgets again.
    static LocationTipsWinController *shared = new LocationTipsWinController; // lives for the process
    return shared;
}

LocationTipsWinController::LocationTipsWinController() : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle("Vemora - Location");
    Theme::setWindowBackground(this);

    tipsLabel = new QLabel(Localized("GetPermission_Title_LocationInfo"), this);
    tipsLabel->setAccessibleDescription("tipsLabel");
    Theme::styleTextLabel(tipsLabel, Theme::kNoteSize);

    cancelBtn = new FlatButton(Localized("CancelButton_Invitate"), this);
    confirmBtn = new FlatButton(Localized("GetPermission_Button_Setting"), this);
    Theme::styleDialogButton(cancelBtn, false);
    Theme::styleDialogButton(confirmBtn, true);
    cancelBtn->setAccessibleName(cancelBtn->text());
    cancelBtn->setAccessibleDescription("cancelBtn");
    confirmBtn->setAccessibleName(confirmBtn->text());
    confirmBtn->setAccessibleDescription("confirmBtn");
    connect(cancelBtn, &QPushButton::clicked, this, [this] { cancelBtnClickAction(); });
    connect(confirmBtn, &QPushButton::clicked, this, [this] { confirmBtnClickAction(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 20);
    layout->setSpacing(18);
    // The stretch of 1 gives spare height to the tip, so the button row keeps its own height. The
    // width is fixed below, which leaves the height free for a longer translation.
    layout->addWidget(tipsLabel, 1);
    layout->addLayout(Theme::buttonRow(cancelBtn, confirmBtn));
    setFixedWidth(400);
}

void LocationTipsWinController::showPack()
{
    show();
    raise();
    activateWindow();
}

void LocationTipsWinController::cancelBtnClickAction() { close(); }

void LocationTipsWinController::confirmBtnClickAction()
{
    Platform::LogInfo("location tip: no location settings to open on this system");
    close();
}
