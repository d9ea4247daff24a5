// Own requests, invitations and the waiting room under master control.
#include "SessionFixture.h"

#include "App/VemoraGlobal.h"
#include "CastView/CastViewController.h"
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Localized.h"
#include "Platform/UserDefaults.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Plays whole conversations about casting between the client and a fake receiver under master
// control. A button click or a received JSON line starts each exchange; the tests then follow it
// through the notice or invitation window, the timers, the lines written back and the actions the
// view records. Counts run on through a test, so each step expects the total so far. Timers are
// fired or advanced by hand, which lets timeouts pass without real waiting.
class RequestTest : public SessionTest {
protected:
    // The mode travels in a heartbeat reply, sent only after the client has introduced itself.
    // Waiting for the stored value matters because the buttons act on the mode known at the time
    // of the click.
    void connectWithCastMode(int castMode)
    {
        connect();
        ASSERT_TRUE(waitFor([&] { return master.count("reportClientInfo") == 1; }));
        receive(QStringLiteral(R"({"replyHeartbeat":"N","castMode":%1,"castState":1})").arg(castMode).toUtf8());
        ASSERT_TRUE(waitFor([&] { return VemoraGlobal::getCastMode() == castMode; }));
    }
};

} // namespace

// Five requests in one session: granted, refused, timed out, cancelled and granted again. Only the
// first and the last may start a cast, so castStarts ends at 2.
TEST_F(RequestTest, CastRequestGrantedRefusedTimedOutAndCancelled)
{
    connectWithCastMode(2);

    // Granted.
    view->connectSucceed_castButtonClickAction();
    ASSERT_TRUE(waitFor([&] { return master.count("requestCast") == 1; }));
    // The cast button asks with 7; the preview button further down asks with 9.
    EXPECT_EQ(master.jsonLines().last().value("requestCast").toInt(), 7);
    EXPECT_EQ(notice->current, "cast_initiativeRequest");
    EXPECT_TRUE(timers.isActive("interactionTipWindowTimer"));
    // A second click while the notice shows does nothing.
    view->connectSucceed_castButtonClickAction();
    receive(R"({"replyCastRequest":1})");
    ASSERT_TRUE(waitFor([&] { return view->castStarts.size() == 1; }));
    EXPECT_FALSE(notice->visible);
    EXPECT_FALSE(timers.isActive("interactionTipWindowTimer"));
    // Checked after the grant has made its way back, so a request from the second click would have
    // been counted by now.
    EXPECT_EQ(master.count("requestCast"), 1);

    // Refused.
    view->connectSucceed_castButtonClickAction();
    receive(R"({"replyCastRequest":0})");
    ASSERT_TRUE(waitFor([&] { return notice->current == "cast_rejected"; }));
    // An open notice blocks the cast button, so it has to go before the next click.
    notice->close();

    // Timed out: a notice, nothing to the receiver.
    view->connectSucceed_castButtonClickAction();
    ASSERT_TRUE(waitFor([&] { return master.count("requestCast") == 3; }));
    // A baseline for showing that the timeout writes nothing. settle() causes settleCount
    // replyInfo answers, so with 5 lines before and a settleCount of 2, exactly 7 are allowed
    // afterwards.
    const int linesBefore = master.jsonLines().size();
    ASSERT_TRUE(timers.fire("interactionTipWindowTimer"));
    EXPECT_EQ(notice->current, "cast_timeout");
    settle();
    ASSERT_TRUE(waitFor([&] { return master.count("replyInfo") == settleCount; }));
    EXPECT_EQ(master.jsonLines().size(), linesBefore + settleCount); // only the replyInfo answers
    notice->close();

    // Cancelled, then a grant arrives: nothing is carried out.
    view->connectSucceed_castButtonClickAction();
    ASSERT_TRUE(waitFor([&] { return master.count("requestCast") == 4; }));
    notice->close(); // the notice window closes itself and posts the cancel
    Platform::NotificationCenter::defaultCenter().post("iniativeCancelRequestCast");
    ASSERT_TRUE(waitFor([&] { return master.count("cancelCastRequest") == 1; }));
    // The flag outlives the request so that a grant already on its way can be recognised and
    // dropped. That reply clears it again; if it stayed set, the next grant would be lost too.
    EXPECT_TRUE(view->isCancelCast());
    EXPECT_FALSE(timers.isActive("interactionTipWindowTimer"));
    receive(R"({"replyCastRequest":1})");
    settle();
    EXPECT_EQ(view->castStarts.size(), 1u);
    EXPECT_FALSE(view->isCancelCast()); // cleared by the reply

    // A new request after that is carried out normally.
    view->connectSucceed_castButtonClickAction();
    receive(R"({"replyCastRequest":1})");
    ASSERT_TRUE(waitFor([&] { return view->castStarts.size() == 2; }));
}

