/*
 * Puts one question to the user in a shared two-button window and sends the answer on. A caller
 * sets the text, the confirm identifier and, if wanted, the titles and the time left, then calls
 * showWindow(). Both buttons and Escape end in one of two click actions, which read the identifier
 * to decide whether a reply and a notification go out before the window hides. The window is kept
 * and used again, so text, titles and identifier stay until they are set anew.
 */
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"

#include "App/SessionGlobals.h"
#include "Others/FlatButton.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

MasterControlRequestWindowController *MasterControlRequestWindowController::sharedInteractionTipWindow()
{
    // Lives for the whole run, like the application's other shared windows.
    static MasterControlRequestWindowController *shared = new MasterControlRequestWindowController;
    return shared;
}

MasterControlRequestWindowController::MasterControlRequestWindowController() : QWidget(nullptr, Qt::Dialog)
{
    setWindowTitle(Localized("Master_InviteCastTitle"));
    // The notice window's look and size: the shared background, the text,
    // a line, and the secondary and primary buttons.
    Theme::setWindowBackground(this);

    masterConReq_multiText = new QLabel(this);
    Theme::styleTextLabel(masterConReq_multiText, Theme::kBodySize); // receiver text is never rich text
    masterConReq_multiText->setAccessibleDescription("masterConReq_multiText");
    masterConReq_timeLeft = new QLabel(this);
    masterConReq_timeLeft->setTextFormat(Qt::PlainText);
    masterConReq_timeLeft->setStyleSheet(Theme::textStyle(Theme::kTextSecondary, Theme::kCaptionSize));
    masterConReq_timeLeft->setAccessibleDescription("masterConReq_timeLeft");
    // A hidden widget takes no room in the layout, so the window keeps its plain height until
    // setTimeLeft() shows this label.
    masterConReq_timeLeft->hide();
    masterConReq_horizontalLine = new QFrame(this);
    masterConReq_horizontalLine->setFrameShape(QFrame::HLine);
    masterConReq_horizontalLine->setFixedHeight(1);
    masterConReq_horizontalLine->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(Theme::css(Theme::kBorder)));
    masterConReq_horizontalLine->setAccessibleDescription("masterConReq_horizontalLine");
    auto *cancel = new FlatButton({}, this);
    Theme::styleDialogButton(cancel, false);
    masterConReq_cancelButton = cancel;
    masterConReq_cancelButton->setAccessibleDescription("masterConReq_cancelButton");
    auto *confirm = new FlatButton({}, this);
    Theme::styleDialogButton(confirm, true);
    masterConReq_confirmButton = confirm;
    masterConReq_confirmButton->setAccessibleDescription("masterConReq_confirmButton");
    masterConReq_confirmButton->setDefault(true);
    // setButtonTitles() writes to both buttons, which were made with empty titles, so it can run
    // only once both pointers are set.
    setButtonTitles("ConfirmButton", "CancelButton");

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    // The stretch of 1 gives spare height to the text, which keeps the line and the buttons at the
    // bottom.
    layout->addWidget(masterConReq_multiText, 1);
    layout->addWidget(masterConReq_timeLeft);
    layout->addWidget(masterConReq_horizontalLine);
    layout->addLayout(Theme::buttonRow(cancel, confirm));
    // The notice's size; a long receiver name with the time left below it
    // makes it taller, never narrower.
    setFixedWidth(400);
    resize(400, kMinimumHeight);

    // FlatButton emits clicked() itself when a mouse press completes and QPushButton emits it for
    // the keyboard, so this one signal covers both.
    connect(masterConReq_confirmButton, &QPushButton::clicked, this,
            [this] { masterConReq_confirmButtonClickAction(); });
    connect(masterConReq_cancelButton, &QPushButton::clicked, this, [this] { masterConReq_cancelButtonClickAction(); });
}

void MasterControlRequestWindowController::showWindow()
{
    // Changing a window flag makes Qt hide the window, so the flag is set before show(), not after
    // it.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    raise();
    activateWindow();
}

