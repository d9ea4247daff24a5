// The update dialogs and the About window: the launch-time three-day rule
// with an injected clock, what "later" stores for each kind, and the About
// window's tips for each answer of a fake HTTPS service.
#include "UpdateTestEnv.h"
#include "UpdateTestKit.h"

#include "App/AppDelegate.h"
#include "CustomMenu/SettingWindow/AboutWindowController.h"
#include "Others/FlatButton.h"
#include "Others/OtherTipWindowController.h"
#include "Others/SpinnerView.h"
#include "Platform/Localized.h"
#include "UpdateMain/UpdateController.h"
#include "UpdateMain/UpdateDetailDialog.h"
#include "UpdateMain/UpdatingTipsWindowController.h"
#include "UpdateMain/VEBasicUpdateDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QImage>
#include <QPlainTextEdit>

using namespace updatetest;

namespace {

// With SCREENSHOT_DIR set, keeps a picture of the window for a human look.
void shot(QWidget *w, const char *name)
{
    // An unset or empty variable gives an empty string, so an ordinary run neither draws nor
    // writes a picture. A second picture under the same name replaces the first.
    const QString dir = qEnvironmentVariable("SCREENSHOT_DIR");
    if (!dir.isEmpty())
        w->grab().save(dir + "/" + name + ".png");
}

// Searches the application's top-level widgets, so it finds a dialog without being told who made
// it. Dialogs that are hidden but still alive are skipped, and null means that none is on screen.
UpdateDetailDialog *visibleDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<UpdateDetailDialog *>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// Hides instead of deleting: a dialog may live on a test's stack or belong to the code under test,
// and a delete here could free it twice.
void closeAllDialogs()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<UpdateDetailDialog *>(w))
            w->hide();
}

struct DialogFixture : ::testing::Test {
    static void SetUpTestSuite() { xdg(); }
    // Seconds, as the dialogs' wall clock counts them. The clock function reads this field at each
    // call, so a test moves time by assigning to it.
    double now = 1.7e9;
    void SetUp() override
    {
        UpdateDetailDialog::setWallClockForTesting([this] { return now; });
        // The stored defaults outlive a single test; a time left by an earlier one would keep the
        // launch offer quiet.
        Platform::UserDefaults::standard().removeObject("ReqUpdateTimeRemain");
        setInstallable(true);
    }
    void TearDown() override
    {
        // The clock function captured this fixture, which is destroyed after the test, so it must
        // not stay installed.
        UpdateDetailDialog::setWallClockForTesting({});
        VEBasicUpdateDriver::setOptionsOverride(std::nullopt);
        closeAllDialogs();
    }
    // Whether the "running" client's install tree can be replaced.
    static void setInstallable(bool installable)
    {
        // Everything but the location keeps its default. The override stays in force until it is
        // replaced or TearDown removes it.
        VEBasicUpdateDriver::Options o;
        o.location.installable = installable;
        o.location.reason = installable ? QString() : QStringLiteral("a system-wide install");
        VEBasicUpdateDriver::setOptionsOverride(o);
    }
};

} // namespace

TEST_F(DialogFixture, LaunchOfferIsQuietForThreeDaysAfterLater)
{
    // A quarter of a second is exact in binary, so T + 259200 minus T is exactly 259200 and
    // rounding cannot blur the boundary case.
    const double T = 1.7e9 + 0.25;
    // Three days are 3 * 24 * 3600 = 259200 seconds. The limit is inclusive: 259199 seconds after
    // the stored time the offer stays quiet, at 259200 it shows. A clock set back by ten seconds
    // gives a negative age, which counts as still within the three days.
    struct Case {
        const char *what;
        std::optional<double> stored;
        double now;
        bool shows;
    } cases[] = {
        {"nothing stored", std::nullopt, T, true},
        {"just put off", T, T + 1, false},
        {"one second short of three days", T, T + 259199, false},
        {"exactly three days", T, T + 259200, true},
        {"later than three days", T, T + 400000, true},
        {"clock before the stored time", T, T - 10, false},
    };
    // One delegate serves all cases, so a dialog shown in one case could be found in the next;
    // that is why each round first hides them all.
    AppDelegate app;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        closeAllDialogs();
        // Each case sets or removes the time explicitly, or it would inherit the previous case's
        // value.
        if (c.stored)
            Platform::UserDefaults::standard().setDouble("ReqUpdateTimeRemain", *c.stored);
        else
            Platform::UserDefaults::standard().removeObject("ReqUpdateTimeRemain");
        now = c.now;
        // The text holds an ampersand and a tag on purpose. If the dialog read it as HTML, the
        // plain text checked below would have lost the tag.
        app.popUpdateDialog("Fixes & <i>more</i>");
        UpdateDetailDialog *d = visibleDialog();
        EXPECT_EQ(d != nullptr, c.shows);
        if (d) {
            EXPECT_EQ(d->fromType(), 0);
            EXPECT_EQ(d->updateDetails->toPlainText(), "Fixes & <i>more</i>");
        }
    }
}

