// The record logic of reverse control against a recording injector, and the
// socket against a fake receiver on loopback.
#include "FakeRoomReceiver.h"
#include "RemoteControlTestKit.h"

#include "App/VemoraGlobal.h"
#include "Platform/Accessibility.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "RemoteControl/RemoteController.h"
#include "TestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

using rctest::rec;
using Strings = std::vector<std::string>;

namespace {

// Looks the box up by object name and skips hidden widgets, so a dialog that was closed but still
// exists does not count as asking.
QMessageBox *consentDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == "remoteControlConsentDialog" && w->isVisible())
            return qobject_cast<QMessageBox *>(w);
    return nullptr;
}

void answerConsent(bool allow)
{
    QMessageBox *box = consentDialog();
    // A fatal assertion leaves only this helper; the calling test goes on after it.
    ASSERT_NE(box, nullptr);
    const QString text = Localized(allow ? "RemoteControl_ConsentAllow" : "RemoteControl_ConsentDeny");
    for (QAbstractButton *b : box->buttons())
        if (b->text() == text) {
            // Return straight after the click: it may close the box, and the loop must not touch
            // its buttons again.
            b->click();
            return;
        }
    FAIL() << "no button " << text.toStdString();
}

class RemoteControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears the stored answer too, so one test's consent does not reach the next.
        rctest::useTempSettings();
        // These globals outlive a test, so each one starts from an unpaused cast with source type
        // 0 and display id 0.
        VemoraGlobal::setIsPauseCast(false);
        VemoraGlobal::setCastSourceType(0);
        VemoraGlobal::setVirtualDisplayID(0);
    }
    void TearDown() override
    {
        // A consent dialog left open here would be found by consentDialog() in the next test.
        for (QWidget *w : QApplication::topLevelWidgets())
            w->close();
        QApplication::processEvents();
    }

    // A controller with a recording injector; consent given unless asked not to.
    std::unique_ptr<RemoteController> make(bool consent = true)
    {
        // With false the stored answer is left as it is, not cleared, so a second controller in
        // the same test meets the answer given to the first.
        if (consent)
            Platform::Accessibility::setRemoteControlConsent(true);
        auto device = std::make_shared<Device>();
        device->setMHostIp("127.0.0.1");
        auto c = std::make_unique<RemoteController>(device);
        auto inj = std::make_unique<rctest::RecordingInjector>();
        // Both members are taken before the move below gives the injector away. The log is shared
        // and stays readable after the controller is gone; the bare pointer does not keep the
        // injector alive.
        injector = inj.get();
        calls = inj->calls;
        c->setInputInjector(std::move(inj));
        return c;
    }

    rctest::RecordingInjector *injector = nullptr;
    std::shared_ptr<Strings> calls;
};

TEST_F(RemoteControllerTest, RecordsAreFramedAcrossReads)
{
    auto c = make();
    // 48 bytes, cut at 7, 15 and 16: two cuts fall inside the first record, the third exactly at
    // its end, and the last read brings two whole records.
    const QByteArray three = rec(2, 0) + rec(1, 0) + rec(2, 11);
    c->onRemoteInputRead(three.left(7));
    EXPECT_TRUE(calls->empty());
    c->onRemoteInputRead(three.mid(7, 8)); // 15 bytes: still no whole record
    EXPECT_TRUE(calls->empty());
    c->onRemoteInputRead(three.mid(15, 1)); // the 16th byte
    EXPECT_EQ(*calls, Strings({"key 0 down"}));
    c->onRemoteInputRead(three.mid(16)); // the other two at once, in order
    EXPECT_EQ(*calls, Strings({"key 0 down", "key 0 up", "key 11 down"}));
}