// Hides the window and keeps the shared instance for the next question. QWidget::close() is not
// virtual, so a call through a plain QWidget pointer does not come here.
void MasterControlRequestWindowController::close()
{
    hide();
    // Without this, a later question that has no time limit would still show the old count.
    setTimeLeft(-1);
}

void MasterControlRequestWindowController::setTimeLeft(int seconds)
{
    if (seconds < 0) {
        masterConReq_timeLeft->hide();
        return;
    }
    // The number goes into the translated text by plain replacement: with 30 seconds, "%ld"
    // becomes "30". A translation without that mark is shown unchanged.
    QString text = Localized("Master_InviteCastTimeLeft");
    text.replace(QLatin1String("%ld"), QString::number(seconds));
    masterConReq_timeLeft->setText(text);
    // isHidden() tells whether the label itself was hidden, even while the whole window is not on
    // screen; isVisible() would be false then. The height is fitted only when the label appears,
    // so the following ticks just change the number.
    if (masterConReq_timeLeft->isHidden()) {
        masterConReq_timeLeft->show();
        fitHeight();
    }
}

void MasterControlRequestWindowController::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        masterConReq_cancelButtonClickAction();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MasterControlRequestWindowController::isWindowVisible() const { return isVisible(); }

void MasterControlRequestWindowController::setText(const QString &text)
{
    // The label needs its new text first, because fitHeight() measures what the label holds now.
    masterConReq_multiText->setText(text);
    fitHeight();
}

void MasterControlRequestWindowController::fitHeight()
{
    // A top-level window does not follow its wrapped text by itself.
    layout()->activate();
    // The height depends on the width once a label wraps; otherwise the size hint is enough. At
    // the fixed width of 400, a needed height of 260 gives 400 x 260, while 150 gives the minimum
    // of 200.
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height();
    resize(width(), std::max(kMinimumHeight, needed));
}

QString MasterControlRequestWindowController::text() const { return masterConReq_multiText->text(); }

void MasterControlRequestWindowController::setConfirmIdentifier(const QString &identifier)
{
    // The identifier is kept as the button's object name, which FlatButton also reads:
    // "connectButton" and "CheckUpdate" would change the button's colours there.
    masterConReq_confirmButton->setObjectName(identifier);
}

QString MasterControlRequestWindowController::confirmIdentifier() const
{
    return masterConReq_confirmButton->objectName();
}

void MasterControlRequestWindowController::setButtonTitles(const QString &confirmKey, const QString &cancelKey)
{
    masterConReq_confirmButton->setText(Localized(confirmKey));
    masterConReq_confirmButton->setAccessibleName(Localized(confirmKey));
    masterConReq_cancelButton->setText(Localized(cancelKey));
    masterConReq_cancelButton->setAccessibleName(Localized(cancelKey));
}

QString MasterControlRequestWindowController::confirmTitle() const { return masterConReq_confirmButton->text(); }

QString MasterControlRequestWindowController::cancelTitle() const { return masterConReq_cancelButton->text(); }

void MasterControlRequestWindowController::masterConReq_confirmButtonClickAction()
{
    // The identifier is read at the moment of the click, so it must be set before the window is
    // shown. With another identifier the button only closes the window.
    if (confirmIdentifier() == "cast_serverInviteCast") {
        SessionGlobals::sendJsonToReceive(JsonDict{{"replyCastInvite", 1}});
        Platform::NotificationCenter::defaultCenter().post("confirmInviteCast");
    }
    close();
}

void MasterControlRequestWindowController::masterConReq_cancelButtonClickAction()
{
    // Mirrors the confirm action with reply 0. Escape comes here too, so leaving by the keyboard
    // still answers the invitation.
    if (confirmIdentifier() == "cast_serverInviteCast") {
        SessionGlobals::sendJsonToReceive(JsonDict{{"replyCastInvite", 0}});
        Platform::NotificationCenter::defaultCenter().post("cancelInviteCast");
    }
    close();
}