// The receiver's grant is the same replyCastRequest 1 for each kind of request and does not say
// which one it answers. The client has to remember what it asked for, and the separate counters
// fileShares and ifpStarts show that it did.
TEST_F(RequestTest, FileShareAndPreviewRequestsCarryOutTheirOwnAction)
{
    connectWithCastMode(2);
    view->connectSucceed_filzAdoveButtonClickAction();
    EXPECT_EQ(notice->current, "filzAdove_initiativeRequest");
    ASSERT_TRUE(timers.fire("interactionTipWindowTimer"));
    EXPECT_EQ(notice->current, "filzAdove_timeout");
    notice->close();

    view->connectSucceed_filzAdoveButtonClickAction();
    receive(R"({"replyCastRequest":1})");
    ASSERT_TRUE(waitFor([&] { return view->fileShares == 1; }));

    receive(R"({"replyHeartbeat":"N","castMode":2,"mirrorMode":3})");
    // The preview is clicked only once the new mirrorMode is stored, so the request is made under
    // that mode.
    ASSERT_TRUE(waitFor([&] { return VemoraGlobal::getMirrorMode() == 3; }));
    view->connectSucceed_ifpButtonClickAction();
    EXPECT_EQ(notice->current, "ifp_initiativeRequest");
    ASSERT_TRUE(waitFor([&] { return master.jsonLines().last().value("requestCast").toInt() == 9; }));
    receive(R"({"replyCastRequest":1})");
    ASSERT_TRUE(waitFor([&] { return view->ifpStarts == 1; }));
}

