// Keyboard use of the styled views: the IP-or-PIN field has the first focus,
// Tab goes in reading order over visible controls only and shows a focus
// ring, Return presses the focused button, the cast-source popup, the
// settings popover and its invitation chooser work from the keyboard, and
// Escape closes every window with the outcome of its cancel.
#include "UxFixture.h"

#include "App/GetPermissionWindowController.h"
#include "App/VemoraGlobal.h"
#include "CastView/CastSourceItemViewController.h"
#include "CastView/CastSourceWindowController.h"
#include "ConnectTipWindow/ConnectTipOperator.h"
#include "ConnectTipWindow/ConnectTipWindowController.h"
#include "ConnectTipWindow/EnterPinWindowController.h"
#include "ConnectTipWindow/PinOrIpFailWindowController.h"
#include "ConnectTipWindow/PinOrIpTimeoutWindowController.h"
#include "CustomMenu/SettingWindow/AboutWindowController.h"
#include "CustomMenu/SettingWindow/ModifyDeviceNameWindowController.h"
#include "CustomMenu/SettingWindow/SettingMainWindowController.h"
#include "MasterControlRequestWindow/MasterControlRequestWindowController.h"
#include "Others/KeyboardFocus.h"
#include "Platform/Accessibility.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "App/settings.h"
#include "CustomMenu/SettingWindow/SettingItemViewController.h"
#include "Others/TextFieldExpand.h"
#include "SearchDevicesView/SearchDeviceViewController.h"
#include "ShowDevicesView/ShowDeviceViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <functional>

using testsupport::waitUntil;

namespace uxtest {
namespace {

// Views carry their outlet name in the accessible description; a widget without one is known by
// its class name, which is how the tests below name whole windows. A null widget gives a printable
// text, so a failed check can still report it.
QString outletOf(const QWidget *w)
{
    if (!w)
        return "(none)";
    return w->accessibleDescription().isEmpty() ? w->metaObject()->className() : w->accessibleDescription();
}

// Walks the Tab chain once, recording every stop, and compares the whole list at the end, so that
// a missing, extra or misplaced control shows up in one failure message. The waits first let both
// rows arrive, because a button that appeared during the walk would change the chain.
TEST_F(UxFixture, TabGoesInReadingOrderOverVisibleControlsAndReturnPressesTheFocusedButton)
{
    announce(2, "Room A").silentOnPasswordCheck = true;
    announce(3, "Room B").silentOnPasswordCheck = true;
    ASSERT_TRUE(waitUntil([&] { return list->lanList().rows().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != nullptr; }));
    // Rows added to the shown list appear at the next turn of the event loop.
    ASSERT_TRUE(waitUntil([&] {
        const auto buttons = list->findChildren<QAbstractButton *>("connectButton");
        return buttons.size() == 2 &&
               std::all_of(buttons.begin(), buttons.end(), [](QWidget *b) { return b->isVisible(); });
    }));
    EXPECT_EQ(outletOf(QApplication::focusWidget()), "showDevice_ipOrPinEdit");

    // One full round of Tab from the field.
    QStringList stops;
    QList<QWidget *> widgets;
    // Twelve is only an upper bound. The expected round has seven stops, so the eighth pass finds
    // the first widget again and leaves the loop; a chain that never comes back ends here with too
    // many stops and fails the comparison.
    for (int i = 0; i < 12; ++i) {
        QWidget *w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr);
        if (i > 0 && w == widgets.front())
            break;
        // Buttons add their accessible name, because the two Connect buttons share one outlet and
        // differ only by the room in that name.
        stops << outletOf(w) + (qobject_cast<QAbstractButton *>(w) ? ":" + w->accessibleName() : QString());
        widgets << w;
        EXPECT_TRUE(w->isVisible()) << outletOf(w).toStdString();
        // isVisible() stays true for a widget that is scrolled away or clipped by its parent, so
        // the region that can really be painted is checked as well.
        EXPECT_FALSE(w->visibleRegion().isEmpty()) << outletOf(w).toStdString();
        EXPECT_TRUE(w->window()->rect().contains(QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size())))
            << outletOf(w).toStdString() << " lies outside its window";
        // The first stop had the focus before any Tab was pressed, so no ring is asked of it.
        if (i > 0) {
            EXPECT_NE(KeyboardFocus::ringAround(w), nullptr) << "no focus ring on " << outletOf(w).toStdString();
        }
        // Moves the focus on, so the next pass looks at the widget that this key reached.
        pressKey(w, Qt::Key_Tab);
    }
    const QString connect = Localized("ShowDevice_ConnectButton");
    const QStringList expected = {
        "showDevice_ipOrPinEdit",
        "showDevice_ipOrPinButton:" + connect,
        "connectButton:" + connect + " Room A",
        "connectButton:" + connect + " Room B",
        "showDevice_historyListAboveButton:" + Localized("ShowDevice_HistoryAboveButton"),
        "showDevice_listRefreshButton:Refresh",
        "showDevice_setButton:Settings",
    };
    EXPECT_EQ(stops, expected);