TEST_F(DialogFixture, LaterStoresTheTimeOnlyForTheLaunchOffer)
{
    UpdateDetailDialog d;
    NotificationLog log;
    // The address of this vector also serves as the observer's identity, so a single
    // removeObserver call at the end ends both subscriptions.
    std::vector<std::string> starts;
    for (const char *n : {"app_VemoraStartUpdate", "VemoraStartUpdate"})
        Platform::NotificationCenter::defaultCenter().addObserver(
            n, &starts, [&](const Platform::Notification &x) { starts.push_back(x.name); });

    now = 1.7e9 + 0.5;
    // Kind 1 goes first because its check is that no time is stored at all, which could not be
    // seen once kind 0 has stored one.
    d.showWindow(1);
    d.cancelBtn->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(Platform::UserDefaults::standard().hasStoredValue("ReqUpdateTimeRemain"));

    d.showWindow(0);
    d.cancelBtn->click();
    EXPECT_DOUBLE_EQ(Platform::UserDefaults::standard().doubleForKey("ReqUpdateTimeRemain"), 1.7e9 + 0.5);

    // The clock moves on so that a time stored by updateNow would read 1.7e9 + 5.5 and differ from
    // the 1.7e9 + 0.5 that "later" stored.
    now += 5;
    d.showWindow(0);
    d.updateNow();
    d.showWindow(1);
    d.updateNow();
    // A kind that is neither 0 nor 1 closes the dialog but posts nothing, which is why three
    // updateNow calls leave just two names in `starts`.
    d.showWindow(9);
    d.updateNow();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(starts, (std::vector<std::string>{"app_VemoraStartUpdate", "VemoraStartUpdate"}));
    // Installing stores nothing.
    EXPECT_DOUBLE_EQ(Platform::UserDefaults::standard().doubleForKey("ReqUpdateTimeRemain"), 1.7e9 + 0.5);
    // The observer writes into a local vector, so it has to be removed before that vector goes out
    // of scope.
    Platform::NotificationCenter::defaultCenter().removeObserver(&starts);
}

TEST_F(DialogFixture, AClientThatCannotUpdateItselfSaysSoInsteadOfOfferingUpdateNow)
{
    std::vector<std::string> starts;
    Platform::NotificationCenter::defaultCenter().addObserver(
        "VemoraStartUpdate", &starts, [&](const Platform::Notification &x) { starts.push_back(x.name); });
    UpdateDetailDialog d;
    d.setUpdateDetails("Faster casting.");
    // The same dialog is shown twice with the answer changed in between, so the buttons and the
    // note must be worked out at each showWindow, not once at construction.
    for (const bool installable : {true, false}) {
        SCOPED_TRACE(installable ? "installable" : "cannot update itself");
        setInstallable(installable);
        d.showWindow(1);
        EXPECT_EQ(d.updateBtn->isVisible(), installable);
        EXPECT_EQ(d.cannotUpdateNote->isVisible(), !installable);
        EXPECT_EQ(d.cannotUpdateNote->text(), Localized("Update_UsePackageManager"));
        EXPECT_EQ(d.cancelBtn->text(), Localized(installable ? "Update_Cancel" : "ConfirmButton"));
        if (!installable)
            testsupport::screenshot("update-cannot-update-itself");
        // Called directly, past the hidden button: in the second round updateNow itself has to
        // refuse, which leaves one notification for the two calls.
        d.updateNow();
    }
    EXPECT_EQ(starts, std::vector<std::string>{"VemoraStartUpdate"});
    Platform::NotificationCenter::defaultCenter().removeObserver(&starts);
}

