/*
 * Shows the application's name and version and runs the update check started by hand. The button
 * asks UpdateController for a check and puts up the updating tip; the answer comes back as a
 * notification, which is moved to the main queue and ends in noNeedUpdate, update_requestFail or
 * popUpdateDialog. Each of these closes the updating tip first and then shows its own window. Two
 * more notifications start the update itself and quit the application. The observers are
 * registered in the constructor, so the shared instance must have been created before any of these
 * posts can be handled.
 */
#include "CustomMenu/SettingWindow/AboutWindowController.h"

#include "App/AppIcons.h"
#include "App/VemoraGlobal.h"
#include "Others/FlatButton.h"
#include "Others/OtherTipWindowController.h"
#include "Others/Theme.h"
#include "Platform/Dispatch.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "UpdateMain/UpdateController.h"
#include "UpdateMain/UpdateDetailDialog.h"
#include "UpdateMain/UpdatingTipsWindowController.h"
#include "Version.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

using namespace Platform;

AboutWindowController *AboutWindowController::sharedInteractionTipWindow()
{
    static AboutWindowController *shared = new AboutWindowController; // lives for the process
    return shared;
}

AboutWindowController::AboutWindowController() : QWidget(nullptr, Qt::Dialog)
{
    setWindowTitle(Localized("About_WindowTipTittle"));
    Theme::setWindowBackground(this);

    about_imageView = new QLabel(this);
    about_imageView->setPixmap(AppIcons::applicationIcon().pixmap(72, 72));
    about_imageView->setAccessibleName(QString::fromLatin1(vemora::kBundleName));
    about_imageView->setAccessibleDescription("about_imageView");
    about_appName = new QLabel(QString::fromLatin1(vemora::kBundleName), this);
    Theme::styleTextLabel(about_appName, 20, true);
    about_appName->setAccessibleDescription("about_appName");
    about_appVersion = new QLabel(QStringLiteral("v.%1").arg(QString::fromLatin1(vemora::kShortVersion)), this);
    Theme::styleTextLabel(about_appVersion, Theme::kNoteSize);
    about_appVersion->setAccessibleDescription("about_appVersion");

    about_versionUpdateButton = new FlatButton(Localized("About_VersionUpdateButton"), this);
    about_versionUpdateButton->setObjectName("CheckUpdate");
    about_versionUpdateButton->setFocusPolicy(Qt::NoFocus); // no focus ring
    about_versionUpdateButton->setAccessibleName(Localized("About_VersionUpdateButton"));
    about_versionUpdateButton->setAccessibleDescription("about_versionUpdateButton");
    Theme::styleDialogButton(about_versionUpdateButton, true);
    // Set after styleDialogButton, so this fixed size holds whatever size the styling may have
    // chosen.
    about_versionUpdateButton->setFixedSize(180, 38);

    about_privacyPolicyButton = new FlatButton(Localized("About_PrivacyPolicyButton"), this);
    about_privacyPolicyButton->setAccessibleName(Localized("About_PrivacyPolicyButton"));
    about_privacyPolicyButton->setAccessibleDescription("about_privacyPolicyButton");
    about_separateLabel = new QLabel(QStringLiteral("|"), this);
    about_separateLabel->setAccessibleDescription("about_separateLabel");
    about_serviceAgreementButton = new FlatButton(Localized("About_ServiceAgreementButton"), this);
    about_serviceAgreementButton->setAccessibleName(Localized("About_ServiceAgreementButton"));
    about_serviceAgreementButton->setAccessibleDescription("about_serviceAgreementButton");

    about_copyRightOne = new QLabel(Localized("About_CopyRightOne"), this);
    about_copyRightOne->setStyleSheet(Theme::textStyle(Theme::kTextSecondary, Theme::kCaptionSize));
    about_copyRightOne->setAccessibleDescription("about_copyRightOne");
    about_copyRightTwo = new QLabel(Localized("About_CopyRightTwo"), this);
    about_copyRightTwo->setStyleSheet(Theme::textStyle(Theme::kTextSecondary, Theme::kCaptionSize));
    about_copyRightTwo->setAccessibleDescription("about_copyRightTwo");
    // contains() also matches a longer value that has this code somewhere inside it.
    if (VemoraGlobal::getLanguage().contains(QLatin1String("pt-BR"))) {
        QFont light = QApplication::font();
        light.setPointSize(12);
        light.setWeight(QFont::Light);
        // This replaces the style sheet set above with one that names only the colour. A font
        // given in a style sheet takes precedence over setFont, so the light 12 point font would
        // otherwise not show.
        about_copyRightTwo->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::kTextSecondary)));
        about_copyRightTwo->setFont(light);
    }
    for (QLabel *l : {about_copyRightOne, about_copyRightTwo}) {
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignCenter);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 26, 30, 20);
    layout->setSpacing(8);
    layout->addWidget(about_imageView, 0, Qt::AlignHCenter);
    layout->addWidget(about_appName);
    layout->addWidget(about_appVersion);
    layout->addSpacing(12);
    layout->addWidget(about_versionUpdateButton, 0, Qt::AlignHCenter);
    layout->addWidget(about_privacyPolicyButton, 0, Qt::AlignHCenter);
    layout->addWidget(about_separateLabel, 0, Qt::AlignHCenter);
    layout->addWidget(about_serviceAgreementButton, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    layout->addWidget(about_copyRightOne);
    layout->addWidget(about_copyRightTwo);
    setFixedSize(360, 340);

    connect(about_versionUpdateButton, &QPushButton::clicked, this,
            &AboutWindowController::about_versionUpdateButtonClickAction);
    connect(about_privacyPolicyButton, &QPushButton::clicked, this,
            &AboutWindowController::about_privacyPolicyButtonClickAction);
    connect(about_serviceAgreementButton, &QPushButton::clicked, this,
            &AboutWindowController::about_serviceAgreementButtonClickAction);

    // Observers from the first loading to the end of the run. Posts may come
    // from any thread; the handlers run on the main queue.
    auto &center = NotificationCenter::defaultCenter();
    // Builds an observer from a handler without arguments. The callback runs on the posting thread
    // and only queues the call; the QPointer is tested again on the main queue, because the window
    // may be gone by the time the queued call runs.
    auto onMain = [this](void (AboutWindowController::*handler)()) {
        return [this, handler](const Notification &) {
            QPointer<AboutWindowController> self(this);
            dispatch_main([self, handler] {
                if (self)
                    (self.data()->*handler)();
            });
        };
    };
    center.addObserver("TerminateSelfForUpdate", this, onMain(&AboutWindowController::terminateSelf));
    center.addObserver("noNeedUpdate", this, onMain(&AboutWindowController::noNeedUpdate));
    center.addObserver("update_requestFail", this, [this](const Notification &n) {
        // The pointer form of any_cast gives null for an empty or differently typed payload
        // instead of throwing. Such a post counts as Unreachable, which leads to the
        // Update_ConnectFail text.
        const UpdateCheckFailure *kind = std::any_cast<UpdateCheckFailure>(&n.object);
        const UpdateCheckFailure why = kind ? *kind : UpdateCheckFailure::Unreachable;
        QPointer<AboutWindowController> self(this);
        // The value is captured as a copy, since the notification is only borrowed for the length
        // of the callback.
        dispatch_main([self, why] {
            if (self)
                self->update_requestFail(why);
        });
    });
    center.addObserver("VemoraStartUpdate", this, onMain(&AboutWindowController::StartUpdate));
    // A post that carries no QString still opens the dialog, with empty details.
    center.addObserver("popUpdateDialog", this, [this](const Notification &n) {
        QString details;
        if (const QString *s = std::any_cast<QString>(&n.object))
            details = *s;
        QPointer<AboutWindowController> self(this);
        dispatch_main([self, details] {
            if (self)
                self->popUpdateDialog(details);
        });
    });

    // The two links have empty click actions, so they are hidden together with the separator.
    // Hidden widgets take no room in the layout, and the version button is followed directly by
    // the stretch.
    about_privacyPolicyButton->hide();
    about_serviceAgreementButton->hide();
    about_separateLabel->hide();
}