// The answer tells the receiver how the invitation went: 1 for accepted, 0 for refused, 2 for not
// answered in time. A withdrawn invitation gets no answer, so the five replies counted here come
// from six invitations.
TEST_F(RequestTest, InvitationAutoAcceptedAcceptedRefusedAndTimedOut)
{
    connectWithCastMode(2);
    auto *window = MasterControlRequestWindowController::sharedInteractionTipWindow();

    // Accepted automatically: no window.
    receive(R"({"inviteCast":"Room 1"})");
    ASSERT_TRUE(waitFor([&] { return view->castStarts.size() == 1; }));
    EXPECT_TRUE(view->panelMadeFirst[0]);
    EXPECT_TRUE(view->isInviteCast());
    EXPECT_FALSE(window->isWindowVisible());
    ASSERT_TRUE(waitFor([&] { return master.count("replyCastInvite") == 1; }));
    EXPECT_EQ(master.jsonLines().last().value("replyCastInvite").toInt(), 1);

    // The policy is looked up when an invitation arrives, so this change takes effect without a
    // new connection.
    Platform::UserDefaults::standard().setString("VemoraMacClientAutoAccept", "false");
    // Accepted in the window.
    receive(R"({"inviteCast":"Room 1"})");
    ASSERT_TRUE(waitFor([&] { return window->isWindowVisible(); }));
    EXPECT_TRUE(window->text().contains("Room 1"));
    EXPECT_EQ(window->confirmTitle(), Localized("ConfirmButton_Invitate"));
    EXPECT_EQ(window->cancelTitle(), Localized("CancelButton_Invitate"));
    EXPECT_TRUE(timers.isActive("requestInteractionTipWindowTimer"));
    // click() runs the handler before it returns, so the window, the cast and the timer can be
    // checked directly. Only the reply has to cross the socket and needs a wait.
    window->masterConReq_confirmButton->click();
    EXPECT_FALSE(window->isWindowVisible());
    EXPECT_EQ(view->castStarts.size(), 2u);
    EXPECT_FALSE(timers.isActive("requestInteractionTipWindowTimer"));
    ASSERT_TRUE(waitFor([&] { return master.count("replyCastInvite") == 2; }));
    EXPECT_EQ(master.jsonLines().last().value("replyCastInvite").toInt(), 1);

    // Refused.
    receive(R"({"inviteCast":"Room 1"})");
    ASSERT_TRUE(waitFor([&] { return window->isWindowVisible(); }));
    window->masterConReq_cancelButton->click();
    ASSERT_TRUE(waitFor([&] { return master.count("replyCastInvite") == 3; }));
    EXPECT_EQ(master.jsonLines().last().value("replyCastInvite").toInt(), 0);
    EXPECT_EQ(view->castStarts.size(), 2u);

    // Not answered in 11 s.
    receive(R"({"inviteCast":"Room 1"})");
    ASSERT_TRUE(waitFor([&] { return window->isWindowVisible(); }));
    ASSERT_TRUE(timers.fire("requestInteractionTipWindowTimer"));
    EXPECT_FALSE(window->isWindowVisible());
    // The window is shared, so the invitation's button titles must give way to the ordinary ones
    // once it closes.
    EXPECT_EQ(window->confirmTitle(), Localized("ConfirmButton"));
    ASSERT_TRUE(waitFor([&] { return master.count("replyCastInvite") == 4; }));
    EXPECT_EQ(master.jsonLines().last().value("replyCastInvite").toInt(), 2);

    // Withdrawn by the receiver.
    receive(R"({"inviteCast":"Room 1"})");
    ASSERT_TRUE(waitFor([&] { return window->isWindowVisible(); }));
    receive(R"({"cancelCastInvite":"N"})");
    ASSERT_TRUE(waitFor([&] { return !window->isWindowVisible(); }));
    // A timer left running would later send a 2 for an invitation that no longer exists.
    EXPECT_FALSE(timers.isActive("requestInteractionTipWindowTimer"));

    // Without the screen-recording permission: refused at once.
    view->screenRecordingAllowed = false;
    // The client reads after each of its writes (every heartbeat in a
    // session); the name notification makes one here.
    Platform::NotificationCenter::defaultCenter().post("sendClientInformation");
    receive(R"({"inviteCast":"Room 1"})");
    ASSERT_TRUE(waitFor([&] { return master.count("replyCastInvite") == 5; }));
    // The receiver sees the same 0 as for a refusal by hand.
    EXPECT_EQ(master.jsonLines().last().value("replyCastInvite").toInt(), 0);
}

