// The history view's box heights follow the number of history rows listed.

#include "TestSupport.h"

#include "App/VemoraGlobal.h"
#include "Discovery/DiscoverySocket.h"
#include "HistoryDevicesView/HistoryDeviceList.h"
#include "HistoryDevicesView/HistoryDeviceViewController.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QScrollArea>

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
    int written = 0;
    const double now = QDateTime::currentSecsSinceEpoch();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.records);
        for (; written < r.records; ++written)
            VemoraGlobal::history_insertOrUpdate({QStringLiteral("10.9.0.%1").arg(written + 1), "Room", now - written});
        HistoryDeviceViewController view;
        const QList<QWidget *> boxes = view.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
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
