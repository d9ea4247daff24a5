/*
 * Asks whether to open the on-screen keyboard and stores whether to ask again. Confirming saves
 * the box, launches the keyboard and closes the window, while cancelling only closes it. The
 * stored value is what CastViewController reads before it shows this window again.
 */
#include "CastView/KeyboardReqWindow.h"

#include "Platform/OnScreenKeyboard.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

KeyboardReqWindow::KeyboardReqWindow() : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    // There is no parent to free the window, so closing it has to. Whoever keeps a pointer must
    // not use it after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Vemora - On-screen Keyboard");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));  // the control background colour
    setPalette(pal);

    tvContent = new QLabel(Localized("KdbTipContent"), this);
    tvContent->setTextFormat(Qt::PlainText);
    tvContent->setWordWrap(true);
    tvContent->setAccessibleDescription("tvContent");
    cbShow = new QCheckBox(Localized("KdbTipNeverShow"), this);
    cbShow->setAccessibleName(cbShow->text());
    cbShow->setAccessibleDescription("cbShow");
    btnOpen = new QPushButton(Localized("ConfirmButton"), this);
    btnOpen->setAccessibleName(btnOpen->text());
    btnOpen->setAccessibleDescription("btnOpen");
    btnOpen->setDefault(true);
    btnClose = new QPushButton(Localized("CancelButton"), this);
    btnClose->setAccessibleName(btnClose->text());
    btnClose->setAccessibleDescription("btnClose");

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(cbShow);
    buttons->addStretch(1);
    buttons->addWidget(btnClose);
    buttons->addWidget(btnOpen);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    layout->addWidget(tvContent, 1);
    layout->addLayout(buttons);
    connect(btnOpen, &QPushButton::clicked, this, &KeyboardReqWindow::openSys);
    connect(btnClose, &QPushButton::clicked, this, &KeyboardReqWindow::closeWin);
    resize(440, 170);
    // Focus starts on the confirm button rather than on the check box.
    btnOpen->setFocus();
}

void KeyboardReqWindow::openSys()
{
    const int state = cbShow->isChecked() ? 1 : 0;
    Platform::SysLog("cbshow state={}", state);
    // Saved on confirming only, so a box ticked before cancelling is forgotten. Ticked stores 1,
    // and the next request skips this window; unticked stores 0.
    Platform::UserDefaults::standard().setInteger("veShowKbodTip", state);
    Platform::OnScreenKeyboard::launch();
    close();
}

void KeyboardReqWindow::closeWin() { close(); }
