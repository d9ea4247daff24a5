// Keyboard use of the styled views: the IP-or-PIN field has the first focus,
// Tab goes in reading order over visible controls only and shows a focus
// ring, Return presses the focused button, and the cast-source popup works
// from the keyboard and closes on Escape.
#include "UxFixture.h"

#include "App/VemoraGlobal.h"
#include "CastView/CastSourceItemViewController.h"
#include "CastView/CastSourceWindowController.h"
#include "ConnectTipWindow/EnterPinWindowController.h"
#include "Others/KeyboardFocus.h"
#include "Platform/Localized.h"
#include "SearchDevicesView/SearchDeviceViewController.h"
#include "ShowDevicesView/ShowDeviceViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

using testsupport::waitUntil;

namespace uxtest {
namespace {

QString outletOf(const QWidget *w)
{
    if (!w)
        return "(none)";
    return w->accessibleDescription().isEmpty() ? w->metaObject()->className() : w->accessibleDescription();
}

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
    for (int i = 0; i < 12; ++i) {
        QWidget *w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr);
        if (i > 0 && w == widgets.front())
            break;
        stops << outletOf(w) + (qobject_cast<QAbstractButton *>(w) ? ":" + w->accessibleName() : QString());
        widgets << w;
        EXPECT_TRUE(w->isVisible()) << outletOf(w).toStdString();
        EXPECT_FALSE(w->visibleRegion().isEmpty()) << outletOf(w).toStdString();
        EXPECT_TRUE(w->window()->rect().contains(QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size())))
            << outletOf(w).toStdString() << " lies outside its window";
        if (i > 0) {
            EXPECT_NE(KeyboardFocus::ringAround(w), nullptr) << "no focus ring on " << outletOf(w).toStdString();
        }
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
    widgets[2]->setFocus(Qt::TabFocusReason);
    screenshot("list-keyboard-focus");
    pressKey(widgets[2], Qt::Key_Return);
    auto *pw = EnterPinWindowController::sharedInteractionTipWindow();
    ASSERT_TRUE(waitUntil([&] { return pw->isVisible(); }));
    EXPECT_TRUE(VemoraGlobal::getTempChoseDevice() && VemoraGlobal::getTempChoseDevice()->mHostIp() == ip(2));
    pw->enterPin_cancelButtonClickAction();

    // The search view, too, gives its field the first focus.
    auto *search = new SearchDeviceViewController;
    window->setContentView(search);
    ASSERT_TRUE(waitUntil(
        [&] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == window.get(); }));
    EXPECT_EQ(outletOf(QApplication::focusWidget()), "searchDev_ipOrPinEdit");
}

// A window that, as the notice window does, acts on Return itself.
class ReturnWindow : public QWidget {
public:
    int returns = 0;

protected:
    void keyReleaseEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Return)
            ++returns;
    }
};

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
    EXPECT_EQ(clicks, 2);
}

TEST_F(UxFixture, CastSourcePopupIsChosenFromTheKeyboardAndEscapeClosesIt)
{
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
    EXPECT_EQ(popup->focusWidget(), popup->desktopItemViewController);
    const Step steps[] = {{Qt::Key_Down, true, 0}, {Qt::Key_Return, false, 1}};
    for (const Step &s : steps) {
        pressKey(popup->focusWidget() ? popup->focusWidget() : popup, s.key);
        EXPECT_EQ(popup->isVisible(), s.openAfter) << s.key;
        EXPECT_EQ(VemoraGlobal::getCastSourceType(), s.source) << s.key;
    }
    popup->showPack();
    EXPECT_EQ(popup->focusWidget(), popup->extendItemViewController);
    pressKey(popup->focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(VemoraGlobal::getCastSourceType(), 1);
    VemoraGlobal::setCastSourceType(0);
}

} // namespace
} // namespace uxtest