    // Return on Room A's focused Connect button starts its attempt.
    ASSERT_GE(widgets.size(), 3);
    // Index 2 is Room A's button in the expected list. The size is asserted first because a failed
    // EXPECT above does not end the test.
    widgets[2]->setFocus(Qt::TabFocusReason);
    screenshot("list-keyboard-focus");
    pressKey(widgets[2], Qt::Key_Return);
    auto *pw = EnterPinWindowController::sharedInteractionTipWindow();
    ASSERT_TRUE(waitUntil([&] { return pw->isVisible(); }));
    // ip(2) belongs to the device announced as 2, so this shows that the key started Room A's
    // attempt and not Room B's.
    EXPECT_TRUE(VemoraGlobal::getTempChoseDevice() && VemoraGlobal::getTempChoseDevice()->mHostIp() == ip(2));
    // The PIN window is a shared instance, so it is cancelled here rather than left open.
    pw->enterPin_cancelButtonClickAction();

    // The search view, too, gives its field the first focus.
    auto *search = new SearchDeviceViewController;
    window->setContentView(search);
    // The focus must also lie in the fixture's window, since a widget of some other window would
    // satisfy a plain null check.
    ASSERT_TRUE(waitUntil(
        [&] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == window.get(); }));
    EXPECT_EQ(outletOf(QApplication::focusWidget()), "searchDev_ipOrPinEdit");
}

// A window that, as the notice window does, acts on Return itself.
class ReturnWindow : public QWidget {
public:
    // Counts releases of Return that reach the window. Qt passes a key event that the focused
    // child does not accept on to its parent, so a release the button leaves unhandled would be
    // counted here.
    int returns = 0;

protected:
    void keyReleaseEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Return)
            ++returns;
    }
};

// One Return must give one click and leave nothing for the window. Press and release are separate
// events, so handling just the press would still let the release through to the parent.
TEST_F(UxFixture, ReturnOnAFocusedButtonIsOneActionOnly)
{
    ReturnWindow w;
    auto *button = new QPushButton("OK", &w);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    w.show();
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == button; }));
    pressKey(button, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(w.returns, 0) << "the window acted on the same Return again";
    pressKey(button, Qt::Key_Space); // the platform's own key still works
    // The count is cumulative: one click from Return and one from Space.
    EXPECT_EQ(clicks, 2);
}