TEST_F(RemoteControllerTest, RecordTable)
{
    // One row: the records go in as a single read, and the log must then equal the expected lines
    // exactly, with nothing extra.
    struct Case {
        const char *what;
        QByteArray records;
        Strings expected;
    };
    // Positions are fractions of 11000: 5500 of 1920 is 960 and 1100 of 1080 is 108. In a button
    // value the low byte picks the button and the next byte is the click state, so 0x102 is the
    // other button with state 1. Scroll amounts change sign: 14 with -2, then 10 with 3, gives -3
    // and 2. Negating INT32_MIN would give 2147483648, one more than 32 signed bits hold, hence
    // the expected 2147483647.
    const Case cases[] = {
        {"absolute move: half the width, the full height", rec(8, 5500) + rec(9, 11000), {"move 960,1080 -"}},
        {"8 without a preceding 2 is no key", rec(8, 3), {}},
        {"9 without a preceding 8 is no move", rec(9, 500), {}},
        {"2 then 8 is a key up, not a position", rec(2, 0) + rec(8, 0), {"key 0 down", "key 0 up"}},
        {"both values 0: the current position", rec(8, 0) + rec(9, 0), {"move 100,200 -"}},
        {"left down with click state 2", rec(5, 0x200), {"button L down 100,200 cs2"}},
        {"right down with click state 0", rec(5, 1), {"button R down 100,200 cs0"}},
        {"other button", rec(5, 0x102) + rec(4, 0x102), {"button O down 100,200 cs1", "button O up 100,200 cs1"}},
        {"drag while the left button is held",
         rec(5, 0) + rec(8, 1100) + rec(9, 1100) + rec(4, 0) + rec(8, 2200) + rec(9, 2200),
         {"button L down 100,200 cs0", "move 192,108 L", "button L up 192,108 cs0", "move 384,216 -"}},
        {"7 after 6: a move at the current position", rec(6, 0) + rec(7, 0), {"move 100,200 -"}},
        {"7 alone does nothing", rec(7, 0), {}},
        {"scroll after a horizontal amount", rec(14, -2) + rec(10, 3), {"scroll -3 2"}},
        {"scroll alone", rec(10, -5), {"scroll 5 0"}},
        {"scroll of nothing", rec(10, 0), {}},
        {"extreme scroll stays in range", rec(10, INT32_MIN), {"scroll 2147483647 0"}},
        {"character", rec(13, 'A'), {"char 65"}},
        {"character beyond 16 bits beeps", rec(13, 0x10000) + rec(13, -1), {"beep", "beep"}},
        {"key codes out of the table are ignored",
         rec(2, 128) + rec(2, -1) + rec(2, 0xFFFF) + rec(1, 63) + rec(2, 127),
         {}},
        {"unknown types are only remembered", rec(0, 1) + rec(3, 1) + rec(11, 1) + rec(12, 1) + rec(99, 1), {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh controller for each row, because what a record means depends on the one before
        // it and on a button still held. It also brings an empty log.
        auto c = make();
        c->onRemoteInputRead(k.records);
        EXPECT_EQ(*calls, k.expected);
    }
}

TEST_F(RemoteControllerTest, ExtendedDisplayMapsToItsBoundsAndClicksThere)
{
    VemoraGlobal::setCastSourceType(1);
    VemoraGlobal::setVirtualDisplayID(77);
    auto c = make();
    ASSERT_TRUE(c->isCastSourceExtendDisplay());
    // Half of 2560 is 1280, plus the display's left edge at 1920 makes 3200; half of 1600 is 800.
    // The clicks carry no position of their own and land where the move left the pointer.
    c->onRemoteInputRead(rec(8, 5500) + rec(9, 5500) + rec(5, 0) + rec(4, 0) + rec(6, 0) + rec(7, 0));
    EXPECT_EQ(*calls, Strings({"move 3200,800 -", "button L down 3200,800 cs0", "button L up 3200,800 cs0",
                               "move 3200,800 -"}));

    // The display gone: no move to a stale place.
    VemoraGlobal::setVirtualDisplayID(5);
    // The injector knows only display 77, so for id 5 displayBounds returns nullopt and there is
    // nothing to scale the position to.
    calls->clear();
    c->onRemoteInputRead(rec(8, 100) + rec(9, 100));
    EXPECT_TRUE(calls->empty());
}

TEST_F(RemoteControllerTest, KeyboardToggleIsPostedOnceInQuickSuccession)
{
    auto c = make();
    int posted = 0;
    const auto id = Platform::NotificationCenter::defaultCenter().addObserver("toggleKeyboardViewer", this,
                                                                              [&](const auto &) { ++posted; });
    c->onRemoteInputRead(rec(1, 0xFFC4));
    c->onRemoteInputRead(rec(1, 0xFFC4));
    // The observer writes to a local of this test, so it has to be removed before the test
    // returns.
    Platform::NotificationCenter::defaultCenter().removeObserver(id);
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(calls->empty()); // not a key
}

TEST_F(RemoteControllerTest, PauseConsumesRecordsAndReleasesHeldInput)
{
    auto c = make();
    // Leaves a key and a button down, so the pause has something to let go of.
    c->onRemoteInputRead(rec(2, 56) + rec(5, 0));
    EXPECT_EQ(*calls, Strings({"key 56 down", "button L down 100,200 cs0"}));
    calls->clear();

    VemoraGlobal::setIsPauseCast(true);
    // The 8 here would be half of a move if the pause did not consume it; the lone 9 sent after
    // the pause checks that it was not kept.
    c->onRemoteInputRead(rec(2, 1) + rec(8, 5500));
    // Held input released once; the paused records post nothing.
    EXPECT_EQ(*calls, Strings({"key 56 up", "button L up 100,200 cs0"}));
    calls->clear();

    VemoraGlobal::setIsPauseCast(false);
    c->onRemoteInputRead(rec(9, 11000)); // does not pair with the 8 received while paused
    EXPECT_TRUE(calls->empty());
    // A complete pair works again after the pause, and two zeros stand for the current position.
    c->onRemoteInputRead(rec(8, 0) + rec(9, 0));
    EXPECT_EQ(*calls, Strings({"move 100,200 -"}));
}

TEST_F(RemoteControllerTest, NothingIsPostedWithoutConsentAndTheUserIsAskedOnce)
{
    auto c = make(false);
    // Four records arrive before an answer, covering a key press, its release and a move; none of
    // them may reach the injector.
    c->onRemoteInputRead(rec(2, 0) + rec(1, 0) + rec(8, 10) + rec(9, 10));
    EXPECT_TRUE(calls->empty());
    ASSERT_NE(consentDialog(), nullptr);
    EXPECT_EQ(consentDialog()->text(), Localized("GetPermission_Text"));
    EXPECT_EQ(consentDialog()->windowTitle(), Localized("GetPermission_Title_RemoteControl"));

    answerConsent(true);
    EXPECT_EQ(Platform::Accessibility::remoteControlConsent(), std::optional<bool>(true));
    EXPECT_TRUE(Platform::Accessibility::AXIsProcessTrusted());
    // The log holds this press alone: the records that came before the answer are dropped, not
    // replayed.
    c->onRemoteInputRead(rec(2, 0));
    EXPECT_EQ(*calls, Strings({"key 0 down"}));
}

TEST_F(RemoteControllerTest, DontAllowIsKeptAndNotAskedAgain)
{
    {
        auto c = make(false);
        c->onRemoteInputRead(rec(13, 'a'));
        answerConsent(false);
        EXPECT_EQ(Platform::Accessibility::remoteControlConsent(), std::optional<bool>(false));
        // Records of two kinds after the refusal, since it must hold for more than the character
        // that raised the question.
        c->onRemoteInputRead(rec(13, 'a') + rec(5, 0));
        EXPECT_TRUE(calls->empty());
    }
    // Lets the first dialog finish closing, so that one found below could only come from the
    // second controller.
    QApplication::processEvents();
    auto second = make(false); // a later cast
    second->onRemoteInputRead(rec(13, 'a'));
    EXPECT_EQ(consentDialog(), nullptr);
    EXPECT_TRUE(calls->empty());
}

TEST_F(RemoteControllerTest, FakeReceiverDrivesTheControllerAndDisconnectReleasesButtons)
{
    // Declared before the controller, so the receiver is still there when the controller is
    // destroyed.
    testsupport::FakeRoomReceiver room{{.reverseControl = true}};
    testsupport::RoomLinePort &receiver = room.reverseControl();
    Platform::Accessibility::setRemoteControlConsent(true);
    auto device = std::make_shared<Device>();
    device->setMHostIp("127.0.0.1");
    // Built by hand instead of with make(), because the controller has to be given the fake
    // receiver's port.
    RemoteController c(device, receiver.port());
    auto inj = std::make_unique<rctest::RecordingInjector>();
    auto log = inj->calls;
    c.setInputInjector(std::move(inj));
    c.startController();
    // Nothing can be sent before the controller has connected, so wait for the connection first.
    ASSERT_TRUE(testsupport::waitUntil([&] { return receiver.connections() == 1; }));

    const QByteArray bytes = rec(8, 5500) + rec(9, 5500) + rec(5, 0) + rec(2, 56);
    // 20 bytes are one whole record and 4 bytes of the next, so the cut falls inside the second
    // record. TCP may still join the two sends.
    receiver.send(bytes.left(20));
    receiver.send(bytes.mid(20));
    // Four records but three lines: 8 and 9 together make one move.
    ASSERT_TRUE(testsupport::waitUntil([&] { return log->size() >= 3; }));
    EXPECT_EQ(*log, Strings({"move 960,540 -", "button L down 960,540 cs0", "key 56 down"}));

    receiver.closeConnections();
    // Two more lines are due, one for the held key and one for the held button, which is released
    // at the last position, 960,540.
    ASSERT_TRUE(testsupport::waitUntil([&] { return log->size() >= 5; }));
    EXPECT_EQ((*log)[3], "key 56 up");
    EXPECT_EQ((*log)[4], "button L up 960,540 cs0");
}

TEST_F(RemoteControllerTest, StopReleasesHeldInputAndClosesTheConnection)
{
    testsupport::FakeRoomReceiver room{{.reverseControl = true}};
    testsupport::RoomLinePort &receiver = room.reverseControl();
    Platform::Accessibility::setRemoteControlConsent(true);
    auto device = std::make_shared<Device>();
    device->setMHostIp("127.0.0.1");
    auto c = std::make_unique<RemoteController>(device, receiver.port());
    auto inj = std::make_unique<rctest::RecordingInjector>();
    auto log = inj->calls;
    c->setInputInjector(std::move(inj));
    c->startController();
    ASSERT_TRUE(testsupport::waitUntil([&] { return receiver.connections() == 1; }));
    receiver.send(rec(5, 1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return log->size() == 1; }));
    c->stopController();
    // No waiting here: the release must already be in the log when stopController() returns.
    EXPECT_EQ(log->back(), "button R up 100,200 cs0");
    receiver.send(rec(2, 0)); // nothing reaches a stopped controller
    c.reset();
    QApplication::processEvents();
    // Still just the button's down and up, even after the controller was destroyed and pending
    // events were handled. The shared log makes this check possible.
    EXPECT_EQ(log->size(), 2u);
}

} // namespace
