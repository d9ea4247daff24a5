// The history view's box heights follow the number of history rows listed.

#include "TestSupport.h"

#include "App/VemoraGlobal.h"
#include "Discovery/DiscoverySocket.h"
#include "HistoryDevicesView/HistoryDeviceList.h"
#include "HistoryDevicesView/HistoryDeviceViewController.h"
#include "Platform/Localized.h"
#include "ShowDevicesView/ShowDeviceViewController.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLabel>
#include <QScrollArea>
#include <QUdpSocket>

// Each history row adds about 61.5 pixels to its box and the live box takes what is left: in each
// case the two heights add up to 629 or 630. An empty history still gets a tall box of 312, and 7
// records are laid out as five rows, 307.
TEST(HistoryView, BoxHeightsFollowTheNumberOfHistoryRows)
{
    testsupport::TempXdg xdg;
    // Discovery stays on loopback: any free port, probes to ourselves.
    DiscoverySocket::configure(0, "127.0.0.1", 9);
    VemoraGlobal::migrationConfigWithNewVersion(1);
    struct Row {
        int records;
        int historyBox;
        int liveBox;
    };
    const Row rows[] = {{0, 312, 317}, {1, 62, 567}, {3, 185, 444}, {4, 246, 384}, {7, 307, 323}};
    // Carried over from case to case, so the records accumulate: the step from 1 to 3 writes two
    // more. Each has its own address and is one second older than the one before.
    int written = 0;
    const double now = QDateTime::currentSecsSinceEpoch();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.records);
        for (; written < r.records; ++written)
            VemoraGlobal::history_insertOrUpdate({QStringLiteral("10.9.0.%1").arg(written + 1), "Room", now - written});
        // Built anew after the records are written, so that each case tests the heights a fresh
        // view starts with.
        HistoryDeviceViewController view;
        const QList<QWidget *> boxes = view.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        // No box has a negative height, so a box that is not found fails the checks below.
        int history = -1, live = -1;
        for (QWidget *w : boxes) {
            if (w->accessibleDescription() == "historyDevice_historyDeviceBox")
                history = w->maximumHeight();
            if (w->accessibleDescription() == "historyDevice_showDeviceBox")
                live = w->maximumHeight();
        }
        EXPECT_EQ(history, r.historyBox);
        EXPECT_EQ(live, r.liveBox);
        EXPECT_EQ(view.historyRows().size(), std::min<size_t>(r.records, 5));
    }
    DiscoverySocket::resetForTesting();
}

// With no history row listed the lower box says so: with no history at all,
// and when the only record is a receiver heard live (listed above). The
// title and Refresh stand where the list view has them.
TEST(HistoryView, WithNoRowListedTheEmptyTextShowsAndTheTitleStandsAsInTheList)
{
    testsupport::TempXdg xdg;
    DiscoverySocket::configure(0, "127.0.0.1", 9);
    VemoraGlobal::migrationConfigWithNewVersion(1);
    // Finds a widget at any depth by its accessible description, or gives null. The cast on the
    // last return keeps both return types the same, as the lambda's deduced type requires.
    auto outlet = [](QWidget *root, const char *name) {
        for (QWidget *w : root->findChildren<QWidget *>())
            if (w->accessibleDescription() == QLatin1String(name))
                return w;
        return static_cast<QWidget *>(nullptr);
    };
    {
        // This view lives in its own block and is gone before the history record is written below.
        HistoryDeviceViewController view;
        auto *empty = qobject_cast<QLabel *>(outlet(&view, "historyDevice_historyDeviceEmptyLabel"));
        ASSERT_TRUE(empty);
        // The view has not been shown, so isVisible would be false in any case; isVisibleTo asks
        // whether the label would appear if the view did.
        EXPECT_TRUE(empty->isVisibleTo(&view));
        EXPECT_EQ(empty->text(), Localized("HistoryDevice_HistoryDeviceEmptyLabel"));
        EXPECT_FALSE(outlet(&view, "historyDevice_historyDeviceScrollView")->isVisibleTo(&view));
    }

    const QString live = QStringLiteral("127.0.0.7");
    // Has no colon, which would shift the reply's fields, and at 46 characters stays under the 64
    // at which parseReply cuts a name.
    const QString name = QStringLiteral("Conference Room 4, North Wing - Huddle Display");
    VemoraGlobal::history_insertOrUpdate({live, name, double(QDateTime::currentSecsSinceEpoch())});
    QUdpSocket announcer;
    ASSERT_TRUE(announcer.bind(QHostAddress(live), 0));
    HistoryDeviceViewController view;
    auto *list = new ShowDeviceViewController;
    // Both get the same size, since the positions compared at the end depend on it.
    for (QWidget *w : std::initializer_list<QWidget *>{&view, list}) {
        w->resize(860, 600);
        w->show();
    }
    // The reply is sent again on each poll, because a single UDP datagram sent before the view
    // listens would be lost.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        announcer.writeDatagram(QStringLiteral("x:%1:8121:a:b:100:1e").arg(name).toUtf8(), QHostAddress::LocalHost,
                                DiscoverySocket::shared().localPort());
        return view.lanList().rows().size() == 1;
    }));
    // The live row and the shrinking of the history are waited for separately, as the second may
    // follow the first with a delay.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return view.historyRows().empty() && outlet(&view, "historyDevice_historyDeviceEmptyLabel")->isVisible();
    }));
    // Its record is the one listed live above: not "no recent receivers".
    EXPECT_EQ(qobject_cast<QLabel *>(outlet(&view, "historyDevice_historyDeviceEmptyLabel"))->text(),
              Localized("HistoryDevice_NoOtherRecentReceivers"));

    for (const char *name : {"listTittle", "listRefreshButton"}) {
        SCOPED_TRACE(name);
        // The two views use the same outlet names behind different prefixes, so the spelling here
        // must match theirs exactly.
        QWidget *mine = outlet(&view, (std::string("historyDevice_") + name).c_str());
        QWidget *theirs = outlet(list, (std::string("showDevice_") + name).c_str());
        ASSERT_TRUE(mine && theirs);
        // Each position is taken relative to its own view, so where the two windows lie on the
        // screen does not matter.
        EXPECT_EQ(mine->mapTo(&view, QPoint(0, 0)), theirs->mapTo(list, QPoint(0, 0)));
    }
    list->hide(); // its field lets go of the focus while the view is whole
    delete list;
    testsupport::screenshot("history-empty");
    DiscoverySocket::resetForTesting();
}