TEST_F(UxFixture, CastSourcePopupIsChosenFromTheKeyboardAndEscapeClosesIt)
{
    // The source is global state, so it is set to 0 before the popup opens and put back to 0 at
    // the end.
    VemoraGlobal::setCastSourceType(0);
    auto *popup = CastSourceWindowController::sharedCastSourceWindow();
    struct Step {
        int key;
        bool openAfter;
        std::int64_t source;
    };
    // Down moves to the extended screen, Return chooses it and closes the
    // popup; opened again, Escape closes it without a change.
    popup->showPack();
    ASSERT_TRUE(popup->isVisible());
    // QWidget::focusWidget() gives the popup's own focus child, whether or not the popup is the
    // active window.
    EXPECT_EQ(popup->focusWidget(), popup->desktopItemViewController);
    // Down moves only the focus, so the source is still 0 and the popup open. Return then stores 1
    // and closes it.
    const Step steps[] = {{Qt::Key_Down, true, 0}, {Qt::Key_Return, false, 1}};
    for (const Step &s : steps) {
        pressKey(popup->focusWidget() ? popup->focusWidget() : popup, s.key);
        EXPECT_EQ(popup->isVisible(), s.openAfter) << s.key;
        EXPECT_EQ(VemoraGlobal::getCastSourceType(), s.source) << s.key;
    }
    popup->showPack();
    // The popup opens on the current source, which the Return above changed to 1.
    EXPECT_EQ(popup->focusWidget(), popup->extendItemViewController);
    pressKey(popup->focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(VemoraGlobal::getCastSourceType(), 1);
    VemoraGlobal::setCastSourceType(0);
}

struct RecordingConnectTip : ConnectTipOperator {
    // Keeps the argument of each call, so a test can tell both how often cancel was reported and
    // for which kind of connection.
    std::vector<int> showCancels;
    void showDev_cancelButtonClickOperator(int byIp) override { showCancels.push_back(byIp); }
};

// Where the keyboard goes: the focused widget, or the active window itself.
QWidget *keyTarget(QWidget *window)
{
    QWidget *focus = QApplication::focusWidget();
    return focus && focus->window() == window ? focus : window;
}

// Runs one table of windows through the same steps: open, wait until it is active, check the
// focus, press Escape, wait until it is gone, check the outcome. The windows are shared instances
// and the cases run in order, so state left by one case can reach the next.
TEST_F(UxFixture, EscapeClosesEachWindowWithItsCancelOutcomeAndTheFocusIsWhereItBelongs)
{
    auto &defaults = Platform::UserDefaults::standard();
    auto &center = Platform::NotificationCenter::defaultCenter();
    std::vector<std::string> posted;
    // The address of `posted` serves as the observer's identity, and the same address removes all
    // three registrations at the end.
    for (const char *name : {"cancelInviteCast", "confirmInviteCast", "showDev_enterPinWindowIsClose"})
        center.addObserver(name, &posted, [&posted, name](const auto &) { posted.emplace_back(name); });
    RecordingConnectTip connectDelegate;
    auto *nameWindow = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
    auto *invitation = MasterControlRequestWindowController::sharedInteractionTipWindow();
    auto *popover = SettingMainWindowController::sharedSettingMainWindow();
    // value(0) gives null for an empty list, so a missing field fails the assertion below instead
    // of reading out of range.
    QWidget *field = byOutlet(list, "showDevice_ipOrPinEdit").value(0);
    ASSERT_NE(field, nullptr);

    // A null window means that the window does not exist before `open` runs; the loop then takes
    // the active modal widget.
    struct Case {
        const char *name;
        QWidget *window;
        std::function<void()> open;
        const char *focusOutlet; // the outlet (or name) of the control with the focus
        std::function<void()> outcome;
    };
    const Case cases[] = {
        {"client name from the menu", nameWindow,
         [&] {
             defaults.setString("VemoraMacClientName", "Kept");
             nameWindow->showWithStoredName();
             // Typed but not confirmed, so Escape must leave the stored "Kept" alone.
             nameWindow->modifyDeviceName_editBox()->setText("Typed");
         },
         "modifyDeviceName_editBox", [&] { EXPECT_EQ(defaults.stringForKey("VemoraMacClientName"), "Kept"); }},
        {"client name at the first launch", nameWindow,
         [&] {
             defaults.removeObject("VemoraMacClientName");
             // The confirm button's object name marks the first launch. It stays on the shared
             // button after this case, which is why the menu case comes earlier and the name is
             // cleared at the end of the test.
             nameWindow->modifyDeviceName_confirmButton()->setObjectName("firstNoDeviceName");
             nameWindow->showWithStoredName();
         },
         "modifyDeviceName_editBox",
         [&] {
             // Escape is Cancel: the first launch still ends with a name.
             EXPECT_EQ(defaults.stringForKey("VemoraMacClientName"), Platform::SystemInfo::loginName());
         }},
        {"connecting", ConnectTipWindowController::sharedInteractionTipWindow(),
         [&] {
             // The identifier stands for a connection by IP, and the delegate must hear of exactly
             // one cancel with the value 1.
             ConnectTipWindowController::sharedInteractionTipWindow()->showTip(
                 "Connecting...", Localized("CancelButton"), "showDev_ByIpConnect", &connectDelegate);
         },
         "connectTip_cancelButton", [&] { EXPECT_EQ(connectDelegate.showCancels, std::vector<int>{1}); }},
        {"connection failed", PinOrIpFailWindowController::sharedInteractionTipWindow(),
         [&] {
             // Set to true beforehand, so that the false expected afterwards can only come from
             // closing the window.
             VemoraGlobal::setIsConnectByIp(true);
             PinOrIpFailWindowController::sharedInteractionTipWindow()->showWithIdentifier("pinCheckFail");
         },
         "pinOripFail_reEnterButton",
         [&] {
             EXPECT_FALSE(VemoraGlobal::getIsConnectByIp());
             // The focus is on the re-enter button, yet Escape must not act as that button and
             // bring up the PIN window.
             EXPECT_FALSE(EnterPinWindowController::sharedInteractionTipWindow()->isVisible());
         }},
        {"connection could not start", PinOrIpTimeoutWindowController::sharedInteractionTipWindow(),
         [&] {
             PinOrIpTimeoutWindowController::sharedInteractionTipWindow()->show();
             PinOrIpTimeoutWindowController::sharedInteractionTipWindow()->activateWindow();
         },
         "pinOrIpTimeout_button", [] {}},
        {"About", AboutWindowController::sharedInteractionTipWindow(),
         [] { AboutWindowController::sharedInteractionTipWindow()->showWindow(); }, "AboutWindowController", [] {}},
        {"permission", GetPermissionWindowController::sharedGetPermissionWindow(),
         [] {
             GetPermissionWindowController::sharedGetPermissionWindow()->showPermission(
                 Localized("GetPermission_Title_CaptureScreen"), Localized("GetPermission_Text_X11Session"),
                 "getPermission_captureScreen");
         },
         "getPermission_openButton", [] {}},
        {"invitation", invitation,
         [&] {
             // The outcome compares the full list of posted names, so a confirmation, or a second
             // cancel, would fail it as well.
             invitation->setConfirmIdentifier("cast_serverInviteCast");
             invitation->showWindow();
         },
         "masterConReq_cancelButton", [&] { EXPECT_EQ(posted, std::vector<std::string>{"cancelInviteCast"}); }},
        {"remote-control consent", nullptr,
         [&] {
             // Title and text speak of the same thing: this computer.
             const QString title = Localized("GetPermission_Title_RemoteControl");
             EXPECT_TRUE(title.contains("this computer") && Localized("GetPermission_Text").contains("this computer"));
             // Escape has to count as an explicit refusal: the outcome expects a stored false, not
             // an absent answer.
             Platform::Accessibility::requestRemoteControlConsent(title, Localized("GetPermission_Text"), nullptr);
         },
         "Don't Allow", [] { EXPECT_EQ(Platform::Accessibility::remoteControlConsent(), std::optional(false)); }},
        {"settings popover", popover,
         [&] {
             // The field takes the real keyboard focus only in an active window, and the popover
             // can give the focus back only if the field had it when the popover opened.
             waitUntil([&] { return window->isActiveWindow(); });
             field->setFocus(Qt::OtherFocusReason);
             popover->showPack();
         },
         "SettingMainWindowController",
         [&] {
             // The keyboard goes back to where it was.
             EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }))
                 << outletOf(QApplication::focusWidget()).toStdString();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what earlier cases posted, so each outcome sees only its own notifications.
        posted.clear();
        // Starts every case from the main window, so that the tested window has to take the
        // keyboard itself.
        window->activateWindow();
        c.open();
        // (The consent prompt is made anew each time it is asked.)
        QPointer<QWidget> shown = c.window ? c.window : QApplication::activeModalWidget();
        // The pointer turns null if the widget is deleted, so this also fails cleanly when no
        // window came up.
        ASSERT_TRUE(waitUntil([&] { return shown && shown->isVisible() && shown->isActiveWindow(); }))
            << "the window did not take the keyboard";
        QWidget *focus = keyTarget(shown);
        const QString expected = c.focusOutlet;
        // Either name may match: the consent prompt's button is known by its accessible name, the
        // other controls by outlet or class.
        EXPECT_TRUE(outletOf(focus) == expected || focus->accessibleName() == expected)
            << outletOf(focus).toStdString() << " / " << focus->accessibleName().toStdString();
        screenshot((std::string("escape-") + c.name).c_str());
        pressKey(focus, Qt::Key_Escape);
        // A prompt that is deleted on closing counts as closed, just like a shared window that is
        // only hidden.
        EXPECT_TRUE(waitUntil([&] { return !shown || !shown->isVisible(); })) << "Escape left it open";
        c.outcome();
    }
    // The observers write to a local vector, so they are removed before it goes out of scope.
    center.removeObserver(&posted);
    nameWindow->modifyDeviceName_confirmButton()->setObjectName(QString());
}

