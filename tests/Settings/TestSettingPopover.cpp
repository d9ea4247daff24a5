// The settings popover on a real X server: where it hangs, the chooser on
// hover, which presses close it, the one click monitor, and the keep-aspect
// row by connection state.
#include "XDriver.h"

#include "App/MainWindow.h"
#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "App/settings.h"
#include "CustomMenu/SettingWindow/SettingMainWindowController.h"
#include "Others/ButtonExpand.h"
#include "Others/ButtonExpandOperator.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A view like the device lists: the settings button at the right of a top bar.
class TopBarView : public QWidget, public ButtonExpandOperator {
public:
    TopBarView()
    {
        // The button names itself through its delegate, so a press comes back to this view as
        // searchView_buttonExpand_mouseDownOperator and takes the same road as in the application.
        setButton = new ButtonExpand(QString::fromUtf8("\u2699"), this);
        setButton->setObjectName("searchViewSetButton");
        setButton->setAccessibleName("Settings");
        // The accessible description is the outlet name that xdrive::byOutlet searches for; the
        // object name and accessible name play no part in that search.
        setButton->setAccessibleDescription("searchDev_setButton");
        setButton->setFixedSize(30, 30);
        setButton->setButtonExpandDelegate(this);
        auto *top = new QHBoxLayout;
        // The stretch comes before the button and takes up the spare width, which pushes the
        // button to the right end of the bar.
        top->addStretch();
        top->addWidget(setButton);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 18, 24, 30);
        layout->addLayout(top);
        layout->addStretch(1);
    }
    // The action is a toggle: a press opens a closed popover and closes an open one. The tests use
    // it both ways.
    void searchView_buttonExpand_mouseDownOperator() override { toggleSharedSettingMainWindow(setButton); }
    void showView_buttonExpand_mouseDownOperator() override {}
    void connectView_buttonExpand_mouseDownOperator() override {}
    void castView_buttonExpand_mouseDownOperator() override {}

    ButtonExpand *setButton;
};

class SettingPopover : public ::testing::Test {
protected:
    // Without a display this returns early and leaves window, view and popover null. The test body
    // still runs after such a SetUp, so SKIP_WITHOUT_X must come first in each test, before
    // anything reads view or popover.
    void SetUp() override
    {
        if (xdrive::display().empty())
            return;
        // The session state is process-wide, so it is reset before the main window is built rather
        // than after, and no test starts from what an earlier one left behind.
        SessionGlobals::resetForTesting();
        window = std::make_unique<MainWindow>();
        WindowGlobals::setOnlyWindow(window.get());
        view = new TopBarView;
        window->setContentView(view);
        window->move(60, 40);
        window->show();
        ASSERT_TRUE(testsupport::waitUntil([&] { return window->isVisible() && view->setButton->isVisible(); }));
        xdrive::settle(200);
        // This is the shared instance, not one made for the test. It outlives the fixture, so
        // TearDown closes it and does not delete it.
        popover = SettingMainWindowController::sharedSettingMainWindow();
    }
    void TearDown() override
    {
        if (!popover)
            return;
        // The popover has the main window as its transient parent, so it is closed first and the
        // event loop runs briefly before that window is destroyed.
        popover->close();
        xdrive::settle(50);
        window.reset();
    }

    QWidget *row(const char *outlet) { return xdrive::byOutlet(outlet); }
    // Call this only while the popover is closed, because the click toggles it. The ASSERT inside
    // returns from this helper alone; the calling test carries on after a failure here.
    void openWithButton()
    {
        xdrive::click(view->setButton);
        ASSERT_TRUE(testsupport::waitUntil([&] { return popover->isVisible(); }, std::chrono::seconds(3)));
    }
    QWidget *chooser() { return popover->inviteCastChoseWindowController; }

    // Declared before window, so it is destroyed after it: members go in reverse order, and the
    // window never outlives these directories.
    testsupport::TempXdg xdg;
    std::unique_ptr<MainWindow> window;
    TopBarView *view = nullptr; // owned by the window's stack
    SettingMainWindowController *popover = nullptr;
};

// Colours are read from the palette and not from pixels, so the checks depend neither on font
// rendering nor on what covers the row.
QColor background(const QWidget *w) { return w->palette().color(QPalette::Window); }
QColor textColour(const QLabel *l) { return l->palette().color(QPalette::WindowText); }

// One colour serves two purposes: it is the background of a row at rest and the text colour of a
// lit row.
const QColor kRest(246, 248, 253);
const QColor kHover(250, 95, 51);
const QColor kText(69, 83, 130);

} // namespace

