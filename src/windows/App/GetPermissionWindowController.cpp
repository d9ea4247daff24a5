/*
 * Builds one reusable window that explains a withheld permission. The constructor makes the
 * widgets and wires the buttons once; showPermission() then fills in the title, the text and an
 * identifier, and brings the window forward. The identifier travels as the open button's object
 * name, which the click handler reads back to choose its log line. Both button handlers and Escape
 * end in close(), which hides the window and leaves it ready for the next call.
 */
#include "App/GetPermissionWindowController.h"

#include "App/AppIcons.h"
#include "Others/FlatButton.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

GetPermissionWindowController *GetPermissionWindowController::sharedGetPermissionWindow()
{
    // Created on the first call, so the QApplication must exist by then. It is not deleted, which
    // keeps its widgets from being destroyed during static teardown, after the application object
    // has gone.
    static GetPermissionWindowController *shared = new GetPermissionWindowController; // lives for the process
    return shared;
}

GetPermissionWindowController::GetPermissionWindowController() : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle("Vemora - Permission");
    Theme::setWindowBackground(this);

    getPermission_imageView = new QLabel(this);
    getPermission_imageView->setPixmap(AppIcons::applicationIcon().pixmap(56, 56));
    getPermission_imageView->setAccessibleName("Vemora");
    getPermission_imageView->setAccessibleDescription("getPermission_imageView");
    getPermission_imageView->setAlignment(Qt::AlignCenter);

    getPermission_title = new QLabel(this);
    getPermission_title->setAccessibleDescription("getPermission_title");
    Theme::styleTextLabel(getPermission_title, Theme::kNameSize, true);

    getPermission_text = new QLabel(this);
    getPermission_text->setAccessibleDescription("getPermission_text");
    Theme::styleTextLabel(getPermission_text, Theme::kSmallSize);

    getPermission_openButton = new FlatButton(Localized("GetPermission_OpenButtonTitle"), this);
    getPermission_closeButton = new FlatButton(Localized("CancelButton_Invitate"), this);
    Theme::styleDialogButton(getPermission_closeButton, false);
    Theme::styleDialogButton(getPermission_openButton, true);
    // Copied from the caption, so the name that assistive tools read matches the visible text; a
    // caption changed later would need this set again.
    getPermission_openButton->setAccessibleName(getPermission_openButton->text());
    getPermission_openButton->setAccessibleDescription("getPermission_openButton");
    getPermission_closeButton->setAccessibleName(getPermission_closeButton->text());
    getPermission_closeButton->setAccessibleDescription("getPermission_closeButton");
    connect(getPermission_openButton, &QPushButton::clicked, this, [this] { getPermission_openButtonClickAction(); });
    connect(getPermission_closeButton, &QPushButton::clicked, this, [this] { getPermission_denyButtonClickAction(); });
    // Nothing can be granted from here on Linux (screen recording needs an
    // X11 session, remote control has its own prompt): the window tells and
    // has one button, OK; Escape closes it too.
    getPermission_closeButton->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 22, 28, 20);
    layout->setSpacing(12);
    layout->addWidget(getPermission_imageView);
    layout->addWidget(getPermission_title);
    layout->addWidget(getPermission_text, 1);
    layout->addSpacing(6);
    // The hidden button is still passed to the row. Showing the window does not reveal a child
    // that was hidden explicitly, and Qt layouts give such a child no space.
    layout->addLayout(Theme::buttonRow(getPermission_closeButton, getPermission_openButton));
    setFixedWidth(420);
}

void GetPermissionWindowController::showPermission(const QString &title, const QString &text,
                                                   const QString &openButtonIdentify)
{
    getPermission_title->setText(title);
    getPermission_text->setText(text);
    getPermission_openButton->setObjectName(openButtonIdentify);
    // Runs after the texts are set: the width is fixed at 420, so a longer text can only be given
    // room by more height, and a refilled window must be measured again.
    adjustSize();
    show();
    raise();
    activateWindow();
}

void GetPermissionWindowController::getPermission_openButtonClickAction()
{
    // Where the system would open its privacy pane: on Linux there is none.
    // Screen recording needs an X11 session, which only a new login gives;
    // remote control is allowed through our own consent prompt.
    const QString identify = getPermission_openButton->objectName();
    // The name is the one stored by the latest showPermission() call, so after
    // "getPermission_remoteControl" the second message is logged. Any other identifier logs
    // nothing, and the window still closes.
    if (identify == QLatin1String("getPermission_captureScreen"))
        Platform::LogInfo("permission window: screen recording needs an X11 session; no settings to open");
    else if (identify == QLatin1String("getPermission_remoteControl"))
        Platform::LogInfo(
            "permission window: remote control is allowed through the consent prompt; no settings to open");
    close();
}

void GetPermissionWindowController::getPermission_denyButtonClickAction() { close(); }

void GetPermissionWindowController::keyPressEvent(QKeyEvent *event)
{
    // A plain QWidget does not close on Escape by itself as a QDialog does. Other keys go on to
    // the base class, which keeps their default handling.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
