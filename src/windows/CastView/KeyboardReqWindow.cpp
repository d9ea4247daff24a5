/*
 * Builds a small stay-on-top dialog with a tip, a tick box and two buttons, and carries out the
 * answer. The confirm button runs openSys, which saves the tick box and launches the on-screen
 * keyboard; the cancel button runs closeWin, which saves nothing. Both end in close(), and that
 * also destroys the object.
 */
#include "CastView/KeyboardReqWindow.h"

#include "Others/FlatButton.h"
#include "Others/Theme.h"
#include "Platform/OnScreenKeyboard.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

KeyboardReqWindow::KeyboardReqWindow() : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    // Closing deletes the object, so it must be created with new, and a holder needs a guarded
    // pointer such as the panel's QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Vemora - On-screen Keyboard");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button)); // the control background colour
    setPalette(pal);

    tvContent = new QLabel(Localized("KdbTipContent"), this);
    tvContent->setTextFormat(Qt::PlainText);
    tvContent->setWordWrap(true);
    tvContent->setStyleSheet(Theme::textStyle(Theme::kText, Theme::kBodySize));
    tvContent->setAccessibleDescription("tvContent");
    cbShow = new QCheckBox(Localized("KdbTipNeverShow"), this);
    cbShow->setAccessibleName(cbShow->text());
    cbShow->setAccessibleDescription("cbShow");
    auto *openButton = new FlatButton(Localized("ConfirmButton"), this);
    Theme::styleDialogButton(openButton, true);
    btnOpen = openButton;
    btnOpen->setAccessibleName(btnOpen->text());
    btnOpen->setAccessibleDescription("btnOpen");
    btnOpen->setDefault(true);
    auto *closeButton = new FlatButton(Localized("CancelButton"), this);
    Theme::styleDialogButton(closeButton, false);
    btnClose = closeButton;
    btnClose->setAccessibleName(btnClose->text());
    btnClose->setAccessibleDescription("btnClose");

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(14);
    layout->addWidget(tvContent, 1);
    layout->addWidget(cbShow);
    layout->addLayout(Theme::buttonRow(closeButton, openButton));
    connect(btnOpen, &QPushButton::clicked, this, &KeyboardReqWindow::openSys);
    connect(btnClose, &QPushButton::clicked, this, &KeyboardReqWindow::closeWin);
    resize(440, 200);
    btnOpen->setFocus();
}

void KeyboardReqWindow::openSys()
{
    // The choice is written on each confirm, ticked or not: confirming with the box clear stores 0
    // and so replaces an earlier 1. Cancelling leaves the stored value as it was, even with the
    // box ticked.
    const int state = cbShow->isChecked() ? 1 : 0;
    Platform::SysLog("cbshow state={}", state);
    Platform::UserDefaults::standard().setInteger("veShowKbodTip", state);
    Platform::OnScreenKeyboard::launch();
    // Comes last because it schedules the deletion of this window and its tick box.
    close();
}

void KeyboardReqWindow::closeWin() { close(); }