TEST_F(SettingPopover, HangsBelowItsButtonAndTheChooserFollowsTheInvitationRowOnly)
{
    SKIP_WITHOUT_X();
    openWithButton();
    // Positions are taken in global pixels once the popover is up, and the later expectations are
    // measured from these two rectangles.
    const QRect button = xdrive::globalRect(view->setButton);
    const QRect pop = popover->frameGeometry();
    // The offsets of the lower-left button, turned for a button in a top bar.
    EXPECT_EQ(pop.left(), button.left() - 6);
    // QRect::bottom() is top + height - 1, so the + 1 gives the first pixel row below the button
    // and 17 is the gap. With a 30 pixel button at y = 100, bottom() is 129 and the popover starts
    // at 147.
    EXPECT_EQ(pop.top(), button.bottom() + 1 + 17);
    EXPECT_EQ(popover->windowHandle()->transientParent(), window->windowHandle());

    // Hover on the invitation row: the chooser at its offset, the row lit.
    auto *invite = popover->inviteCast_itemViewController;
    xdrive::moveTo(xdrive::centreOf(invite));
    ASSERT_TRUE(testsupport::waitUntil([&] { return chooser()->isVisible(); }, std::chrono::seconds(3)));
    const QRect ch = chooser()->frameGeometry();
    EXPECT_EQ(ch.left(), pop.left() + 208);
    // The chooser is aligned by its lower edge, 32 pixels above the popover's, so its height does
    // not enter into the check.
    EXPECT_EQ(ch.bottom(), pop.bottom() - 32);
    EXPECT_EQ(background(invite), kHover);
    EXPECT_EQ(textColour(invite->itemTitleLabel()), kRest);
    // The icon's object name tells which image is shown, so the swap to the white variant can be
    // checked without comparing pixels.
    EXPECT_EQ(invite->itemImg()->objectName(), "ic_many_select_white");
    xdrive::screenshot("settings-popover-chooser");

    // Leaving the invitation row for no row leaves the chooser open; its rows
    // light up the same way.
    auto *autoAccept = static_cast<InviteCastChoseWindowController *>(chooser())->autoAccept_subItemViewController();
    xdrive::moveTo(xdrive::centreOf(autoAccept));
    // No wait is needed: moveTo has already run the event loop after the move, so a close set off
    // by leaving the row would normally show by now.
    EXPECT_TRUE(chooser()->isVisible());
    EXPECT_EQ(background(invite), kRest);
    EXPECT_EQ(textColour(invite->itemTitleLabel()), kText);
    EXPECT_EQ(invite->itemImg()->objectName(), "ic_many_select");
    EXPECT_EQ(background(autoAccept), kHover);
    EXPECT_EQ(textColour(autoAccept->itemTitleLabel()), kRest);
    EXPECT_EQ(textColour(autoAccept->itemChoseLabel()), kRest);

    // Entering any other row closes it.
    xdrive::moveTo(xdrive::centreOf(popover->name_itemViewController));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !chooser()->isVisible(); }, std::chrono::seconds(3)));
    // The row was lit just before the chooser closed. It must return to its rest colours even
    // though it is now hidden, or it would still be lit at the next opening.
    EXPECT_EQ(background(autoAccept), kRest);
    EXPECT_EQ(textColour(autoAccept->itemTitleLabel()), kText);
    xdrive::screenshot("settings-popover");
    EXPECT_TRUE(popover->isVisible());

    // The popover travels with the main window.
    window->move(window->pos() + QPoint(90, 50));
    // The second condition matters: before the move is carried out, the popover still stands
    // correctly at the old button position, and the first condition alone would pass at once.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const QRect b = xdrive::globalRect(view->setButton);
            return popover->frameGeometry().topLeft() == QPoint(b.left() - 6, b.bottom() + 1 + 17) &&
                   b.topLeft() != button.topLeft();
        },
        std::chrono::seconds(3)));
}

TEST_F(SettingPopover, OnlyAPressElsewhereInTheMainWindowClosesIt)
{
    SKIP_WITHOUT_X();
    // It is placed at the lower right of the 1600 by 1000 screen, away from the main window's
    // corner at (60, 40), so that the click meant for it lands on it.
    QWidget other; // a window of its own, not the main window
    other.setWindowTitle("other");
    other.setGeometry(1200, 700, 200, 150);
    other.show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return other.isVisible(); }));
    xdrive::settle(150);

    openWithButton();
    const QRect pop = popover->frameGeometry();
    // Presses that leave it open: the popover's own edge (no row there), the
    // chooser's edge, another window.
    xdrive::clickAt(QPoint(pop.center().x(), pop.top() + 1));
    EXPECT_TRUE(popover->isVisible());
    xdrive::moveTo(xdrive::centreOf(popover->inviteCast_itemViewController));
    ASSERT_TRUE(testsupport::waitUntil([&] { return chooser()->isVisible(); }, std::chrono::seconds(3)));
    xdrive::clickAt(QPoint(chooser()->frameGeometry().center().x(), chooser()->frameGeometry().top() + 1));
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(chooser()->isVisible());
    xdrive::click(&other);
    EXPECT_TRUE(popover->isVisible());

    // The settings button: its own action closes the popover (the monitor
    // leaves that press alone, or the button would open it again).
    xdrive::click(view->setButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !popover->isVisible(); }, std::chrono::seconds(3)));
    EXPECT_FALSE(chooser()->isVisible());
    // Being closed once is not enough: a second toggle from the same press would reopen the
    // popover slightly later. The pause gives that time to happen before the state is checked
    // again.
    xdrive::settle(150);
    EXPECT_FALSE(popover->isVisible());

    // Anywhere else in the main window.
    openWithButton();
    xdrive::clickAt(window->mapToGlobal(QPoint(200, 400)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !popover->isVisible(); }, std::chrono::seconds(3)));
}