// Without the removal the centre would keep callbacks that hold a dangling this. The destructor is
// defined here and not in the header because the unique_ptr members need the complete
// UpdateController and UpdateDetailDialog types to delete them.
AboutWindowController::~AboutWindowController() { NotificationCenter::defaultCenter().removeObserver(this); }

void AboutWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

void AboutWindowController::about_versionUpdateButtonClickAction()
{
    UpdateNotificationReceived();
    showUpdatingTipsWindow();
}

void AboutWindowController::UpdateNotificationReceived()
{
    // Made at the first use and then kept, so later checks and StartUpdate work on the same
    // controller.
    if (!updateController)
        updateController = std::make_unique<UpdateController>();
    updateController->getSoftwareUpdate(1);
}

void AboutWindowController::showUpdatingTipsWindow()
{
    // The tip is a shared window that is only borrowed here; the pointer is kept so that
    // closeUpdatingTip can reach it.
    updatingTipsWindowController = UpdatingTipsWindowController::sharedUpdatingTipsWindow();
    updatingTipsWindowController->showWindow();
}

void AboutWindowController::closeUpdatingTip()
{
    // Null until the first check by hand. Answers can arrive without one, because the
    // notifications are not tied to the button.
    if (updatingTipsWindowController)
        updatingTipsWindowController->close();
}