TEST(UpdatingTip, SpinsWhileShownAndStopsWhenClosed)
{
    auto *tip = UpdatingTipsWindowController::sharedUpdatingTipsWindow();
    tip->showWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return tip->isSpinning(); }, std::chrono::seconds(2)));
    // Taken only once the spinner reports that it spins. Later grabs are compared with this one,
    // so the flag alone does not pass the test; the picture has to change too.
    const QImage a = tip->loadingImgView->grab().toImage();
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return tip->loadingImgView->grab().toImage() != a; }, std::chrono::seconds(2)))
        << "the image does not turn";
    tip->close();
    // Read without waiting: close() must have stopped the spinner by the time it returns.
    EXPECT_FALSE(tip->isSpinning());
}

namespace {
// Runs the About window against a fake HTTPS service with its own certificate authority. The three
// windows are shared instances that outlive each test, so a test that depends on a window being
// hidden must close it first.
struct AboutFixture : ::testing::Test {
    static void SetUpTestSuite() { xdg(); }
    TestPki pki;
    // Made in SetUp, after the certificates are known to exist. Being declared after `pki`, it is
    // destroyed before it.
    std::unique_ptr<FakeUpdateService> service;
    AboutWindowController *about = AboutWindowController::sharedInteractionTipWindow();
    UpdatingTipsWindowController *spinner = UpdatingTipsWindowController::sharedUpdatingTipsWindow();
    OtherTipWindowController *tip = OtherTipWindowController::sharedOtherTipWindow();

    void SetUp() override
    {
        // A failed ASSERT in SetUp makes the test body be skipped, so no test runs against a
        // service that did not start.
        ASSERT_TRUE(pki.ok);
        service = std::make_unique<FakeUpdateService>(pki.serverCert, pki.serverKey);
        ASSERT_TRUE(service->ok());
        configureService(service->host(), "k3y", pki.caCert);
        Platform::UserDefaults::standard().removeObject("ReqUpdateTimeRemain");
        VEBasicUpdateDriver::Options o;
        o.location.reason = "test";
        VEBasicUpdateDriver::setOptionsOverride(o);
    }
    void TearDown() override
    {
        // Closing the About window also takes the spinner and the tip away, so one call clears all
        // three for the next test.
        about->close();
        VEBasicUpdateDriver::setOptionsOverride(std::nullopt);
    }
    // Clicks the update button and waits for the controller's answer.
    void checkNow()
    {
        about->showWindow();
        // Counted before the click, so the last check proves that one click sends exactly one
        // POST, however many earlier checks the test made.
        const size_t before = service->posts().size();
        bool done = false;
        about->about_versionUpdateButton->click();
        ASSERT_TRUE(about->controller());
        // The click is what makes the controller exist the first time, so the connection can only
        // follow it. The slot writes to a local, hence the disconnect before this method returns.
        auto conn = QObject::connect(about->controller(), &UpdateController::checkFinished, [&] { done = true; });
        EXPECT_TRUE(spinner->isVisible());
        ASSERT_TRUE(testsupport::waitUntil([&] { return done; }, std::chrono::seconds(20)));
        QObject::disconnect(conn);
        ASSERT_TRUE(testsupport::drainMainQueue()); // queued handlers
        EXPECT_EQ(service->posts().size(), before + 1);
    }
};
} // namespace

TEST_F(AboutFixture, ShowsNameVersionAndHidesTheLegalButtons)
{
    EXPECT_EQ(about->about_appName->text(), "Vemora");
    EXPECT_EQ(about->about_appVersion->text(), "v.1.0.0");
    EXPECT_EQ(about->about_versionUpdateButton->objectName(), "CheckUpdate");
    // A child of a hidden window is never visible, so the three checks below mean something only
    // once the window itself is shown.
    about->showWindow();
    EXPECT_FALSE(about->about_privacyPolicyButton->isVisible());
    EXPECT_FALSE(about->about_serviceAgreementButton->isVisible());
    EXPECT_FALSE(about->about_separateLabel->isVisible());
}

