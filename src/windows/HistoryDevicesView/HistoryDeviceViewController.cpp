/*
 * Shows the receivers found by its own discovery in an upper table and remembered receivers in a
 * lower one. Discovery reports go into m_lan on the application's thread and m_refresh then leads
 * to reloadTables, which rebuilds both tables from m_lan and the stored history. The lower table
 * depends on the upper one, because a receiver that is live is left out of the history, so the two
 * are redrawn together. A click on a live row looks the device up again by address and passes it
 * to the delegate.
 */
#include "HistoryDevicesView/HistoryDeviceViewController.h"

#include "App/VemoraGlobal.h"
#include "Discovery/DevicesManager.h"
#include "HistoryDevicesView/DeviceInformationCellView.h"
#include "HistoryDevicesView/HistoryDeviceOperator.h"
#include "Others/ConnectCellView.h"
#include "Others/FlatButton.h"
#include "Others/TableRowView.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Empties a table but keeps its last item, the stretch added in the constructor. Without that
// stretch the last row would be left behind at each rebuild.
void clearRows(QVBoxLayout *layout)
{
    while (layout->count() > 1) {
        QLayoutItem *item = layout->takeAt(0);
        // takeAt hands the item to the caller, and deleting the item does not delete its widget,
        // so both are deleted here. The row takes its labels and button with it.
        delete item->widget();
        delete item;
    }
}

} // namespace

