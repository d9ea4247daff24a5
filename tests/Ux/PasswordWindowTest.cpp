// The password window belongs to the attempt that opened it: modal to the
// main window, masked, closed by the next attempt and by Escape, and what
// was typed in it never reaches another receiver.
#include "UxFixture.h"

#include "App/VemoraGlobal.h"
#include "ConnectTipWindow/EnterPinWindowController.h"
#include "ConnectTipWindow/PinOrIpFailWindowController.h"
#include "Others/QJCustomBtn.h"
#include "Others/TextFieldExpand.h"
#include "ShowDevicesView/ShowDeviceViewController.h"

#include <QLabel>

using testsupport::waitUntil;

namespace uxtest {
namespace {

class PasswordWindowTest : public UxFixture {
protected:
    void SetUp() override
    {
        UxFixture::SetUp();
        a = &announce(2, "Room A");
        b = &announce(3, "Room B");
        a->silentOnPasswordCheck = true;
        b->silentOnPasswordCheck = true;
        ASSERT_TRUE(waitUntil([&] { return list->lanList().rows().size() == 2; }));
        pw = EnterPinWindowController::sharedInteractionTipWindow();
    }
    bool anyPassword(testsupport::RoomControlPort *port) const { return port->received("CHECKPASSWORD"); }

    testsupport::RoomControlPort *a = nullptr;
    testsupport::RoomControlPort *b = nullptr;
    EnterPinWindowController *pw = nullptr;
};

TEST_F(PasswordWindowTest, ASecondAttemptClosesTheWindowAndTheFirstPasswordGoesNowhere)
{
    list->showDevice_connectButtonClickAction(ip(2));
    ASSERT_TRUE(waitUntil([&] { return pw->isVisible(); }));
    EXPECT_TRUE(pw->enterPin_tipTittle()->text().contains("Room A"));
    EXPECT_EQ(pw->parentWidget(), window.get());
    EXPECT_EQ(pw->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(pw->isWindow());
    TextFieldExpand *field = pw->enterPin_pinTextField();
    typeText(field, "SECRETA");
    EXPECT_EQ(field->text(), "SECRETA");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(field->displayText().contains("SECRETA"));
    screenshot("password-window");
    const ConnectRoad::PasswordOwner ofA = list->connectRoad().passwordOwner();
    EXPECT_TRUE(ofA.owns());

    // Another receiver's Connect: the window of A's attempt closes, A's
    // password is gone and cannot be sent any more.
    list->showDevice_connectButtonClickAction(ip(3));
    EXPECT_FALSE(ofA.owns());
    EXPECT_FALSE(ofA.send("SECRETA"));
    ASSERT_TRUE(waitUntil([&] { return pw->isVisible() && pw->enterPin_tipTittle()->text().contains("Room B"); }));
    EXPECT_TRUE(field->text().isEmpty());

    typeText(field, "BKEY");
    pressKey(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return anyPassword(b); }));
    EXPECT_FALSE(pw->isVisible());
    EXPECT_TRUE(b->received("CHECKPASSWORD\r\nBKEY\r\n"));
    for (const QByteArray &c : b->commands)
        EXPECT_FALSE(c.contains("SECRETA")) << c.toStdString();
    EXPECT_FALSE(anyPassword(a));
}

TEST_F(PasswordWindowTest, AHandOverToAnotherReceiverLeavesNoWayForTheFirstPasswordToReachIt)
{
    auto &c = announce(4, "Room C", "100"); // no password: handed over at once
    ASSERT_TRUE(waitUntil([&] { return list->lanList().rows().size() == 3; }));
    int handOvers = 0;
    list->connectRoad().hooks().handOver = [&] { ++handOvers; };
    list->showDevice_connectButtonClickAction(ip(2));
    ASSERT_TRUE(waitUntil([&] { return pw->isVisible(); }));
    typeText(pw->enterPin_pinTextField(), "SECRETA");

    list->showDevice_connectButtonClickAction(ip(4));
    EXPECT_EQ(handOvers, 1);
    EXPECT_FALSE(pw->isVisible());
    ASSERT_TRUE(waitUntil([&] { return c.received("fhfVdfrrjSboz"); }));
    // Whatever reaches the window now (a late Return, a click) sends nothing.
    pw->enterPin_confirmButtonClickAction();
    pressKey(pw->enterPin_pinTextField(), Qt::Key_Return);
    // Wall-clock: a password would leave on the socket's own thread, which marks no absence.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(anyPassword(&c));
    EXPECT_FALSE(anyPassword(a));
}

TEST_F(PasswordWindowTest, EscapeCancelsTheAttemptAndARepeatedConfirmSendsNothing)
{
    list->showDevice_connectButtonClickAction(ip(2));
    ASSERT_TRUE(waitUntil([&] { return pw->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return a->connections() >= 1; }));
    EXPECT_NE(VemoraGlobal::getTempChoseDevice(), nullptr);
    typeText(pw->enterPin_pinTextField(), "ABC");
    pressKey(pw->enterPin_pinTextField(), Qt::Key_Escape);
    EXPECT_FALSE(pw->isVisible());
    EXPECT_EQ(VemoraGlobal::getTempChoseDevice(), nullptr);
    EXPECT_FALSE(pw->ownerIsLive());

    // The window shown again by hand (not by an attempt) owns nothing: a
    // confirm there reaches no receiver.
    pw->show();
    typeText(pw->enterPin_pinTextField(), "LATE");
    pw->enterPin_confirmButtonClickAction();
    // Wall-clock: a password would leave on the socket's own thread, which marks no absence.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(anyPassword(a));
    EXPECT_FALSE(anyPassword(b));
}

TEST_F(PasswordWindowTest, AWrongPasswordCanBeEnteredAgainAndTheRightOneThenConnects)
{
    auto &c = announce(5, "Room C with a rather long name for the title of the window");
    c.password = "RIGHT";
    ASSERT_TRUE(waitUntil([&] { return list->lanList().rows().size() == 3; }));
    int handOvers = 0;
    list->connectRoad().hooks().handOver = [&] { ++handOvers; };
    list->showDevice_connectButtonClickAction(ip(5));
    ASSERT_TRUE(waitUntil([&] { return pw->isVisible(); }));
    typeText(pw->enterPin_pinTextField(), "WRONG");
    pressKey(pw->enterPin_pinTextField(), Qt::Key_Return);

    PinOrIpFailWindowController *fail = PinOrIpFailWindowController::sharedInteractionTipWindow();
    ASSERT_TRUE(waitUntil([&] { return fail->isVisible(); }));
    EXPECT_FALSE(pw->isVisible());
    fail->pinOripFail_reEnterButton()->click();
    EXPECT_FALSE(fail->isVisible());
    ASSERT_TRUE(pw->isVisible());
    EXPECT_TRUE(pw->enterPin_tipTittle()->text().contains("Room C"));
    EXPECT_TRUE(pw->enterPin_pinTextField()->text().isEmpty());
    screenshot("password-reentered");

    typeText(pw->enterPin_pinTextField(), "RIGHT");
    pressKey(pw->enterPin_pinTextField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return c.received("CHECKPASSWORD\r\nRIGHT\r\n"); }));
    EXPECT_TRUE(waitUntil([&] { return handOvers == 1; }));
    EXPECT_FALSE(anyPassword(a));
}

} // namespace
} // namespace uxtest
