// The application menu: items with nothing to open on this system are shown
// disabled, the quit item names this client, and "Allow Back Control" shows
// and changes the reverse-control consent, whichever way it was given.
#include "TestSupport.h"

#include "App/AppDelegate.h"
#include "Platform/Accessibility.h"
#include "Platform/Localized.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {

QAction *item(QMenuBar &bar, const QString &title)
{
    for (QAction *top : bar.actions()) {
        if (!top->menu())
            continue;
        for (QAction *a : top->menu()->actions())
            if (a->text() == title)
                return a;
    }
    return nullptr;
}

} // namespace

TEST(MainMenu, DeadItemsAreDisabledQuitNamesThisClientAndBackControlCarriesTheConsent)
{
    testsupport::TempXdg xdg;
    AppDelegate app;
    QMenuBar bar;
    app.buildMainMenu(&bar);

    struct Expect {
        const char *key;
        bool enabled;
    };
    for (const Expect &e : {Expect{"VemoraMenuItem_About", true}, Expect{"VemoraMenuItem_DeviceName", true},
                            Expect{"VemoraMenuItem_AllowBackControl", true}, Expect{"VemoraMenuItem_Log", true},
                            Expect{"VemoraMenuItem_Help", false}, Expect{"VemoraMenuItem_ReportIssue", false}}) {
        SCOPED_TRACE(e.key);
        QAction *a = item(bar, Localized(e.key));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->isEnabled(), e.enabled);
    }
    EXPECT_NE(item(bar, "Quit Vemora"), nullptr);

    // Never asked: not ticked; the menu gives the consent and takes it back.
    QAction *backControl = item(bar, Localized("VemoraMenuItem_AllowBackControl"));
    QMenu *appMenu = bar.actions().first()->menu();
    ASSERT_TRUE(backControl->isCheckable());
    EXPECT_FALSE(backControl->isChecked());
    for (bool expected : {true, false, true}) {
        backControl->trigger();
        EXPECT_EQ(backControl->isChecked(), expected);
        EXPECT_EQ(Platform::Accessibility::remoteControlConsent(), std::optional<bool>(expected));
        EXPECT_EQ(Platform::Accessibility::AXIsProcessTrusted(), expected);
    }
    // "Don't Allow" given in the prompt: the tick follows when the menu opens,
    // and the menu can still change it.
    Platform::Accessibility::setRemoteControlConsent(false);
    emit appMenu->aboutToShow();
    EXPECT_FALSE(backControl->isChecked());
    backControl->trigger();
    EXPECT_TRUE(Platform::Accessibility::AXIsProcessTrusted());
}