TEST_F(AboutFixture, EachAnswerGivesItsTip)
{
    // The body {} of the last case would parse as JSON; what sets that answer apart from a proper
    // one is its text/plain type. Both failing cases share a text and an id.
    struct Case {
        const char *what;
        FakeUpdateService::Answer answer;
        QString text, id;
    } cases[] = {
        {"nothing to update",
         {200, "application/json", R"({"needUpdate": false})"},
         Localized("Master_Update"),
         "about_update_noNeed"},
        {"service fails", {500, "text/html", "oops"}, Localized("Update_ConnectFail"), "about_update_requestFail"},
        {"not JSON", {200, "text/plain", "{}"}, Localized("Update_ConnectFail"), "about_update_requestFail"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The tip is shared, so one left open by the previous case would pass the visibility check
        // below.
        tip->close();
        service->setAnswer(c.answer);
        checkNow();
        EXPECT_FALSE(spinner->isVisible());
        EXPECT_TRUE(tip->isVisible());
        EXPECT_EQ(tip->otherTipWindow_textLabel()->text(), c.text);
        EXPECT_EQ(tip->otherTipWindow_button()->text(), Localized("ConfirmButton"));
        EXPECT_EQ(tip->otherTipWindow_button()->objectName(), c.id);
        // The button's id doubles as the picture's name, so of the two failing cases only the
        // later picture remains.
        shot(tip, c.id.toLatin1().constData());
    }
    shot(about, "about");
}

TEST_F(AboutFixture, AnOfferOpensTheSameKindOneDialogEachTime)
{
    service->setAnswer(
        {200, "application/json",
         R"({"needUpdate": true, "packageUrl": "https://u.example/Vemora.tar.gz", "updateInfo": "New"})"});
    checkNow();
    // Both pointers are kept to compare after the second check, which has to reuse the controller
    // and the dialog instead of making new ones.
    UpdateController *first = about->controller();
    UpdateDetailDialog *dialog = about->dialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->fromType(), 1);
    EXPECT_EQ(dialog->updateDetails->toPlainText(), "New");
    EXPECT_FALSE(spinner->isVisible());
    dialog->cancelBtn->click();
    EXPECT_FALSE(Platform::UserDefaults::standard().hasStoredValue("ReqUpdateTimeRemain"));
    checkNow();
    EXPECT_EQ(about->controller(), first);
    EXPECT_EQ(about->dialog(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    dialog->hide();
}

TEST_F(AboutFixture, AForcedUpdateLeavesTheSpinnerUntilTheWindowCloses)
{
    // A first check leaves its tip open.
    service->setAnswer({200, "application/json", R"({"needUpdate": false})"});
    checkNow();
    // The test ends by checking that closing the About window hides the tip, so there must have
    // been a tip to hide.
    ASSERT_TRUE(tip->isVisible());
    service->setAnswer({200, "application/json",
                        R"({"needUpdate": true, "packageUrl": "https://u.example/Vemora.tar.gz", "updateFlag": 2})"});
    checkNow();
    // The other answers have hidden the spinner by the time checkNow returns. With updateFlag 2 it
    // is still up and turning, and only closing the About window ends it.
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(spinner->isSpinning());
    // Wall-clock, for the picture only: the spinner turns on its own timer.
    if (!qEnvironmentVariableIsEmpty("SCREENSHOT_DIR"))
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    shot(spinner, "updating-tip");
    about->close();
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(tip->isVisible());
}

TEST_F(AboutFixture, AFailedLaunchCheckShowsTheFailureTipOnceTheWindowWasLoaded)
{
    tip->close();
    configureService("", "", "");
    // A controller of its own, not the About window's. Its failure still has to reach the shared
    // tip, because the fixture's `about` member has already created that window.
    UpdateController launch;
    bool done = false;
    QObject::connect(&launch, &UpdateController::checkFinished, [&] { done = true; });
    launch.getSoftwareUpdate(0);
    // Waits for both conditions, so the test does not depend on whether the tip appears before or
    // after checkFinished.
    ASSERT_TRUE(testsupport::waitUntil([&] { return done && tip->isVisible(); }, std::chrono::seconds(5)));
    EXPECT_EQ(tip->otherTipWindow_button()->objectName(), "about_update_requestFail");
}

// A failed check says why: no service set, or a certificate that is not
// trusted, is not "check your network".
TEST_F(AboutFixture, AFailedCheckSaysWhy)
{
    struct Case {
        const char *what;
        QString host, key, ca;
        const char *text;
    } cases[] = {
        {"no service set", "", "", "", "Update_NoService"},
        {"certificate not trusted", service->host(), "k3y", "", "Update_CertificateNotTrusted"},
        {"unreachable", "127.0.0.1:9", "k3y", pki.caCert, "Update_ConnectFail"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tip->close();
        configureService(c.host, c.key, c.ca);
        // checkNow is not used here: it expects a POST to arrive at the service for every click,
        // which a host that cannot be reached will not give.
        about->showWindow();
        about->about_versionUpdateButton->click();
        ASSERT_TRUE(testsupport::waitUntil([&] { return tip->isVisible(); }, std::chrono::seconds(20)));
        EXPECT_EQ(tip->otherTipWindow_textLabel()->text(), Localized(c.text));
        EXPECT_FALSE(spinner->isVisible());
    }
}