// Members are initialised in the order the class declares them, so m_historyDeviceBox has to stay
// declared before m_historyScroll and m_emptyLabel, which take it as their parent.
HistoryDeviceViewController::HistoryDeviceViewController(QWidget *parent)
    : QWidget(parent), m_deviceManager(new DevicesManager(this)),
      m_listTittle(new QLabel(Localized("ShowDevice_ListTittle"), this)),
      m_refreshButton(new QPushButton(QString::fromUtf8("\u27F3"), this)),
      m_aboveButton(new QPushButton(Localized("ShowDevice_HistoryAboveButton") + QString::fromUtf8("  \u2303"), this)),
      m_showDeviceBox(new QWidget(this)), m_liveRows(new QVBoxLayout), m_historyDeviceBox(new QWidget(this)),
      m_historyRows(new QVBoxLayout), m_historyScroll(new QScrollArea(m_historyDeviceBox)),
      m_emptyLabel(new QLabel(Localized("HistoryDevice_HistoryDeviceEmptyLabel"), m_historyDeviceBox))
{
    setAccessibleName("History");
    setAccessibleDescription("HistoryDeviceViewController");
    m_listTittle->setAccessibleDescription("historyDevice_listTittle");
    m_listTittle->setStyleSheet(Theme::textStyle(Theme::kText, Theme::kTitleSize, true));
    m_refreshButton->setAccessibleName("Refresh");
    m_refreshButton->setAccessibleDescription("historyDevice_listRefreshButton");
    Theme::styleIconButton(m_refreshButton, "ic_refresh", "Refresh", 36, 22);
    m_aboveButton->setAccessibleName(Localized("ShowDevice_HistoryAboveButton"));
    m_aboveButton->setAccessibleDescription("historyDevice_historyListAboveButton");
    m_aboveButton->setFlat(true);
    m_aboveButton->setStyleSheet(Theme::flatButtonStyle(Theme::kButtonSize));

    m_showDeviceBox->setAccessibleDescription("historyDevice_showDeviceBox");
    m_showDeviceBox->setAutoFillBackground(true);
    QPalette live = m_showDeviceBox->palette();
    live.setColor(QPalette::Window, Theme::kSurface);
    m_showDeviceBox->setPalette(live);
    // Created without a parent: setWidget below makes the scroll area its owner, and setLayout
    // makes it the owner of m_liveRows.
    auto *liveTable = new QWidget;
    liveTable->setAccessibleDescription("historyDevice_showDeviceTableView");
    liveTable->setLayout(m_liveRows);
    m_liveRows->setContentsMargins(0, 0, 0, 0);
    m_liveRows->setSpacing(0);
    // Keeps the rows at the top when they do not fill the table. Rows are inserted in front of it,
    // and clearRows relies on it being the last item.
    m_liveRows->addStretch();
    auto *liveScroll = new QScrollArea(m_showDeviceBox);
    m_liveScroll = liveScroll;
    liveScroll->setAccessibleDescription("historyDevice_showDeviceScrollView");
    liveScroll->setWidget(liveTable);
    // The table follows the width of the viewport, so the fixed columns stay in view with the
    // horizontal scroll bar switched off.
    liveScroll->setWidgetResizable(true);
    liveScroll->setFrameShape(QFrame::NoFrame);
    liveScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *liveLayout = new QVBoxLayout(m_showDeviceBox);
    // The list view's margins: its title and Refresh stay in place when the
    // user moves between the two views.
    liveLayout->setContentsMargins(24, 18, 24, 12);
    auto *top = new QHBoxLayout;
    top->addWidget(m_listTittle);
    top->addStretch();
    top->addWidget(m_refreshButton);
    // An empty slot where the list view has its settings button (a spacer
    // would not get the row's spacing).
    auto *settingsSlot = new QWidget(m_showDeviceBox);
    settingsSlot->setFixedSize(36, 36);
    top->addWidget(settingsSlot);
    liveLayout->addLayout(top);
    liveLayout->addWidget(liveScroll, 1);
    liveLayout->addWidget(m_aboveButton, 0, Qt::AlignHCenter);

    m_historyDeviceBox->setAccessibleDescription("historyDevice_historyDeviceBox");
    m_historyDeviceBox->setAutoFillBackground(true);
    QPalette hist = m_historyDeviceBox->palette();
    hist.setColor(QPalette::Window, Theme::kHistoryBackground);
    m_historyDeviceBox->setPalette(hist);
    auto *historyTable = new QWidget;
    historyTable->setAccessibleDescription("historyDevice_historyDeviceTableView");
    historyTable->setLayout(m_historyRows);
    m_historyRows->setContentsMargins(0, 0, 0, 0);
    m_historyRows->setSpacing(0);
    m_historyRows->addStretch();
    m_historyScroll->setAccessibleDescription("historyDevice_historyDeviceScrollView");
    m_historyScroll->setWidget(historyTable);
    m_historyScroll->setWidgetResizable(true);
    m_historyScroll->setFrameShape(QFrame::NoFrame);
    m_historyScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_emptyLabel->setAccessibleDescription("historyDevice_historyDeviceEmptyLabel");
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setStyleSheet(Theme::textStyle(Theme::kTextSecondary, Theme::kNoteSize));
    auto *histLayout = new QVBoxLayout(m_historyDeviceBox);
    // No margins: the box heights of the layout table hold whole rows.
    histLayout->setContentsMargins(0, 0, 0, 0);
    histLayout->addWidget(m_historyScroll);
    histLayout->addWidget(m_emptyLabel);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The 3 to 2 stretch is only a starting point; resetViewOriginAndSize, reached through
    // reloadTables below, fixes the history box's height and caps the live box's.
    layout->addWidget(m_showDeviceBox, 3);
    layout->addWidget(m_historyDeviceBox, 2);

    // compareDeviceList runs every 9 seconds while a search is on; startSearchDevices starts the
    // timer and stopSearch stops it.
    m_updateDeviceListTimer.setInterval(9000);
    connect(&m_updateDeviceListTimer, &QTimer::timeout, this, [this] { compareDeviceList(); });
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { historyDevice_listRefreshButtonClickAction(); });
    connect(m_aboveButton, &QPushButton::clicked, this, [this] { historyDevice_historyListAboveButtonClickAction(); });
    Platform::NotificationCenter::defaultCenter().addObserver("historyDeviceStopSearch", this,
                                                              [this](const Platform::Notification &) { stopSearch(); });
    // Creating the view already starts the search. The first reloadTables then fills the history
    // and sets the box heights before any receiver has been reported.
    startSearchDevices();
    reloadTables();
}

// The observer holds a bare pointer to this view, so it has to go first. m_deviceManager is a
// child object and still exists here; it is stopped directly because stopSearch would also rebuild
// the tables.
HistoryDeviceViewController::~HistoryDeviceViewController()
{
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    m_deviceManager->StopSearch();
}