// Follows the remaining seconds on a clock the test moves itself: 11 at the start, 10 after one
// second, 1 after nine more, and at zero the window closes and answers 2.
TEST_F(RequestTest, InvitationWindowCountsDownItsSecondsUntilItDeclinesOnItsOwn)
{
    connectWithCastMode(2);
    Platform::UserDefaults::standard().setString("VemoraMacClientAutoAccept", "false");
    auto *window = MasterControlRequestWindowController::sharedInteractionTipWindow();
    // Gives an empty string while the label is not visible, so old text left in a hidden label
    // cannot pass for a running countdown.
    auto timeLeft = [&] {
        return window->masterConReq_timeLeft->isVisible() ? window->masterConReq_timeLeft->text() : QString();
    };
    // Builds the expected text from the same localized template, putting the number in place of
    // %ld, so the check holds in whatever language is loaded.
    auto says = [](int seconds) {
        return Localized("Master_InviteCastTimeLeft").replace("%ld", QString::number(seconds));
    };

    receive(R"({"inviteCast":"Room 1"})");
    ASSERT_TRUE(waitFor([&] { return window->isWindowVisible(); }));
    EXPECT_EQ(timeLeft(), says(11));
    timers.advance(1.0);
    EXPECT_EQ(timeLeft(), says(10));
    timers.advance(9.0);
    EXPECT_EQ(timeLeft(), says(1));
    timers.advance(1.0); // declined on its own
    EXPECT_FALSE(window->isWindowVisible());
    EXPECT_FALSE(timers.isActive("invitationCountdownTimer"));
    ASSERT_TRUE(waitFor([&] { return master.count("replyCastInvite") == 1; }));
    // Eleven silent heartbeat seconds also make master control reconnect: the
    // new connection's client information may come after the answer.
    for (const QJsonObject &line : master.jsonLines()) {
        if (line.contains("replyCastInvite")) {
            EXPECT_EQ(line.value("replyCastInvite").toInt(), 2);
        }
    }

    // The next invitation starts from the full time; an answer ends the count.
    receive(R"({"inviteCast":"Room 1"})");
    ASSERT_TRUE(waitFor([&] { return window->isWindowVisible(); }));
    // Not the 0 or 1 left from the first round: the count restarts at 11, and three seconds later
    // stands at 8.
    EXPECT_EQ(timeLeft(), says(11));
    timers.advance(3.0);
    EXPECT_EQ(timeLeft(), says(8));
    window->masterConReq_cancelButton->click();
    EXPECT_FALSE(timers.isActive("invitationCountdownTimer"));
    EXPECT_TRUE(window->masterConReq_timeLeft->isHidden());
}

// Cast mode 4 turns a cast click into a wait. The test enters the waiting room twice and leaves it
// once by a mode change from the receiver and once by the user's stop; both ways send exitWait and
// bring back the connection view.
TEST_F(RequestTest, WaitingRoomEnteredAndLeftWhenCastModeLeavesFour)
{
    connectWithCastMode(4);
    view->connectSucceed_castButtonClickAction();
    // Set within the click itself, before the receiver has answered anything.
    EXPECT_TRUE(VemoraGlobal::getIsWaitingRoomState());
    ASSERT_TRUE(waitFor([&] { return master.count("requestCast") == 1; }));
    EXPECT_EQ(master.jsonLines().last().value("requestCast").toInt(), 7);
    ASSERT_TRUE(waitFor([&] { return window->contentView() == view->castViewController(); }));
    // The waiting room shows its tips, not that the screen is being shared.
    CastViewController *panel = view->castViewController();
    // isVisibleTo asks whether the label would show if the panel did, so the result does not
    // depend on the panel being on screen.
    EXPECT_TRUE(panel->cast_waitingRoomTips->isVisibleTo(panel));
    EXPECT_FALSE(panel->cast_imageViewLabel->isVisibleTo(panel));

    // In the waiting room the panel's pause is refused.
    view->cast_pauseCastOperator();
    EXPECT_EQ(notice->current, "pauseCast_waitingRoom_forbid");
    notice->close();

    receive(R"({"replyHeartbeat":"N","castMode":1})");
    ASSERT_TRUE(waitFor([&] { return master.count("exitWait") == 1; }));
    // The flag is down by the time exitWait has arrived; the window's content may follow a little
    // later, hence the wait below.
    EXPECT_FALSE(VemoraGlobal::getIsWaitingRoomState());
    ASSERT_TRUE(waitFor([&] { return window->contentView() == view.get(); }));

    // Entered again and left by the user's stop.
    receive(R"({"replyHeartbeat":"N","castMode":4})");
    ASSERT_TRUE(waitFor([&] { return VemoraGlobal::getCastMode() == 4; }));
    view->connectSucceed_castButtonClickAction();
    ASSERT_TRUE(waitFor([&] { return window->contentView() == view->castViewController(); }));
    view->cast_stopCastOperator();
    // The second exitWait in total: the first came from the change of mode from 4 to 1.
    ASSERT_TRUE(waitFor([&] { return master.count("exitWait") == 2; }));
    ASSERT_TRUE(waitFor([&] { return window->contentView() == view.get(); }));
}
