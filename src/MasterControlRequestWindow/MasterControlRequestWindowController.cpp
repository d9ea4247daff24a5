/*
 * Shows one shared question dialog with a text, a confirm button and a cancel button. The caller
 * sets the text, the titles and the confirm identifier, then shows the window. The identifier
 * decides what a click does: for "cast_serverInviteCast" the answer is sent to the receiver and
 * posted as a notification, while with any other identifier a click just hides the dialog.
 */
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"

#include "App/VemoraGlobal.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The first call builds the widget, so it must come on the main thread after the QApplication
// exists.
MasterControlRequestWindowController *MasterControlRequestWindowController::sharedInteractionTipWindow()
{
    // Lives for the whole run, like the application's other shared windows.
    static MasterControlRequestWindowController *shared = new MasterControlRequestWindowController;
    return shared;
}

MasterControlRequestWindowController::MasterControlRequestWindowController() : QWidget(nullptr, Qt::Dialog)
{
    setWindowTitle(Localized("Master_InviteCastTitle"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(246, 248, 253));
    setPalette(p);

    masterConReq_multiText = new QLabel(this);
    masterConReq_multiText->setTextFormat(Qt::PlainText);  // receiver text is never rich text
    masterConReq_multiText->setWordWrap(true);
    masterConReq_multiText->setAccessibleDescription("masterConReq_multiText");
    masterConReq_horizontalLine = new QFrame(this);
    masterConReq_horizontalLine->setFrameShape(QFrame::HLine);
    masterConReq_horizontalLine->setAccessibleDescription("masterConReq_horizontalLine");
    masterConReq_cancelButton = new QPushButton(this);
    masterConReq_cancelButton->setAccessibleDescription("masterConReq_cancelButton");
    masterConReq_confirmButton = new QPushButton(this);
    masterConReq_confirmButton->setAccessibleDescription("masterConReq_confirmButton");
    masterConReq_confirmButton->setDefault(true);
    // These are the starting titles; a caller may replace them later through the same method.
    setButtonTitles("ConfirmButton", "CancelButton");

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(masterConReq_cancelButton);
    buttons->addWidget(masterConReq_confirmButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(masterConReq_multiText);
    layout->addWidget(masterConReq_horizontalLine);
    layout->addLayout(buttons);
    setFixedWidth(360);

    connect(masterConReq_confirmButton, &QPushButton::clicked, this, [this] { masterConReq_confirmButtonClickAction(); });
    connect(masterConReq_cancelButton, &QPushButton::clicked, this, [this] { masterConReq_cancelButtonClickAction(); });
}

void MasterControlRequestWindowController::showWindow()
{
    // Changing a window flag hides a visible widget in Qt, so the flag has to be set before
    // show().
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    raise();
    activateWindow();
}

// Only hides the shared window, which sends no close event. The text, titles and identifier stay
// as they are until they are set again.
void MasterControlRequestWindowController::close() { hide(); }

bool MasterControlRequestWindowController::isWindowVisible() const { return isVisible(); }

void MasterControlRequestWindowController::setText(const QString &text) { masterConReq_multiText->setText(text); }

QString MasterControlRequestWindowController::text() const { return masterConReq_multiText->text(); }

// The identifier is kept as the confirm button's object name, so no separate field is needed. Both
// click actions read it at the moment of the click, so it must be set before the user can answer.
void MasterControlRequestWindowController::setConfirmIdentifier(const QString &identifier)
{
    masterConReq_confirmButton->setObjectName(identifier);
}

QString MasterControlRequestWindowController::confirmIdentifier() const { return masterConReq_confirmButton->objectName(); }

// Takes localisation keys, not finished text. The accessible names are set along with the titles
// so that the two stay the same.
void MasterControlRequestWindowController::setButtonTitles(const QString &confirmKey, const QString &cancelKey)
{
    masterConReq_confirmButton->setText(Localized(confirmKey));
    masterConReq_confirmButton->setAccessibleName(Localized(confirmKey));
    masterConReq_cancelButton->setText(Localized(cancelKey));
    masterConReq_cancelButton->setAccessibleName(Localized(cancelKey));
}

// Gives the localised text on the button, not the key passed to setButtonTitles.
QString MasterControlRequestWindowController::confirmTitle() const { return masterConReq_confirmButton->text(); }

QString MasterControlRequestWindowController::cancelTitle() const { return masterConReq_cancelButton->text(); }

// For an invitation the reply 1 goes to the receiver first, then confirmInviteCast is posted, and
// the dialog is hidden last.
void MasterControlRequestWindowController::masterConReq_confirmButtonClickAction()
{
    if (confirmIdentifier() == "cast_serverInviteCast") {
        VemoraGlobal::sendJsonToReceive(JsonDict{{"replyCastInvite", 1}});
        Platform::NotificationCenter::defaultCenter().post("confirmInviteCast");
    }
    close();
}

// Mirrors the confirm action with the reply 0 and cancelInviteCast. It tests the same identifier,
// since the cancel button carries none of its own.
void MasterControlRequestWindowController::masterConReq_cancelButtonClickAction()
{
    if (confirmIdentifier() == "cast_serverInviteCast") {
        VemoraGlobal::sendJsonToReceive(JsonDict{{"replyCastInvite", 0}});
        Platform::NotificationCenter::defaultCenter().post("cancelInviteCast");
    }
    close();
}