void HistoryDeviceViewController::startSearchDevices()
{
    Platform::LogInfo("HistoryDeviceView:startSearch");
    // The queued call runs in the context of the application object, not of this view, so it can
    // come up after the view is destroyed. The QPointer is null by then and the report is dropped.
    QPointer<HistoryDeviceViewController> self(this);
    m_deviceManager->StartSearch([self](const DevicePtr &device) {
        // The copy is taken while the callback runs, and the queued call works with that copy
        // only.
        DevicePtr copy = device->copy();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, copy] {
                if (!self)
                    return;
                // m_lan and the widgets are touched only inside this queued call, on the
                // application object's thread, whichever thread made the report. A redraw is
                // requested only when addDevices returns true.
                if (self->m_lan.addDevices(copy))
                    self->m_refresh.request();
            },
            Qt::QueuedConnection);
    });
    // A search started again while the timer runs leaves the current 9-second period as it is.
    if (!m_updateDeviceListTimer.isActive())
        m_updateDeviceListTimer.start();
}

// The list is cleared before the redraw, so the live table comes up empty and remembered receivers
// hidden because they were live can return to the history.
void HistoryDeviceViewController::stopSearch()
{
    Platform::LogInfo("HistoryDeviceView:stopSearch");
    m_deviceManager->StopSearch();
    m_lan.clear();
    m_updateDeviceListTimer.stop();
    reloadTables();
}

// A false result from the list empties the whole live table, not single rows; later reports fill
// it again.
void HistoryDeviceViewController::compareDeviceList()
{
    if (!m_lan.compareDeviceList()) {
        m_lan.clear();
        reloadTables();
    }
}

std::vector<HistoryDeviceList> HistoryDeviceViewController::historyRows() const
{
    std::vector<HistoryDeviceList> all = VemoraGlobal::history_selectAll();
    // Newest first, so that the cut below drops the oldest. A record without a time counts as time
    // 0.
    std::sort(all.begin(), all.end(),
              [](const auto &a, const auto &b) { return a.timeInterval.value_or(0) > b.timeInterval.value_or(0); });
    // Live receivers are removed before the cut, so they use up none of the five places. With
    // seven records of which the two newest are live, five rows remain; cutting first would leave
    // three.
    std::erase_if(all, [this](const HistoryDeviceList &r) {
        const auto &rows = m_lan.rows();
        return std::any_of(rows.begin(), rows.end(),
                           [&](const DeviceInformation &i) { return i.deviceIP() == r.deviceIp; });
    });
    if (all.size() > static_cast<size_t>(kMaxHistoryRows))
        all.resize(kMaxHistoryRows);
    std::reverse(all.begin(), all.end()); // the most recent receiver in the last row
    return all;
}

