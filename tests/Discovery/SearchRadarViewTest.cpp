// The search image turns only while it can be seen: its timer stops while
// the image's page or its window is hidden or the window is minimised, and
// starts again when it is shown.
#include "SearchDevicesView/SearchRadarView.h"
#include "TestSupport.h"

#include <QStackedWidget>

#include <gtest/gtest.h>

#include <functional>

TEST(SearchRadarView, TurnsOnlyWhileItCanBeSeen)
{
    QWidget window;
    auto *stack = new QStackedWidget(&window);
    auto *page = new QWidget;
    auto *otherPage = new QWidget;
    stack->addWidget(page);
    stack->addWidget(otherPage);
    auto *radar = new SearchRadarView(page);

    radar->startTurning();
    EXPECT_FALSE(radar->isTurning()) << "turning before it was ever shown";

    struct Step {
        const char *what;
        std::function<void()> act;
        bool turning;
    };
    const Step steps[] = {
        {"window shown", [&] { window.show(); }, true},
        {"another page shown", [&] { stack->setCurrentWidget(otherPage); }, false},
        {"its page shown again", [&] { stack->setCurrentWidget(page); }, true},
        {"window minimised", [&] { window.showMinimized(); }, false},
        {"window restored", [&] { window.showNormal(); }, true},
        {"window hidden", [&] { window.hide(); }, false},
        {"window shown again", [&] { window.show(); }, true},
        {"search stopped", [&] { radar->stopTurning(); }, false},
        {"search started again", [&] { radar->startTurning(); }, true},
    };
    for (const Step &step : steps) {
        step.act();
        EXPECT_TRUE(testsupport::waitUntil([&] { return radar->isTurning() == step.turning; }))
            << step.what << ": expected " << (step.turning ? "turning" : "stopped");
    }

    // While it turns, frames follow one another and the beam moves.
    const double before = radar->angle();
    EXPECT_TRUE(testsupport::waitUntil([&] { return radar->angle() != before; }));
}