void AboutWindowController::noNeedUpdate()
{
    closeUpdatingTip();
    creatOtherTipWindow(Localized("Master_Update"), Localized("ConfirmButton"), QStringLiteral("about_update_noNeed"));
}

void AboutWindowController::update_requestFail(UpdateCheckFailure why)
{
    closeUpdatingTip();
    // "Check the network" only where the network may be the cause.
    const char *text = why == UpdateCheckFailure::NoService               ? "Update_NoService"
                       : why == UpdateCheckFailure::CertificateNotTrusted ? "Update_CertificateNotTrusted"
                                                                          : "Update_ConnectFail";
    creatOtherTipWindow(Localized(text), Localized("ConfirmButton"), QStringLiteral("about_update_requestFail"));
}

void AboutWindowController::popUpdateDialog(const QString &details)
{
    closeUpdatingTip();
    // One dialog is reused for all answers, so setUpdateDetails below has to replace the text of
    // the previous one.
    if (!updateDialog)
        updateDialog = std::make_unique<UpdateDetailDialog>();
    updateDialog->showWindow(1);
    if (QScreen *screen = updateDialog->screen()) {
        const QRect s = screen->availableGeometry();
        // Subtracting the dialog's own centre gives the top left corner that centres it. On an
        // available area of 1920 by 1040 at 0, 0 the centre is 959, 519; a 400 by 300 dialog has
        // its centre at 199, 149, so it moves to 760, 370. availableGeometry leaves out areas such
        // as the menu bar and Dock.
        updateDialog->move(s.center() - updateDialog->rect().center());
    }
    updateDialog->setUpdateDetails(details);
}

void AboutWindowController::StartUpdate()
{
    // An update can be started before any check was made by hand, so the controller may not exist
    // yet.
    if (!updateController)
        updateController = std::make_unique<UpdateController>();
    updateController->UpdateSoftware();
}

void AboutWindowController::terminateSelf() { QApplication::quit(); }

void AboutWindowController::creatOtherTipWindow(const QString &text, const QString &buttonTitle,
                                                const QString &buttonIdentify)
{
    // The tip window is shared, so text, title and identifier are all set again at each use; a
    // value left out would remain from the last caller. The object name tells whoever handles the
    // button which tip was answered.
    otherTipWindowController = OtherTipWindowController::sharedOtherTipWindow();
    otherTipWindowController->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    otherTipWindowController->otherTipWindow_textLabel()->setText(text);
    otherTipWindowController->otherTipWindow_button()->setText(buttonTitle);
    otherTipWindowController->otherTipWindow_button()->setAccessibleName(buttonTitle);
    otherTipWindowController->otherTipWindow_button()->setObjectName(buttonIdentify);
    otherTipWindowController->show();
    otherTipWindowController->raise();
}

void AboutWindowController::closeEvent(QCloseEvent *event)
{
    // The tips are separate windows and would stay on screen after this one. The update dialog is
    // left open, and a check that is already running is not stopped.
    closeUpdatingTip();
    if (otherTipWindowController)
        otherTipWindowController->close();
    QWidget::closeEvent(event);
}

void AboutWindowController::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // close() passes through closeEvent, so Escape takes the tips away as well.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