TEST_F(UxFixture, SettingsPopoverAndItsInvitationChooserWorkFromTheKeyboard)
{
    auto &defaults = Platform::UserDefaults::standard();
    // The policy is held both as a stored string and as a global flag; both are set so that they
    // agree when the popover opens.
    defaults.setString("VemoraMacClientAutoAccept", "true");
    VemoraGlobal::setIsCastAutoAccept(true);
    auto *popover = SettingMainWindowController::sharedSettingMainWindow();
    auto *chooser = popover->inviteCastChoseWindowController;
    popover->showPack();
    ASSERT_TRUE(waitUntil([&] { return popover->isActiveWindow(); }));
    EXPECT_EQ(QApplication::focusWidget(), popover) << "no row is lit before a key";

    // Each step starts from the state the previous one left, so the table is one path, and
    // inserting or moving a step changes what the later ones mean.
    struct Step {
        int key;
        const char *focus; // the row (its identifier) with the focus after the key
        bool chooserShown;
        const char *policy; // stored after the key
    };
    // The chooser's state depends on how its row was reached: Tab or Backtab onto the row opens
    // it, while Return, Escape or Left from inside lead back to the row with it closed. Moving
    // never stores anything; the policy changes once, at the Return on the authorize row.
    const Step steps[] = {
        {Qt::Key_Up, "setting_getLogs", false, "true"},    // from no row Up goes to the last
        {Qt::Key_Down, "setting_name", false, "true"},     // and round the end
        {Qt::Key_Tab, "setting_inviteCast", true, "true"}, // the chooser shows beside its row
        {Qt::Key_Down, "setting_keepAspectRatio", false, "true"},
        {Qt::Key_Backtab, "setting_inviteCast", true, "true"},
        {Qt::Key_Return, "setting_inviteCast_autoAccept", true, "true"}, // into the chooser, on the chosen row
        {Qt::Key_Down, "setting_inviteCast_needAuthorize", true, "true"},
        {Qt::Key_Return, "setting_inviteCast", false, "false"}, // chosen; back on its row, chooser closed
        {Qt::Key_Right, "setting_inviteCast_autoAccept", true, "false"},
        {Qt::Key_Tab, "setting_inviteCast_needAuthorize", true, "false"},
        {Qt::Key_Escape, "setting_inviteCast", false, "false"}, // the chooser goes, the popover stays
        {Qt::Key_Right, "setting_inviteCast_autoAccept", true, "false"},
        {Qt::Key_Left, "setting_inviteCast", false, "false"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(QKeySequence(s.key).toString().toStdString());
        // The key goes to whichever widget has the focus, so the same loop drives both the popover
        // and the chooser.
        pressKey(QApplication::focusWidget(), s.key);
        EXPECT_TRUE(waitUntil([&] { return outletOf(QApplication::focusWidget()) == s.focus; }))
            << "focus on " << outletOf(QApplication::focusWidget()).toStdString();
        EXPECT_EQ(chooser->isVisible(), s.chooserShown);
        EXPECT_TRUE(popover->isVisible());
        EXPECT_EQ(defaults.stringForKey("VemoraMacClientAutoAccept"), s.policy);
        // The row with the focus is the lit one.
        if (auto *row = qobject_cast<SettingItemViewController *>(QApplication::focusWidget())) {
            // Widgets of another class fail the cast and are passed over.
            EXPECT_TRUE(row->isHighlighted());
        }
    }
    screenshot("settings-popover-keyboard");

    // Return on an ordinary row acts as a click: the popover closes.
    settings::setKeepAspectValue(1);
    // The last step ended on the invitation row with the chooser closed, so Down reaches the next
    // row of the popover.
    pressKey(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_EQ(outletOf(QApplication::focusWidget()), "setting_keepAspectRatio");
    pressKey(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(popover->isVisible());
    // The row toggles the value, so the 1 set above becomes 0; this shows that the key acted and
    // did not merely close the popover.
    EXPECT_EQ(settings::getKeepAspectValue(), 0);
}

TEST_F(UxFixture, EmptyNameMessageNeitherMovesTheWindowNorMeetsTheFocusRing)
{
    auto *w = ModifyDeviceNameWindowController::sharedInteractionTipWindow();
    w->showWithStoredName();
    ASSERT_TRUE(waitUntil([&] { return w->isActiveWindow(); }));
    TextFieldExpand *edit = w->modifyDeviceName_editBox();
    // Reached by the keyboard: the ring shows around the field's frame.
    w->modifyDeviceName_cancelButton()->setFocus(Qt::TabFocusReason);
    // Focus goes to the cancel button first because setFocus() on a widget that already has it
    // sends no focus event, and the Tab reason would be lost.
    edit->setFocus(Qt::TabFocusReason);
    ASSERT_NE(KeyboardFocus::ringAround(edit), nullptr);
    // Taken before the message shows; both later height checks compare with this value.
    const int height = w->height();
    QLabel *tip = w->modifyDeviceName_InputEmptyTip();

    // Blanks alone must count as an empty name.
    edit->setText("   ");
    // Called directly instead of by a click, so the focus and its ring stay on the field.
    w->modifyDeviceName_confirmButtonClickAction();
    // Lets pending layout work run, so the sizes read below are the settled ones.
    QApplication::processEvents();
    ASSERT_TRUE(tip->isVisible());
    EXPECT_EQ(w->height(), height) << "the window grew for the message";
    // Looked up again, not reused from before, as the ring is judged in its state after the
    // message appeared.
    QWidget *ring = KeyboardFocus::ringAround(edit);
    ASSERT_NE(ring, nullptr);
    // The rectangles are mapped to the window, while geometry() is relative to the ring's parent,
    // so the comparisons hold as long as the ring is a direct child of the window.
    const QRect tipRect(tip->mapTo(w, QPoint(0, 0)), tip->size());
    EXPECT_FALSE(ring->geometry().intersects(tipRect)) << "the focus ring crosses the message";
    const QRect fieldFrame(edit->parentWidget()->mapTo(w, QPoint(0, 0)), edit->parentWidget()->size());
    // The ring must enclose the whole frame, which is the edit's parent, and not just the edit.
    EXPECT_TRUE(ring->geometry().contains(fieldFrame)) << "the ring left the field";
    screenshot("client-name-empty");

    // One typed character is enough to take the message away again, and the height must not change
    // then either.
    typeText(edit, "x");
    QApplication::processEvents();
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(w->height(), height) << "the window kept the message's height";
    w->close();
}

} // namespace
} // namespace uxtest