TEST_F(SettingPopover, TenOpeningsAndClosingsLeaveOneClickMonitor)
{
    SKIP_WITHOUT_X();
    // Computed once, which holds because this test never moves the main window.
    const QPoint elsewhere = window->mapToGlobal(QPoint(300, 450));
    for (int i = 0; i < 10; ++i) {
        openWithButton();
        // A second showPack without a close in between must reuse the monitor already installed,
        // so the count below stays at 1 and not 2.
        popover->showPack(view->setButton); // shown again while shown
        EXPECT_EQ(SettingMainWindowController::installedEventMonitors(), 1) << i;
        // The three ways of closing take turns: i = 0, 3, 6, 9 use the button, 1, 4, 7 a press
        // elsewhere, and 2, 5, 8 a direct close(). Each has to remove the monitor.
        switch (i % 3) {
        case 0: xdrive::click(view->setButton); break;
        case 1: xdrive::clickAt(elsewhere); break;
        default: popover->close(); break;
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return !popover->isVisible(); }, std::chrono::seconds(3))) << i;
        xdrive::settle(20);
        EXPECT_EQ(SettingMainWindowController::installedEventMonitors(), 0) << i;
    }
    // The monitor still works after all that.
    openWithButton();
    xdrive::clickAt(elsewhere);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !popover->isVisible(); }, std::chrono::seconds(3)));
}

TEST_F(SettingPopover, KeepAspectRowTogglesAndPostsByConnectionState)
{
    SKIP_WITHOUT_X();
    std::vector<std::string> posted;
    // The address of posted is the observer token for both names, so the single removeObserver
    // call at the end covers both registrations.
    auto &center = Platform::NotificationCenter::defaultCenter();
    for (const char *name : {"changeAspectAtCasting", "maintainAspectRatioSetChange"})
        center.addObserver(name, &posted, [&posted, name](const auto &) { posted.emplace_back(name); });

    struct Case {
        bool connected;
        long long stored;
        bool tickShown; // before the click
        long long after;
        std::vector<std::string> notices;
    };
    // A stored 0 shows the tick and becomes 1, and 1 shows none and becomes 0. The value 2 shows
    // the tick as 0 does, yet a click turns it into 0 and not 1. The connection state changes only
    // which notices are posted.
    const Case cases[] = {
        {false, 0, true, 1, {"maintainAspectRatioSetChange"}},
        {false, 1, false, 0, {"maintainAspectRatioSetChange"}},
        {true, 0, true, 1, {"changeAspectAtCasting", "maintainAspectRatioSetChange"}},
        {true, 1, false, 0, {"changeAspectAtCasting", "maintainAspectRatioSetChange"}},
        {true, 2, true, 0, {"changeAspectAtCasting", "maintainAspectRatioSetChange"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "connected " << c.connected << ", stored " << c.stored);
        // State and stored value are set while the popover is closed, so the row has to pick them
        // up when it opens.
        VemoraGlobal::setIsConnected(c.connected);
        settings::setKeepAspectValue(c.stored);
        posted.clear();
        openWithButton();
        auto *keep = popover->keepAspectRatio_itemViewController;
        EXPECT_EQ(keep->itemChoseLabel()->isVisible(), c.tickShown);
        xdrive::click(keep);
        // The click on the row also closes the popover. The next round relies on that, since
        // openWithButton would otherwise close it instead of opening it.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !popover->isVisible(); }, std::chrono::seconds(3)));
        EXPECT_EQ(settings::getKeepAspectValue(), c.after);
        // Comparing vectors checks order and number too: when connected, changeAspectAtCasting
        // comes first, and no notice may arrive twice.
        EXPECT_EQ(posted, c.notices);
    }
    // The observers write to the local vector by reference, so they must be removed before it goes
    // out of scope.
    center.removeObserver(&posted);
    VemoraGlobal::setIsConnected(false);
}
