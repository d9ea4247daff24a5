/*
 * Shows the update offer and turns the user's answer into a notification or a stored time.
 * showWindow() must run before the buttons matter, since it sets the kind and the can-update flag
 * that both button actions read. Accepting posts a notification whose name depends on the kind;
 * declining a launch-time offer stores the current time in the user defaults. launchOfferDue()
 * later compares that time with the same clock, which tests can replace.
 */
#include "UpdateMain/UpdateDetailDialog.h"

#include "Others/FlatButton.h"
#include "Others/OtherTipWindowController.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "UpdateMain/VEBasicUpdateDriver.h"
#include "Version.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {
// Returns a reference to the one stored clock, so the setter assigns it in place. While it is
// empty, it tests as false and wallClockNow() uses the system time.
std::function<double()> &clockOverride()
{
    static std::function<double()> clock;
    return clock;
}

} // namespace

UpdateDetailDialog::UpdateDetailDialog()
{
    // Each window has a title of its own; the bundle name starts it.
    setWindowTitle(QStringLiteral("%1 - Update").arg(QString::fromLatin1(vemora::kBundleName)));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    Theme::setWindowBackground(this);

    updateTitle = new QLabel(Localized("Update_Available"), this);
    Theme::styleTextLabel(updateTitle, Theme::kTitleSize, true);
    updateTitle->setAccessibleDescription("updateTitle");
    updateDTitle = new QLabel(Localized("Update_Detail"), this);
    Theme::styleTextLabel(updateDTitle, Theme::kNoteSize);
    updateDTitle->setAccessibleDescription("updateDTitle");
    // The service's text is shown as plain text, never interpreted.
    updateDetails = new QPlainTextEdit(this);
    updateDetails->setReadOnly(true);
    updateDetails->setAccessibleName(Localized("Update_Detail"));
    updateDetails->setAccessibleDescription("updateDetails");
    updateDetails->setStyleSheet(
        QStringLiteral("QPlainTextEdit { color: %1; background: %2; border: 1px solid %3;"
                       " border-radius: 8px; padding: 6px; }")
            .arg(Theme::css(Theme::kText), Theme::css(Theme::kSurface), Theme::css(Theme::kBorder)));
    updateBtn = new FlatButton(Localized("Update_Now"), this);
    updateBtn->setAccessibleName(Localized("Update_Now"));
    updateBtn->setAccessibleDescription("updateBtn");
    Theme::styleDialogButton(updateBtn, true);
    cancelBtn = new FlatButton(Localized("Update_Cancel"), this);
    cancelBtn->setAccessibleName(Localized("Update_Cancel"));
    cancelBtn->setAccessibleDescription("cancelBtn");
    Theme::styleDialogButton(cancelBtn, false);

    cannotUpdateNote = new QLabel(Localized("Update_UsePackageManager"), this);
    Theme::styleTextLabel(cannotUpdateNote, Theme::kNoteSize);
    cannotUpdateNote->setAccessibleDescription("cannotUpdateNote");
    // Hidden until showWindow() has asked whether this install can be replaced.
    cannotUpdateNote->hide();

    QHBoxLayout *buttons = Theme::buttonRow(cancelBtn, updateBtn);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(updateTitle);
    layout->addWidget(updateDTitle);
    // Stretch 1 gives the text box the spare height of the fixed-size window, so it is the part
    // that shrinks when the note is shown.
    layout->addWidget(updateDetails, 1);
    layout->addWidget(cannotUpdateNote);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    setFixedSize(480, 340);

    connect(updateBtn, &QPushButton::clicked, this, &UpdateDetailDialog::updateNow);
    connect(cancelBtn, &QPushButton::clicked, this, &UpdateDetailDialog::closeDialog);
}

// The update button and the note exclude each other. Without self-update the remaining button
// reads as a confirmation but still runs closeDialog(), so for kind 0 it starts the quiet period
// as well.
void UpdateDetailDialog::showWindow(int kind)
{
    m_fromType = kind;
    // Asked each time: the answer follows the running client's install tree.
    m_canUpdateItself = VEBasicUpdateDriver::installLocation().installable;
    updateBtn->setVisible(m_canUpdateItself);
    cannotUpdateNote->setVisible(!m_canUpdateItself);
    const QString close = Localized(m_canUpdateItself ? "Update_Cancel" : "ConfirmButton");
    cancelBtn->setText(close);
    cancelBtn->setAccessibleName(close);
    update();
    show();
    raise();
    activateWindow();
}

void UpdateDetailDialog::setUpdateDetails(const QString &text) { updateDetails->setPlainText(text); }

// The two kinds post different names, so each owner can react to its own offer. Any other kind
// posts nothing and the window just closes.
void UpdateDetailDialog::updateNow()
{
    // The button is hidden in this case, but the method is public and can be called directly.
    if (!m_canUpdateItself)
        return;
    auto &center = Platform::NotificationCenter::defaultCenter();
    if (m_fromType == 0)
        center.post("app_VemoraStartUpdate");
    else if (m_fromType == 1)
        center.post("VemoraStartUpdate");
    close();
}

void UpdateDetailDialog::closeDialog()
{
    // Closing only hides the dialog, as delete-on-close is not set here, so the members read below
    // stay valid.
    close();
    // Only a put-off launch-time offer is remembered.
    if (m_fromType == 0)
        Platform::UserDefaults::standard().setDouble("ReqUpdateTimeRemain", wallClockNow());
}

// Example: "later" at 1,000,000 s. At 1,100,000 s the elapsed time is 100,000, below 259,200, so
// the offer stays quiet; at 1,259,200 s it is exactly 259,200 and the offer is due again.
bool UpdateDetailDialog::launchOfferDue()
{
    const double elapsed = wallClockNow() - Platform::UserDefaults::standard().doubleForKey("ReqUpdateTimeRemain");
    if (elapsed < kQuietSeconds) {
        Platform::LogInfo("Request update time remain:{:f}", elapsed);
        return false;
    }
    return true;
}

double UpdateDetailDialog::wallClockNow()
{
    if (clockOverride())
        return clockOverride()();
    // Milliseconds divided by 1000.0 keep the fraction and give the unit of kQuietSeconds.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void UpdateDetailDialog::setWallClockForTesting(std::function<double()> clock) { clockOverride() = std::move(clock); }

// The tip window is shared, so its label, button text, accessible name and object name are all set
// again on each call before it is shown.
void UpdateDetailDialog::showPackageManagerTip()
{
    auto *tip = OtherTipWindowController::sharedOtherTipWindow();
    tip->otherTipWindow_textLabel()->setText(Localized("Update_UsePackageManager"));
    tip->otherTipWindow_button()->setText(Localized("ConfirmButton"));
    tip->otherTipWindow_button()->setAccessibleName(Localized("ConfirmButton"));
    tip->otherTipWindow_button()->setObjectName(QStringLiteral("update_packageManager"));
    tip->show();
    tip->raise();
}