// Rebuilds both tables from scratch. Live rows are drawn from m_lan as it stands, so callers
// update or clear the list first.
void HistoryDeviceViewController::reloadTables()
{
    clearRows(m_liveRows);
    const auto &rows = m_lan.rows();
    const QHash<QString, HistoryDeviceList> known = DeviceListRefresh::historyOfRows(rows);
    for (size_t i = 0; i < rows.size(); ++i) {
        const DeviceInformation &info = rows[i];
        // A live receiver without a history record, or with one that has no time, gets the
        // Timestamp_nil text in the age column.
        const auto record = known.constFind(info.deviceIP());
        TableRowView *row = DeviceInformationCellView::makeRow(
            static_cast<int>(i), 58, info.deviceName(), info.deviceIP(),
            record != known.cend() && record->timeInterval ? VemoraGlobal::usageHistory(*record->timeInterval)
                                                           : Localized("Timestamp_nil"));
        auto *connectCell = new ConnectCellView(row);
        connectCell->connectButton()->setText(Localized("ShowDevice_ConnectButton"));
        // The receiver's name is added because the visible label is the same on every Connect
        // button.
        connectCell->connectButton()->setAccessibleName(Localized("ShowDevice_ConnectButton") + " " +
                                                        info.deviceName());
        // The address is captured by value: info refers into m_lan, whose rows may have been
        // replaced when the button is clicked.
        const QString ip = info.deviceIP();
        connect(connectCell->connectButton(), &QPushButton::clicked, this,
                [this, ip] { historyDevice_connectButtonClickAction(ip); });
        DeviceInformationCellView::addTrailingCell(row, connectCell);
        m_liveRows->insertWidget(static_cast<int>(i), row);
    }
    clearRows(m_historyRows);
    const std::vector<HistoryDeviceList> history = historyRows();
    Platform::LogInfo("count:{}", history.size());
    for (size_t i = 0; i < history.size(); ++i) {
        const HistoryDeviceList &r = history[i];
        TableRowView *row = DeviceInformationCellView::makeRow(
            static_cast<int>(i), 60, r.deviceName, r.deviceIp,
            r.timeInterval ? VemoraGlobal::usageHistory(*r.timeInterval) : QString());
        auto *off = new QLabel(Localized("Timestamp_offLine"), row);
        off->setStyleSheet(Theme::textStyle(Theme::kTextDisabled, Theme::kCaptionSize));
        DeviceInformationCellView::addTrailingCell(row, off);
        m_historyRows->insertWidget(static_cast<int>(i), row);
    }
    // With no row listed the box says so instead of standing empty; while
    // the receivers with history are listed live above, it does not claim
    // there are none.
    m_emptyLabel->setText(Localized(VemoraGlobal::history_selectAll().empty()
                                        ? "HistoryDevice_HistoryDeviceEmptyLabel"
                                        : "HistoryDevice_NoOtherRecentReceivers"));
    // Either the label or the scroll area is shown, so the shown one has the history box to
    // itself.
    m_emptyLabel->setVisible(history.empty());
    m_historyScroll->setVisible(!history.empty());
    resetViewOriginAndSize(static_cast<int>(history.size()));
}

void HistoryDeviceViewController::resetViewOriginAndSize(int n)
{
    // Heights of the two boxes and of the live list by the number of history
    // rows, in the 860 x 630 window; five rows and more keep the full layout.
    struct Layout {
        double historyBox, liveBox, liveScroll;
    };
    static constexpr Layout kLayouts[] = {
        {312, 317, 120}, {62, 567, 370}, {124.5, 504.5, 307.5}, {185, 444, 247}, {245.5, 383.5, 186.5},
    };
    static constexpr Layout kFull = {307, 323, 126};
    // The index is the number of rows. Two rows select 124.5, which rounds to 125 and holds two
    // rows of 60 pixels; a count below 0 or above 4 falls back to kFull.
    const Layout &l = n >= 0 && n < 5 ? kLayouts[n] : kFull;
    // The table is for a content area of 630 points; the window's own is
    // smaller by its menu bar. The history box keeps its height (its rows are
    // never cut), the live box gives way, so the window keeps its height.
    m_historyDeviceBox->setFixedHeight(qRound(l.historyBox));
    m_showDeviceBox->setMinimumHeight(0);
    m_showDeviceBox->setMaximumHeight(qRound(l.liveBox));
    m_liveScroll->setMinimumHeight(0);
    m_liveScroll->setMaximumHeight(qRound(l.liveScroll));
}

// If the receiver has left the list since the row was drawn, the click does nothing. Otherwise the
// choice is stored before the delegate is called, so it is already in place when connectOperator
// runs; without a delegate it is only stored.
void HistoryDeviceViewController::historyDevice_connectButtonClickAction(const QString &ip)
{
    // By address: the rows may have changed since the row was drawn.
    DevicePtr device = m_lan.deviceWithIp(ip);
    if (!device)
        return;
    VemoraGlobal::setTempChoseDevice(device);
    if (m_delegate)
        m_delegate->connectOperator(device, m_deviceManager);
}

// Going back also ends this view's discovery and empties its live rows, so startSearchDevices has
// to be called before the view can list live receivers again.
void HistoryDeviceViewController::historyDevice_historyListAboveButtonClickAction()
{
    Platform::NotificationCenter::defaultCenter().post("backToShowDeviceView");
    stopSearch();
}

// Stopping first clears the list, so receivers that no longer answer disappear, and the 9-second
// timer starts afresh.
void HistoryDeviceViewController::historyDevice_listRefreshButtonClickAction()
{
    stopSearch();
    startSearchDevices();
}
