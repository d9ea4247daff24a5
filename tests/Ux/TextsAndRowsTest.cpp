// What the pre-connection views say, and how their rows take long names:
// the texts table (ages, signal tooltip, current network, window titles),
// elided names with their tooltip in list and history rows that never widen
// the window, and the history view's offline rows.
#include "UxFixture.h"

#include "Discovery/Device.h"

#include "App/AppIcons.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "ConnectTipWindow/ConnectTipWindowController.h"
#include "ConnectTipWindow/EnterPinWindowController.h"
#include "ConnectTipWindow/PinOrIpFailWindowController.h"
#include "ConnectTipWindow/PinOrIpTimeoutWindowController.h"
#include "HistoryDevicesView/DeviceInformationCellView.h"
#include "HistoryDevicesView/HistoryDeviceViewController.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Others/ElidedLabel.h"
#include "Others/FlatButton.h"
#include "Others/OtherTipWindowController.h"
#include "Others/TableRowView.h"
#include "Platform/Localized.h"
#include "SearchDevicesView/CurrentNetworkLine.h"
#include "ShowDevicesView/ShowDeviceViewController.h"

#include <QApplication>
#include <QDateTime>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

using testsupport::waitUntil;

namespace uxtest {
namespace {

TEST(UxTexts, TextsSayWhatTheyMean)
{
    // The ages count back from this moment in whole seconds. 150 seconds is two and a half minutes
    // and must read as 2, and 7300 is just over two hours, so the text counts completed units. A
    // second passing before the call changes none of the four results.
    const double now = QDateTime::currentSecsSinceEpoch();
    struct Case {
        QString got;
        QString expected;
    };
    // The expected strings are written out in English rather than looked up, so a changed wording
    // fails here. With an empty network name the second argument decides the text: true reads as
    // wired, false as not connected.
    const Case cases[] = {
        {VemoraGlobal::usageHistory(now - 60), "1 minute ago"},
        {VemoraGlobal::usageHistory(now - 150), "2 minutes ago"},
        {VemoraGlobal::usageHistory(now - 3600), "1 hour ago"},
        {VemoraGlobal::usageHistory(now - 7300), "2 hours ago"},
        {CurrentNetworkLine::text("Office 5G", true), "Current network: Office 5G"},
        {CurrentNetworkLine::text("", true), "This computer is on a wired network"},
        {CurrentNetworkLine::text("", false), "Not connected to a network"},
        {AppIcons::signalToolTip("ic_signal_green"), "Connection quality: good"},
        {AppIcons::signalToolTip("ic_signal_yellow"), "Connection quality: fair"},
        {AppIcons::signalToolTip("ic_signal_red"), "Connection quality: poor"},
        {EnterPinWindowController::sharedInteractionTipWindow()->windowTitle(), "Vemora - Password"},
        {ConnectTipWindowController::sharedInteractionTipWindow()->windowTitle(), "Vemora - Connecting"},
        {PinOrIpFailWindowController::sharedInteractionTipWindow()->windowTitle(), "Vemora - Connection Failed"},
        {PinOrIpTimeoutWindowController::sharedInteractionTipWindow()->windowTitle(), "Vemora - Connection Failed"},
        {MasterControlWarnWindowController::sharedInteractionTipWindow()->windowTitle(), "Vemora - Notice"},
        {OtherTipWindowController::sharedOtherTipWindow()->windowTitle(), "Vemora - Notice"},
    };
    // EXPECT rather than ASSERT, so one wrong text does not hide the others.
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.expected);
}

// The same icon has to pass on all four panels. A single grey cannot: on the 0xf0 panel (240) a
// pixel counts below 140, on the 0x30 panel (48) it counts above 148. The icon therefore needs
// both light and dark parts.
TEST(UxTexts, StatusIconShowsOnLightAndDarkPanels)
{
    for (const bool active : {false, true}) {
        for (const QColor panel :
             {QColor(Qt::white), QColor(0xf0, 0xf0, 0xf0), QColor(0x30, 0x30, 0x30), QColor(Qt::black)}) {
            QImage img(42, 36, QImage::Format_ARGB32);
            // An opaque fill first, so that transparent parts of the icon show the panel and count
            // as not standing out.
            img.fill(panel);
            QPainter p(&img);
            AppIcons::statusIcon(active).paint(&p, img.rect());
            // The painter must let go of the image before its pixels are read.
            p.end();
            // Pixels that stand out clearly from the panel draw the shape.
            int standing = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    standing += std::abs(qGray(img.pixel(x, y)) - qGray(panel.rgb())) > 100;
            // The image has 42 x 36 = 1512 pixels, so the shape must cover about 4 percent of it.
            EXPECT_GT(standing, 60) << "active " << active << " on " << panel.name().toStdString();
        }
    }
}

TEST(UxTray, LeftClickOnTheIconOpensItsMenu)
{
    QMenu menu;
    menu.addAction("Show");
    WindowGlobals::initStatusItem(&menu);
    QSystemTrayIcon *tray = WindowGlobals::getStatusItem();
    ASSERT_NE(tray, nullptr);
    // The signal is emitted by hand in place of a real click; Trigger is the reason Qt reports for
    // a plain click on the icon.
    emit tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(waitUntil([&] { return menu.isVisible(); }));
    menu.hide();
    // The icon does not own the menu, which is a local of this test, so it is detached before the
    // menu is destroyed.
    tray->setContextMenu(nullptr);
}

TEST_F(UxFixture, LongNamesAreElidedInRowsThatNeverWidenTheWindow)
{
    // 67 characters three times over, 201 in all.
    const QString longName = QString("Conference room on the fourth floor, east wing, beside the kitchen ").repeated(3);
    // Taken before the rows exist, to be compared once they are laid out.
    const int width = window->width();
    announce(2, longName, "100");
    announce(3, "Room B", "100");
    ASSERT_TRUE(waitUntil([&] { return list->lanList().rows().size() == 2; }));
    // Lets pending layout work finish, since the checks below read positions and elided texts.
    QApplication::processEvents();
    // A receiver name is kept to its bound when it arrives; that much is still wider than the column.
    const QString kept = Device::boundedName(longName);

    // The order of the rows found is not relied on; each is recognised below by its full name.
    const QList<TableRowView *> rows = list->findChildren<TableRowView *>();
    ASSERT_EQ(rows.size(), 2);
    QList<int> ageColumn;
    for (TableRowView *row : rows) {
        auto *name = row->findChild<ElidedLabel *>();
        ASSERT_NE(name, nullptr);
        if (name->fullText() == kept) {
            // U+2026 is the ellipsis that ends a shortened text. The label still keeps the whole
            // name in fullText() and in its tooltip.
            EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
            EXPECT_LT(name->text().size(), kept.size());
            EXPECT_EQ(name->toolTip(), kept);
        } else {
            EXPECT_EQ(name->text(), "Room B");
        }
        auto *button = row->findChild<FlatButton *>("connectButton");
        ASSERT_NE(button, nullptr);
        // The button's rectangle is moved into window coordinates, because its own position is
        // relative to its parent. contains() then fails even if just one edge is outside.
        const QRect inWindow(button->mapTo(window.get(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(window->rect().contains(inWindow)) << "Connect pushed out of sight";
        // Neither receiver has a history record, so both rows show the placeholder for the last
        // connection. Its left edge in window coordinates marks where the column starts.
        for (QLabel *l : row->findChildren<QLabel *>())
            if (l->text() == Localized("Timestamp_nil"))
                ageColumn << l->mapTo(window.get(), QPoint(0, 0)).x();
    }
    EXPECT_EQ(window->width(), width);
    screenshot("list-long-name");
    // Must stop the test on a wrong count, as the next check indexes both entries.
    ASSERT_EQ(ageColumn.size(), 2);
    EXPECT_EQ(ageColumn[0], ageColumn[1]) << "the last-connection column does not line up";
}

TEST_F(UxFixture, HistoryViewKeepsTheWindowAndShowsOneOfflineRowWhole)
{
    const double now = QDateTime::currentSecsSinceEpoch();
    const QString longName = QString("Board room with the very long name ").repeated(4);
    // Nobody announces this address, so its record shows as an offline row. It is stored before
    // the view is made, two hours old and with a name of 140 characters.
    VemoraGlobal::history_insertOrUpdate({"10.77.0.9", longName, now - 7200});
    QApplication::processEvents();
    // Measured while the receiver list is still the content, so that the swap to the history view
    // is what gets tested.
    const QSize size = window->size();
    auto *history = new HistoryDeviceViewController;
    window->setContentView(history);
    QApplication::processEvents();
    EXPECT_EQ(window->size(), size) << "the window changed its size for the history view";

    // value(0) gives null when no widget has this outlet, and the cast passes null on, so the
    // assertion below covers both a missing widget and one of another type.
    auto *scroll = qobject_cast<QScrollArea *>(byOutlet(history, "historyDevice_historyDeviceScrollView").value(0));
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    const QList<TableRowView *> rows = scroll->widget()->findChildren<TableRowView *>();
    ASSERT_EQ(rows.size(), 1);
    // Compared with the viewport rather than the window, because a row can lie inside the window
    // and still be clipped by the scroll area.
    const QRect rowInViewport(rows[0]->mapTo(scroll->viewport(), QPoint(0, 0)), rows[0]->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(rowInViewport)) << "the offline row is cut";
    auto *name = rows[0]->findChild<ElidedLabel *>();
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(name->toolTip(), longName);
    EXPECT_FALSE(byOutlet(history, "historyDevice_historyDeviceEmptyLabel").value(0)->isVisible());
    screenshot("history-one-offline-row");
}

// The record and the announcement share one address and name. Once the receiver is live its
// history row goes away, and the empty label must then speak of no other recent receivers instead
// of claiming there are none.
TEST_F(UxFixture, NoRecentReceiversIsNotSaidWhileTheReceiverWithHistoryIsLiveButTheBoxIsNotBlank)
{
    VemoraGlobal::history_insertOrUpdate({ip(2), "Room A", double(QDateTime::currentSecsSinceEpoch() - 60)});
    auto *history = new HistoryDeviceViewController;
    window->setContentView(history);
    QWidget *empty = byOutlet(history, "historyDevice_historyDeviceEmptyLabel").value(0);
    ASSERT_NE(empty, nullptr);
    announce(2, "Room A", "100");
    // The announcement travels over a socket, so the row disappears some time after announce()
    // returns.
    ASSERT_TRUE(waitUntil([&] { return history->historyRows().empty(); }));
    QApplication::processEvents();
    ASSERT_TRUE(empty->isVisible());
    EXPECT_EQ(static_cast<QLabel *>(empty)->text(), Localized("HistoryDevice_NoOtherRecentReceivers"));
}

} // namespace
} // namespace uxtest
