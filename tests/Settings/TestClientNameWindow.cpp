// The client-name window on a real X server: the length cut, the empty-name
// message, what confirm and cancel store, and a confirmed name reaching a
// connected receiver.
#include "XDriver.h"

#include "../Session/SessionFixture.h"

#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "CustomMenu/SettingWindow/ModifyDeviceNameWindowController.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

// The store that confirm and cancel write to, so a test can seed it beforehand and read the result
// back through the same keys.
Platform::UserDefaults &defaults() { return Platform::UserDefaults::standard(); }

// One window object serves all the tests, so its text, its button marks and its visibility carry
// over from one test to the next unless they are set again.
ModifyDeviceNameWindowController *nameWindow()
{
    return ModifyDeviceNameWindowController::sharedInteractionTipWindow();
}

class ClientNameWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        SessionGlobals::resetForTesting();
        // The observer is registered under the fixture's own address, which is also the key
        // TearDown removes it by.
        Platform::NotificationCenter::defaultCenter().addObserver("sendClientInformation", this,
                                                                  [this](const auto &) { ++clientInfoPosts; });
    }
    void TearDown() override
    {
        // The lambda captures this fixture, so it has to go before the fixture is destroyed; a
        // later post would otherwise write to a dead counter.
        Platform::NotificationCenter::defaultCenter().removeObserver(this);
        nameWindow()->close();
        // The first-launch test puts a mark here. Clearing it in TearDown also covers a test that
        // stops at a failed ASSERT before cancel was pressed.
        nameWindow()->modifyDeviceName_confirmButton()->setObjectName(QString());
        xdrive::settle(30);
    }
    // Opens the window as the menu does and waits until it has the focus.
    void open()
    {
        nameWindow()->move(400, 250);
        nameWindow()->showWithStoredName();
        // A failed ASSERT returns from open() alone; the calling test is marked as failed but runs
        // on.
        ASSERT_TRUE(testsupport::waitUntil([] { return nameWindow()->isVisible(); }));
        xdrive::settle(150);
    }
    TextFieldExpand *edit() { return nameWindow()->modifyDeviceName_editBox(); }
    QLabel *emptyTip() { return nameWindow()->modifyDeviceName_InputEmptyTip(); }

    testsupport::TempXdg xdg;
    int clientInfoPosts = 0;
};

} // namespace

TEST_F(ClientNameWindow, PastedTextIsCutAtThirtyUnitsWithoutSplittingACharacter)
{
    SKIP_WITHOUT_X();
    const QString emoji = QString::fromUtf8("\U0001F600"); // two UTF-16 units
    struct Case {
        const char *what;
        QString pasted;
        QString kept;
    };
    // The limit counts UTF-16 units. 29 letters plus an emoji make 31, and a cut at 30 would leave
    // half a surrogate pair, so the whole emoji goes and 29 units stay. With 28 letters the emoji
    // ends exactly at 30 and is kept, while "dd" is dropped.
    const Case cases[] = {
        {"40 letters", QString(40, QLatin1Char('a')), QString(30, QLatin1Char('a'))},
        {"emoji across the cut", QString(29, QLatin1Char('b')) + emoji + "cc", QString(29, QLatin1Char('b'))},
        {"emoji ending at the cut", QString(28, QLatin1Char('c')) + emoji + "dd",
         QString(28, QLatin1Char('c')) + emoji},
        {"line breaks", "Room\r\nA", "RoomA"},
    };
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The limit applies to the whole text in the box, so 30 letters left from the case before
        // would leave no room for this paste.
        edit()->clear();
        QGuiApplication::clipboard()->setText(c.pasted);
        xdrive::settle(30);
        edit()->paste();
        EXPECT_EQ(edit()->text(), c.kept);
    }
    // Typed past the limit: the 31st character does not stay.
    edit()->setText(QString(29, QLatin1Char('e')));
    edit()->setFocus();
    // The caret goes to the end without selecting, so the keys append: "f" makes 30 units, and "g"
    // and "h" find no room.
    edit()->end(false);
    xdrive::typeText("fgh");
    EXPECT_EQ(edit()->text(), QString(29, QLatin1Char('e')) + "f");
    xdrive::screenshot("client-name-window");
}

TEST_F(ClientNameWindow, BlanksOnlyShowTheMessageAndKeepTheWindowOpen)
{
    SKIP_WITHOUT_X();
    open();
    // The text is not empty as a string, only after trimming, so this tells a check on the trimmed
    // name from a plain isEmpty().
    edit()->setText(" \t  ");
    xdrive::click(nameWindow()->modifyDeviceName_confirmButton());
    EXPECT_TRUE(emptyTip()->isVisible());
    EXPECT_TRUE(nameWindow()->isVisible());
    // Holds only while nothing has stored a name before, so this test must not seed one.
    EXPECT_FALSE(defaults().hasStoredValue("VemoraMacClientName"));
    xdrive::screenshot("client-name-window-empty");
    // Typing hides the message again.
    edit()->setFocus();
    xdrive::typeText("x");
    EXPECT_FALSE(emptyTip()->isVisible());
    // So does any window's closing.
    edit()->setText("  ");
    // Typing "x" has just hidden the message, so a second refused confirm is needed to bring it
    // back for the next check.
    xdrive::click(nameWindow()->modifyDeviceName_confirmButton());
    ASSERT_TRUE(emptyTip()->isVisible());
    // A plain widget with no tie to the name window: its closing must be enough, while the name
    // window itself stays open.
    QWidget other;
    other.show();
    other.close();
    EXPECT_FALSE(emptyTip()->isVisible());
}

