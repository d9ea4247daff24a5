// The invitation-policy chooser: a click on a row stores the policy, tells
// the application menu once and closes; the ticks follow the policy.

#include "TestSupport.h"

#include "App/VemoraGlobal.h"
#include "MasterControlRequestWindow/InviteCastChoseWindowController.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

namespace {
// Clicks through the invitation-policy chooser with real mouse events and checks each effect of a
// choice: the stored string, one notification, the hidden window and one call to the delegate.
// CloseCounter stands in as the delegate and clickRow as the user. The click itself does not move
// the VemoraGlobal flag, so the test sets it between the two choices, as the menu would, before
// showing the window again.
struct CloseCounter : InviteCastChoseWindowOperator {
    int closes = 0;
    void inviteCastChoseWindowWillCloseAction() override { ++closes; }
};

void clickRow(QWidget *row)
{
    const QPointF at(row->width() / 2.0, row->height() / 2.0);
    // The press reports the left button as held and the release reports none, as a real click
    // does. sendEvent delivers both before it returns, so callers can check the results at once.
    QMouseEvent press(QEvent::MouseButtonPress, at, row->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, row->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(row, &press);
    QApplication::sendEvent(row, &release);
}
} // namespace

TEST(InviteCastChooser, ChoosingARowStoresThePolicyTellsTheMenuAndCloses)
{
    testsupport::TempXdg xdg;
    VemoraGlobal::setIsCastAutoAccept(true);
    int menuNotices = 0;
    // The address of menuNotices serves as the observer's identity, and removeObserver takes the
    // same address. The lambda refers to locals, so it must be removed before the test returns.
    Platform::NotificationCenter::defaultCenter().addObserver("castRequestSetChange", &menuNotices,
                                                              [&](const auto &) { ++menuNotices; });
    CloseCounter delegate;
    InviteCastChoseWindowController chooser;
    chooser.setInviteCastChoseWindowDelegate(&delegate);
    chooser.showWindow();
    EXPECT_FALSE(chooser.autoAccept_subItemViewController()->itemChoseLabel()->isHidden());
    EXPECT_TRUE(chooser.needAuthorize_subItemViewController()->itemChoseLabel()->isHidden());

    clickRow(chooser.needAuthorize_subItemViewController());
    EXPECT_EQ(Platform::UserDefaults::standard().stringForKey("VemoraMacClientAutoAccept"), "false");
    EXPECT_EQ(menuNotices, 1);
    EXPECT_FALSE(chooser.isVisible());
    EXPECT_EQ(delegate.closes, 1);

    // The menu's handler moves the flag; the rows follow it when shown again.
    VemoraGlobal::setIsCastAutoAccept(false);
    // Showing the window again reads the flag afresh: now false, it moves the tick to the other
    // row.
    chooser.showWindow();
    EXPECT_TRUE(chooser.autoAccept_subItemViewController()->itemChoseLabel()->isHidden());
    EXPECT_FALSE(chooser.needAuthorize_subItemViewController()->itemChoseLabel()->isHidden());
    clickRow(chooser.autoAccept_subItemViewController());
    EXPECT_EQ(Platform::UserDefaults::standard().stringForKey("VemoraMacClientAutoAccept"), "true");
    EXPECT_EQ(menuNotices, 2);
    Platform::NotificationCenter::defaultCenter().removeObserver(&menuNotices);
    VemoraGlobal::setIsCastAutoAccept(true);
}
