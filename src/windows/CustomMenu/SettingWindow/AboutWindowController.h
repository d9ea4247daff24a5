#pragma once
// The About window (one shared instance): the application's name and
// version, and a check for updates by hand (check kind 1) with the updating
// tip while it runs and a tip or the update dialog for the answer. Closing
// the window closes both tips.
//
// Thread rule: main thread only.

#include <QWidget>

#include <memory>

class FlatButton;
class QLabel;
class UpdateController;
class UpdateDetailDialog;
class UpdatingTipsWindowController;
class OtherTipWindowController;
enum class UpdateCheckFailure;

class AboutWindowController : public QWidget {
    Q_OBJECT
public:
    static AboutWindowController *sharedInteractionTipWindow();
    ~AboutWindowController() override;

    // Callers show it with showWindow().
    void showWindow();

    void about_versionUpdateButtonClickAction();
    void about_privacyPolicyButtonClickAction() {}
    void about_serviceAgreementButtonClickAction() {}

    // Notification handlers.
    void terminateSelf();
    void noNeedUpdate();
    void update_requestFail(UpdateCheckFailure why);
    void popUpdateDialog(const QString &details);
    void StartUpdate();

    QLabel *about_imageView = nullptr;
    QLabel *about_appName = nullptr;
    QLabel *about_appVersion = nullptr;
    FlatButton *about_versionUpdateButton = nullptr;
    FlatButton *about_privacyPolicyButton = nullptr;
    QLabel *about_separateLabel = nullptr;
    FlatButton *about_serviceAgreementButton = nullptr;
    QLabel *about_copyRightOne = nullptr;
    QLabel *about_copyRightTwo = nullptr;

    UpdateController *controller() const { return updateController.get(); }
    UpdateDetailDialog *dialog() const { return updateDialog.get(); }

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override; // Escape closes

private:
    AboutWindowController();
    void UpdateNotificationReceived();
    void showUpdatingTipsWindow();
    void creatOtherTipWindow(const QString &text, const QString &buttonTitle, const QString &buttonIdentify);
    void closeUpdatingTip();

    std::unique_ptr<UpdateController> updateController;
    std::unique_ptr<UpdateDetailDialog> updateDialog;
    UpdatingTipsWindowController *updatingTipsWindowController = nullptr;
    OtherTipWindowController *otherTipWindowController = nullptr;
};