TEST_F(ClientNameWindow, ConfirmStoresTheTrimmedNameByButtonOrReturn)
{
    SKIP_WITHOUT_X();
    struct Case {
        const char *road;
        QString marker;
        QString markerAfter;
    };
    // Only the value "isFirstTimeInstall" is turned into "notFirstTimeInstall"; the third case
    // proves that another value is left as it was.
    const Case cases[] = {
        {"button", "isFirstTimeInstall", "notFirstTimeInstall"},
        {"Return", "isFirstTimeInstall", "notFirstTimeInstall"},
        {"button", "somethingElse", "somethingElse"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.road);
        defaults().setString("VemoraClientFirstTimeInstall", c.marker);
        open();
        // Blanks of several kinds surround the name and two spaces lie inside it: the outer ones
        // are trimmed, the inner pair must survive.
        edit()->setText(QString::fromUtf8("  Meeting  Mac \t\n"));
        if (QLatin1String(c.road) == QLatin1String("Return")) {
            // The key press goes to whatever has the focus, so the window is made active and the
            // box focused before Return is sent.
            edit()->activateWindow();
            edit()->setFocus();
            xdrive::settle(100);
            xdrive::key("Return");
        } else {
            xdrive::click(nameWindow()->modifyDeviceName_confirmButton());
        }
        // A closed window is the sign that the confirm was handled, so the stored values are read
        // only after it.
        ASSERT_TRUE(testsupport::waitUntil([] { return !nameWindow()->isVisible(); }, std::chrono::seconds(3)));
        EXPECT_EQ(defaults().stringForKey("VemoraMacClientName"), "Meeting  Mac");
        EXPECT_EQ(defaults().stringForKey("VemoraClientFirstTimeInstall"), c.markerAfter);
    }
    // Not connected: the receiver is not told.
    EXPECT_EQ(clientInfoPosts, 0);
}

TEST_F(ClientNameWindow, FirstLaunchCancelStoresTheLoginNameALaterCancelNothing)
{
    SKIP_WITHOUT_X();
    const QString login = Platform::SystemInfo::loginName();
    ASSERT_FALSE(login.isEmpty());
    // The first launch: the edit box holds the login name; the opener marks
    // the confirm button.
    defaults().setString("VemoraClientFirstTimeInstall", "isFirstTimeInstall");
    // This mark and the stored first-launch marker are set by hand, and the window is opened with
    // plain show() instead of showWithStoredName().
    nameWindow()->modifyDeviceName_confirmButton()->setObjectName("firstNoDeviceName");
    nameWindow()->move(400, 250);
    nameWindow()->show();
    xdrive::settle(150);
    // Differs from the login name, so the check below can tell storing the login name from storing
    // what the box holds.
    edit()->setText("Something typed");
    xdrive::click(nameWindow()->modifyDeviceName_cancelButton());
    ASSERT_TRUE(testsupport::waitUntil([] { return !nameWindow()->isVisible(); }, std::chrono::seconds(3)));
    EXPECT_EQ(defaults().stringForKey("VemoraMacClientName"), login);
    EXPECT_EQ(defaults().stringForKey("VemoraClientFirstTimeInstall"), "notFirstTimeInstall");
    // Cancel takes the mark away again, so the second half of the test runs as an ordinary
    // opening.
    EXPECT_TRUE(nameWindow()->modifyDeviceName_confirmButton()->objectName().isEmpty());

    // Opened later from the menu: cancel changes nothing.
    defaults().setString("VemoraMacClientName", "Kept");
    open();
    // The box is filled from the store at each opening, so the text typed before the first cancel
    // is gone.
    EXPECT_EQ(edit()->text(), "Kept");
    edit()->setText("Other");
    xdrive::click(nameWindow()->modifyDeviceName_cancelButton());
    ASSERT_TRUE(testsupport::waitUntil([] { return !nameWindow()->isVisible(); }, std::chrono::seconds(3)));
    EXPECT_EQ(defaults().stringForKey("VemoraMacClientName"), "Kept");
}

// Connected to a receiver with master control: the new name goes out in a
// client report at once.
class ClientNameWhileConnected : public SessionTest {};

TEST_F(ClientNameWhileConnected, ConfirmReportsTheNewNameToTheReceiver)
{
    SKIP_WITHOUT_X();
    connect();
    // The report sent on connecting is waited for first; the second one counted below can then be
    // put down to the confirm.
    ASSERT_TRUE(waitFor([&] { return master.count("reportClientInfo") == 1; }));
    VemoraGlobal::setIsConnecting(true); // as the connect road leaves it

    auto *w = nameWindow();
    w->move(400, 250);
    w->showWithStoredName();
    xdrive::settle(150);
    EXPECT_EQ(w->modifyDeviceName_editBox()->text(), "Mac Test");
    w->modifyDeviceName_editBox()->setText(" Room Laptop ");
    xdrive::click(w->modifyDeviceName_confirmButton());
    ASSERT_TRUE(waitFor([&] { return master.count("reportClientInfo") == 2; }));
    QString reported;
    // The loop runs to the end, so the last report wins; the first one was sent before the name
    // changed.
    for (const QJsonObject &line : master.jsonLines()) {
        if (line.contains("reportClientInfo"))
            reported = line.value("clientName").toString();
    }
    EXPECT_EQ(reported, "Room Laptop");
    // The flag is static and would outlive this test.
    VemoraGlobal::setIsConnecting(false);
}
