/*
 * Runs the page that lists the receivers found on the network and starts connections from its
 * rows, its IP-or-PIN field or the history page. Discovery answers are queued to the main thread,
 * gathered in m_lan and drawn as table rows, while a repeating timer checks whether the list has
 * run dry and the search page must come back. The connecting itself lies in m_road, which reaches
 * this page's windows, field and content switch through hooks filled in once at construction.
 * Pages change places through the main window's content view, so which page is on screen decides
 * how an event is handled.
 */
#include "ShowDevicesView/ShowDeviceViewController.h"

#include "CustomMenu/SettingWindow/SettingMainWindowController.h"

#include "App/MainWindow.h"
#include "App/SessionGlobals.h"
#include "App/VemoraGlobal.h"
#include "App/WindowGlobals.h"
#include "ConnectSucceedView/ConnectSucceedViewController.h"
#include "ConnectTipWindow/ConnectTipWindowController.h"
#include "ConnectTipWindow/EnterPinWindowController.h"
#include "ConnectTipWindow/PinOrIpFailWindowController.h"
#include "ConnectTipWindow/PinOrIpTimeoutWindowController.h"
#include "Discovery/DevicesManager.h"
#include "Discovery/PinOrIpFormatter.h"
#include "HistoryDevicesView/ConnectByIpDeviceList.h"
#include "HistoryDevicesView/DeviceHistoryRecords.h"
#include "HistoryDevicesView/DeviceInformationCellView.h"
#include "HistoryDevicesView/HistoryDeviceList.h"
#include "HistoryDevicesView/HistoryDeviceViewController.h"
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Others/ButtonExpand.h"
#include "Others/ConnectCellView.h"
#include "Others/FlatButton.h"
#include "Others/IpOrPinField.h"
#include "Others/TableRowView.h"
#include "Others/TextFieldExpand.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "SearchDevicesView/CurrentNetworkLine.h"
#include "Platform/UserDefaults.h"
#include "SearchDevicesView/SearchDeviceViewController.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

using Platform::LogInfo;

ShowDeviceViewController::ShowDeviceViewController(QWidget *parent)
    : QWidget(parent), m_road(ConnectRoad::Variant::ListView)
{
    // The order of the four calls at the end matters: the hooks use widgets made by
    // showDevice_initViewLabel, and startSearchDevices needs the device manager and the timer that
    // showDevice_initValue sets up. A search page already on screen stays there, cleared; this
    // page replaces it when the first receiver is delivered, in judgeDeviceListIsEmpty.
    setAccessibleName("Receivers");
    setAccessibleDescription("ShowDeviceViewController");
    if (QWidget *search = WindowGlobals::getSearchView(); search && isContent(search)) {
        if (auto *s = qobject_cast<SearchDeviceViewController *>(search))
            s->clearFieldAndTip();
        setContent(search, "<ShowDevice_viewDidLoad> change view");
    }
    showDevice_initViewLabel();
    showDevice_initValue();
    showDevice_addListen();
    startSearchDevices();
}

ShowDeviceViewController::~ShowDeviceViewController()
{
    // The notification handlers capture this object, so they must be withdrawn before it goes.
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (m_deviceManager)
        m_deviceManager->StopSearch();
}

// The pointer may stay null: the code tests m_search before it calls into it, and without a search
// page the switches to it are skipped.
void ShowDeviceViewController::setSearchDeviceViewController(SearchDeviceViewController *search) { m_search = search; }

// ---- Looks -------------------------------------------------------------------------------

void ShowDeviceViewController::showDevice_initViewLabel()
{
    Theme::setWindowBackground(this);

    m_listTittle = new QLabel(Localized("ShowDevice_ListTittle"), this);
    m_listTittle->setAccessibleDescription("showDevice_listTittle");
    m_listTittle->setStyleSheet(Theme::textStyle(Theme::kText, Theme::kTitleSize, true));

    m_refreshButton = new QPushButton(this);
    m_refreshButton->setText(QString::fromUtf8("\u27F3"));
    m_refreshButton->setAccessibleName("Refresh");
    m_refreshButton->setAccessibleDescription("showDevice_listRefreshButton");
    Theme::styleIconButton(m_refreshButton, "ic_refresh", "Refresh", 36, 22);

    m_setButton = new ButtonExpand(QString::fromUtf8("\u2699"), this);
    m_setButton->setObjectName("showViewSetButton");
    m_setButton->setAccessibleName("Settings");
    m_setButton->setAccessibleDescription("showDevice_setButton");
    Theme::styleIconButton(m_setButton, "ic_setting", "Settings", 36, 22);
    // The press comes back through the ButtonExpand delegate as
    // showView_buttonExpand_mouseDownOperator, not through a clicked connection like the other
    // buttons.
    m_setButton->setButtonExpandDelegate(this);

    m_currentNetTip = new QLabel(this);
    m_currentNetTip->setAccessibleDescription("showDevice_currentNetTip");
    // Plain text keeps a network name that contains markup characters from being read as rich
    // text.
    m_currentNetTip->setTextFormat(Qt::PlainText);
    m_currentNetTip->setStyleSheet(Theme::textStyle(Theme::kTextSecondary, Theme::kSmallSize));

    // The IP-or-PIN field in its rounded frame, with its connect button.
    m_ipOrPinView = new IpOrPinField(this);
    m_ipOrPinView->setObjectName("showDevice_ipOrPinView");
    m_ipOrPinView->setAccessibleDescription("showDevice_ipOrPinView");
    m_ipOrPinView->setStyleSheet(Theme::fieldFrameStyle("showDevice_ipOrPinView", 15, Theme::kSurface));
    m_ipOrPinView->setFixedHeight(44);
    m_ipOrPinView->edit()->setObjectName("showDeviceIpOrPinEdit");
    m_ipOrPinView->edit()->setAccessibleDescription("showDevice_ipOrPinEdit");
    // Focus, mouse and Enter key events of the field arrive through this delegate in the show_
    // methods; text changes, chosen suggestions and the connect button use the signals connected
    // below.
    m_ipOrPinView->edit()->setTextFieldExpandDelegate(this);
    m_ipOrPinView->button()->setAccessibleDescription("showDevice_ipOrPinButton");

    m_inputEmptyTip = new QLabel(Localized("InputEmptyTipContext"), this);
    m_inputEmptyTip->setAccessibleDescription("showDevice_InputEmptyTip");
    m_inputEmptyTip->setStyleSheet(Theme::textStyle(Theme::kAccent, Theme::kCaptionSize));
    m_inputEmptyTip->hide();

    // The receiver table: rows of 60 points, clear background.
    m_listTableView = new QWidget;
    m_listTableView->setAccessibleName(Localized("ShowDevice_ListTittle"));
    m_listTableView->setAccessibleDescription("showDevice_listTableView");
    m_rowsLayout = new QVBoxLayout(m_listTableView);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // The stretch stays the last item of the layout and pushes the rows to the top. reloadTable
    // counts on it: it removes items until one is left and inserts rows in front of it.
    m_rowsLayout->addStretch();
    m_deviceScrollView = new QScrollArea(this);
    m_deviceScrollView->setAccessibleDescription("deviceScrollView");
    m_deviceScrollView->setWidget(m_listTableView);
    m_deviceScrollView->setWidgetResizable(true);
    m_deviceScrollView->setFrameShape(QFrame::NoFrame);
    m_deviceScrollView->setFocusPolicy(Qt::NoFocus); // its rows' buttons take the focus
    m_deviceScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_deviceScrollView->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");

    m_historyAboveButton =
        new QPushButton(Localized("ShowDevice_HistoryAboveButton") + QString::fromUtf8("  \u2304"), this);
    m_historyAboveButton->setAccessibleName(Localized("ShowDevice_HistoryAboveButton"));
    m_historyAboveButton->setAccessibleDescription("showDevice_historyListAboveButton");
    m_historyAboveButton->setFlat(true);
    m_historyAboveButton->setCursor(Qt::PointingHandCursor);
    m_historyAboveButton->setStyleSheet(Theme::flatButtonStyle(Theme::kButtonSize));

    auto *top = new QHBoxLayout;
    top->addWidget(m_listTittle);
    top->addStretch();
    top->addWidget(m_refreshButton);
    top->addWidget(m_setButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 12);
    layout->addLayout(top);
    layout->addWidget(m_currentNetTip);
    layout->addSpacing(6);
    layout->addWidget(m_ipOrPinView);
    layout->addWidget(m_inputEmptyTip);
    layout->addSpacing(6);
    // The only item with a stretch factor, so the table takes the height left over when the window
    // grows.
    layout->addWidget(m_deviceScrollView, 1);
    layout->addWidget(m_historyAboveButton, 0, Qt::AlignHCenter);

    connect(m_ipOrPinView, &IpOrPinField::suggestionChosen, this,
            [this](const QString &ip) { m_road.autocompleteSelected(ip); });
    connect(m_ipOrPinView, &IpOrPinField::edited, this, [this] { controlTextDidChange(); });
    connect(m_ipOrPinView, &IpOrPinField::connectClicked, this, [this] { packIpOrPinConnect(); });
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { showDevice_listRefreshButtonClickAction(); });
    connect(m_historyAboveButton, &QPushButton::clicked, this,
            [this] { showDevice_historyListAboveButtonClickAction(); });
    refreshCurrentNet();
}

// Connects the road to this page. It must run after the widgets exist and before the first search
// starts.
void ShowDeviceViewController::showDevice_initValue()
{
    m_lan.clear();
    m_deviceManager = DevicesManager::defaultManager();
    m_road.forgetHistoryManager();
    SessionGlobals::setSocketDelegate(&m_road);

    // The interval constant is in seconds, while QTimer takes milliseconds.
    m_updateDeviceListTimer.setInterval(static_cast<int>(kCheckInterval * 1000));
    connect(&m_updateDeviceListTimer, &QTimer::timeout, this, [this] { compareDeviceList(); });

    // The road asks for everything visible through these hooks. They capture this object without a
    // guard, which holds because the road is a member and ends with the page.
    auto &h = m_road.hooks();
    h.showConnectTip = [this](const QString &text, const QString &title, const QString &id) {
        // This page is passed along as the tip's operator, which is how a cancel there gets back
        // to showDev_cancelButtonClickOperator and on to the road.
        ConnectTipWindowController::sharedInteractionTipWindow()->showTip(text, title, id, this);
    };
    h.closeConnectTip = [] {
        if (ConnectTipWindowController::sharedInteractionTipWindow()->isVisible())
            ConnectTipWindowController::sharedInteractionTipWindow()->close();
    };
    h.showPasswordWindow = [this](const QString &title) {
        EnterPinWindowController::sharedInteractionTipWindow()->showWithTitle(title, m_road.passwordOwner());
    };
    h.closePasswordWindow = [] { EnterPinWindowController::sharedInteractionTipWindow()->closeForNewAttempt(); };
    h.isPasswordWindowVisible = [] { return EnterPinWindowController::sharedInteractionTipWindow()->isVisible(); };
    h.showFailWindow = [](const QString &id) {
        PinOrIpFailWindowController::sharedInteractionTipWindow()->showWithIdentifier(id);
    };
    h.showTimeoutWindow = [] {
        PinOrIpTimeoutWindowController::sharedInteractionTipWindow()->show();
        // Showing a window that is already open does not bring it forward, so it is also raised
        // and activated.
        PinOrIpTimeoutWindowController::sharedInteractionTipWindow()->raise();
        PinOrIpTimeoutWindowController::sharedInteractionTipWindow()->activateWindow();
    };
    h.showWarnModal = [](const QString &text, const QString &id) {
        MasterControlWarnWindowController::sharedInteractionTipWindow()->showNotice(text, Localized("ConfirmButton"),
                                                                                    id, true);
    };
    h.isWarnWindowVisible = [] { return MasterControlWarnWindowController::sharedInteractionTipWindow()->isVisible(); };
    h.handOver = [this] {
        // The road has checked the receiver; the connected view takes over.
        if (m_connected)
            m_connected->deleteLater();
        m_connected = new ConnectSucceedViewController;
        // Connections made by address get their own history record here; disConnectOperator writes
        // the general one when the connection ends.
        if (VemoraGlobal::getIsConnectByIp())
            DeviceHistoryRecords::updateOrInsertHistory_connectByIp(VemoraGlobal::getChoseDevice());
        setContent(m_connected, "<connectActionForConfirm> change view");
        // A history manager held by the road means the connection came from the history page. That
        // page's search is then ended by notification, since this page already stopped its own
        // when it opened the history. In the other case the search to stop is this page's, which
        // also empties the list and halts the check timer.
        if (m_road.historyManager()) {
            m_road.forgetHistoryManager();
            Platform::NotificationCenter::defaultCenter().post("historyDeviceStopSearch");
        } else {
            stopDeviceSearch();
        }
        m_connected->setConnectSucceedDelegate(this);
    };
    h.updateUIForServerType = [this] {
        if (m_connected)
            m_connected->updateUIForServerType();
    };
    h.isViewContent = [this] { return isContent(this); };
    h.lanDevice = [this](const QString &ip) { return m_lan.deviceWithIp(ip); };
    h.clearIpTextField = [this] { clearIpTextField(); };
    h.hideInputEmptyTip = [this] { m_inputEmptyTip->hide(); };
    h.showInputEmptyTip = [this] {
        m_inputEmptyTip->show();
        m_ipOrPinView->hideSuggestions();
    };
    // The search page has a road of its own with its own success flag, so this road has to clear
    // it over there.
    h.clearOtherSocketConnectFlag = [this] {
        if (m_search)
            m_search->connectRoad().setIsSocketConnectSucceed(false);
    };
}

void ShowDeviceViewController::showDevice_addListen()
{
    auto &c = Platform::NotificationCenter::defaultCenter();
    // Wraps a handler so that it runs on this object's thread: at once when the notification is
    // posted there, queued when it is posted from another thread. Handlers that touch pages and
    // widgets go through it; the three registered with plain lambdas run wherever the notification
    // is delivered.
    auto onMain = [this](void (ShowDeviceViewController::*handler)()) {
        return [this, handler](const Platform::Notification &) {
            QMetaObject::invokeMethod(
                this, [this, handler] { (this->*handler)(); }, Qt::AutoConnection);
        };
    };
    c.addObserver("backToShowDeviceView", this, onMain(&ShowDeviceViewController::backToShowDeviceView));
    c.addObserver("disConnectOperator", this, onMain(&ShowDeviceViewController::disConnectOperator));
    c.addObserver("connectActionForConfirm", this,
                  [this](const Platform::Notification &) { connectActionForConfirm(); });
    c.addObserver("showDev_connectTipWindowIsClose", this,
                  [this](const Platform::Notification &) { m_road.connectTipWindowIsClose(); });
    c.addObserver("showDev_enterPinWindowIsClose", this,
                  [this](const Platform::Notification &) { m_road.enterPinWindowIsClose(); });
    c.addObserver("locationAuthorizeChanged", this, onMain(&ShowDeviceViewController::locationAuthorizeChanged));
}

// ---- Discovery ----------------------------------------------------------------------------

void ShowDeviceViewController::startSearchDevices()
{
    // Starts discovery without emptying the list. Callers that want a fresh list call
    // stopDeviceSearch first.
    m_isSelectingDev = false;
    QPointer<ShowDeviceViewController> self(this);
    // The callback may run off the main thread, so it touches neither this page nor its list. It
    // takes its own copy of the device and queues the rest to the application object, which
    // outlives the page; the guarded pointer is tested only there, on the main thread, where the
    // page is also destroyed.
    m_deviceManager->StartSearch([self](const DevicePtr &device) {
        DevicePtr copy = device->copy();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, copy] {
                if (self)
                    self->onDeviceDelivered(copy);
            },
            Qt::QueuedConnection);
    });
    // Starting a running QTimer again would begin its interval anew, so repeated searches leave
    // the check's rhythm alone.
    if (!m_updateDeviceListTimer.isActive())
        m_updateDeviceListTimer.start();
}

// Ends discovery and forgets its results: the manager stops, the list and the table are emptied,
// and the check timer halts so that the emptied list is not taken for a last receiver that went
// away.
void ShowDeviceViewController::stopDeviceSearch()
{
    m_deviceManager->StopSearch();
    m_lan.clear();
    reloadTable();
    m_updateDeviceListTimer.stop();
}

void ShowDeviceViewController::onDeviceDelivered(const DevicePtr &device)
{
    // A rebuild is requested only when addDevices reports a change, so a receiver that keeps
    // announcing itself does not redraw the table.
    if (!m_isSelectingDev && m_lan.addDevices(device))
        m_refresh.request();
    // Done for each delivery, changed list or not, because the search page may have come up since
    // this receiver was added.
    judgeDeviceListIsEmpty();
    if (VemoraGlobal::getIsFirstSearchDevice()) {
        oneDeviceAutoConnect();
        // Cleared whether or not a connection was started: only the first delivery gets a try at
        // connecting by itself.
        VemoraGlobal::setIsFirstSearchDevice(false);
    }
}

void ShowDeviceViewController::compareDeviceList()
{
    // A false answer is treated as no receiver being left: list and rows are emptied before
    // theLastDeviceIsClose picks the page to show.
    if (!m_lan.compareDeviceList()) {
        m_lan.clear();
        reloadTable();
        theLastDeviceIsClose();
    }
}

void ShowDeviceViewController::rebuildRows()
{
    // The table is rebuilt only when the conversion reports that the rows differ, which spares the
    // widgets and the keyboard focus on them.
    if (m_lan.deviceListConverToInformationDevice(true))
        reloadTable();
}

// Rebuilds the table from m_lan's rows: removes the old row widgets, then makes a new one per
// receiver with its last use and a connect button, and links the buttons into the Tab order.
void ShowDeviceViewController::reloadTable()
{
    // Stops at one item, the trailing stretch. Deleting a layout item does not delete its widget,
    // so the widget is deleted first.
    while (m_rowsLayout->count() > 1) {
        QLayoutItem *item = m_rowsLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    const auto &rows = m_lan.rows();
    // Looked up once for all rows and keyed by IP, instead of one history query per row.
    const QHash<QString, HistoryDeviceList> history = DeviceListRefresh::historyOfRows(rows);
    QWidget *previous = m_ipOrPinView->button();
    for (size_t i = 0; i < rows.size(); ++i) {
        const DeviceInformation &info = rows[i];
        const auto record = history.constFind(info.deviceIP());
        // The time text needs both a history record and a time in it; lacking either, the row
        // shows the Timestamp_nil text.
        TableRowView *row = DeviceInformationCellView::makeRow(
            static_cast<std::int64_t>(i), 60, info.deviceName(), info.deviceIP(),
            record != history.cend() && record->timeInterval ? VemoraGlobal::usageHistory(*record->timeInterval)
                                                             : Localized("Timestamp_nil"));
        auto *connectCell = new ConnectCellView(row);
        connectCell->connectButton()->setText(Localized("ShowDevice_ConnectButton"));
        connectCell->connectButton()->setAccessibleName(Localized("ShowDevice_ConnectButton") + " " +
                                                        info.deviceName());
        // The button keeps the address by value, not a row index or a reference, because the rows
        // may have been replaced in m_lan by the time it is pressed.
        const QString ip = info.deviceIP();
        connect(connectCell->connectButton(), &QPushButton::clicked, this,
                [this, ip] { showDevice_connectButtonClickAction(ip); });
        DeviceInformationCellView::addTrailingCell(row, connectCell);
        // Inserting at the row's index keeps the stretch last: two rows go to 0 and 1 and the
        // stretch ends up at 2.
        m_rowsLayout->insertWidget(static_cast<int>(i), row);
        // Rows are made after the history button: the Tab key reaches their
        // buttons in reading order, before it.
        setTabOrder(previous, connectCell->connectButton());
        previous = connectCell->connectButton();
    }
    // With no rows, previous is still the field's connect button, so Tab goes from there straight
    // to the history button.
    setTabOrder(previous, m_historyAboveButton);
}

void ShowDeviceViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The IP-or-PIN field has the first focus of the view.
    if (!isAncestorOf(QApplication::focusWidget()))
        m_ipOrPinView->edit()->setFocus(Qt::OtherFocusReason);
}

// Brings the list up once a receiver is heard, but only in place of a search page. The registered
// search view is used up by the first switch; after that m_search must be the content. A delivery
// that meets neither condition leaves the history or connected page alone.
void ShowDeviceViewController::judgeDeviceListIsEmpty()
{
    auto switchToList = [this] {
        refreshCurrentNet();
        m_inputEmptyTip->hide();
        clearIpTextField();
        setContent(this, "<judgeDeviceListIsEmpty> change view");
    };
    if (WindowGlobals::getSearchView()) {
        switchToList();
        WindowGlobals::setSearchView(nullptr);
    } else if (m_search && isContent(m_search)) {
        switchToList();
    }
}

// Chooses the page for an empty list. With Wi-Fi the search page comes up and discovery is
// restarted; without it a running connection is ended and the search page shows its no-Wi-Fi form.
void ShowDeviceViewController::theLastDeviceIsClose()
{
    if (VemoraGlobal::isConnectWIFI()) {
        if (m_search) {
            m_search->showWifiTitles();
            if (!isContent(m_search)) {
                // The field is cleared only when the page is being brought in, so an address being
                // typed on a search page already on screen is kept.
                m_search->clearFieldAndTip();
                setContent(m_search, "<theLastDeviceIsClose> change view");
            }
        }
        // Only the manager is stopped, not the whole search as in stopDeviceSearch: the list is
        // already empty and the check timer should go on.
        m_deviceManager->StopSearch();
        startSearchDevices();
    } else {
        if (connectedViewOnScreen() && m_connected)
            m_connected->cast_disConnectOperator();
        if (m_search) {
            m_search->showNoWifiForm();
            setContent(m_search, "<theLastDeviceIsClose> no wifi change view");
        }
    }
}

// Connects without a click when exactly one receiver is listed and its address ends in 1, except
// while the first-install mark is set.
void ShowDeviceViewController::oneDeviceAutoConnect()
{
    if (Platform::UserDefaults::standard().stringForKey("VemoraClientFirstTimeInstall") ==
        QLatin1String("isFirstTimeInstall"))
        return;
    // Rows and devices are separate lists, so both are checked before front() is called on each.
    if (m_lan.rows().size() != 1 || m_lan.devices().empty())
        return;
    const QStringList parts = m_lan.rows().front().deviceIP().split(QLatin1Char('.'));
    // The last part is compared as text: an address of four parts ending in 1 passes, one ending
    // in 11 or 17 does not.
    if (parts.size() != 4 || parts[3] != QLatin1String("1"))
        return;
    LogInfo("one device auto connect: {}", m_lan.devices().front()->mHostIp());
    m_road.oneDeviceAutoConnect(m_lan.devices().front());
}

// ---- Connect road ------------------------------------------------------------------------------

void ShowDeviceViewController::showDevice_connectButtonClickAction(const QString &rowIp)
{
    m_isSelectingDev = true;
    // The row knows only its address, so the device is looked up at the time of the click. If it
    // has left the list meanwhile, the click does nothing.
    DevicePtr device = m_lan.deviceWithIp(rowIp);
    m_isSelectingDev = false;
    if (!device)
        return;
    m_road.connectListRow(device);
}

void ShowDeviceViewController::packIpOrPinConnect()
{
    m_road.packIpOrPinConnect(PinOrIpFormatter::objectValue(m_ipOrPinView->text()));
}

void ShowDeviceViewController::connectActionForConfirm() { m_road.connectActionForConfirm(); }

void ShowDeviceViewController::showDev_cancelButtonClickOperator(int byIp) { m_road.cancelButtonClickOperator(byIp); }

void ShowDeviceViewController::connectOperator(const DevicePtr &device, DevicesManager *deviceManager)
{
    // The history page's own manager goes along with the device; the road's history manager is
    // what handOver later checks to decide whose search to stop.
    m_road.connectHistoryRow(device, deviceManager);
}

// Closes the road's side of the connection, records the receiver in the history and picks the next
// page: the list if it has receivers, else the search page.
void ShowDeviceViewController::disConnectOperator()
{
    m_road.endOfConnection();
    refreshCurrentNet();
    startSearchDevices();
    DeviceHistoryRecords::updateOrInsertHistory(VemoraGlobal::getChoseDevice());
    if (!m_lan.devices().empty()) {
        clearIpTextField();
        setContent(this, "<disConnectOperator> has device change view");
    } else if (m_search) {
        m_search->clearFieldAndTip();
        setContent(m_search, "<disConnectOperator> no device change view");
    }
    // With Wi-Fi the list is emptied and discovery starts over, so the rows come from fresh
    // answers. Without it the search page in its no-Wi-Fi form replaces whichever page was chosen
    // above.
    if (VemoraGlobal::isConnectWIFI()) {
        stopDeviceSearch();
        startSearchDevices();
    } else if (m_search) {
        m_search->showNoWifiForm();
        setContent(m_search, "<disConnectOperator> No wifi change view");
    }
}

// ---- Field ------------------------------------------------------------------------------------------

void ShowDeviceViewController::controlTextDidChange()
{
    // While the connect tip is open the field must not change, so the edit is undone and nothing
    // else reacts to it.
    if (ConnectTipWindowController::sharedInteractionTipWindow()->isVisible()) {
        m_ipOrPinView->restoreLastText();
        return;
    }
    m_inputEmptyTip->hide();
    const QString text = m_ipOrPinView->text();
    if (text.isEmpty())
        m_ipOrPinView->showSuggestions({});
    // acceptEditedText stands left of the && so that it runs for an emptied field too; only the
    // suggestions depend on there being text.
    if (m_ipOrPinView->acceptEditedText() && !text.isEmpty())
        m_ipOrPinView->showSuggestions(text);
}

void ShowDeviceViewController::show_becomeFirstResponderOperator() { m_ipOrPinView->tookFocus(); }

void ShowDeviceViewController::show_TextFieldMouseDownOperator() { m_ipOrPinView->clickedAfterFocus(); }

void ShowDeviceViewController::show_EnterKeyIsUpOperator(int keyCode)
{
    if (keyCode == TextFieldExpand::kReturnKeyCode)
        packIpOrPinConnect();
}

void ShowDeviceViewController::show_resignFirstResponderOperator()
{
    m_ipOrPinView->lostFocus();
    // An empty field keeps its tip when the focus leaves; once there is text the tip no longer
    // applies.
    if (!m_ipOrPinView->text().isEmpty())
        m_inputEmptyTip->hide();
}

void ShowDeviceViewController::clearIpTextField() { m_ipOrPinView->clear(); }

// ---- Buttons and the rest ------------------------------------------------------------------------------

void ShowDeviceViewController::showView_buttonExpand_mouseDownOperator() { toggleSharedSettingMainWindow(m_setButton); }

void ShowDeviceViewController::showDevice_historyListAboveButtonClickAction()
{
    // The history page is made anew for each visit; the earlier one is deleted from the event loop
    // because it may still be handling an event.
    if (m_history)
        m_history->deleteLater();
    m_history = new HistoryDeviceViewController;
    setContent(m_history, "<showDevice_historyListAboveButtonClickAction> change view");
    m_history->setHistoryDeviceDelegate(this);
    // This also empties the list, so on return backToShowDeviceView starts with no rows and fills
    // them from new answers.
    stopDeviceSearch();
}

void ShowDeviceViewController::backToShowDeviceView()
{
    refreshCurrentNet();
    m_inputEmptyTip->hide();
    clearIpTextField();
    setContent(this, "<backToShowDeviceView> change view");
    startSearchDevices();
    // Without this the next connection from the list would pass for one from the history page in
    // handOver, and this page's search would keep running.
    m_road.forgetHistoryManager();
}

void ShowDeviceViewController::showDevice_listRefreshButtonClickAction()
{
    // Stopping first empties the table, so receivers that no longer answer do not stay listed
    // after a refresh.
    stopDeviceSearch();
    startSearchDevices();
}

void ShowDeviceViewController::locationAuthorizeChanged() { refreshCurrentNet(); }

// Reacts to a change of network. The work is queued to this object's thread, so the notice may
// come from any thread, and the network state is read when the work runs, not when the notice came
// in. The interface name is only logged.
void ShowDeviceViewController::ssidDidChangeForWiFiInterfaceWithName(const QString &interfaceName)
{
    LogInfo("-- {} ssidDidChange---------", interfaceName);
    QMetaObject::invokeMethod(
        this,
        [this] {
            // During casting the change is ignored, so the connected view stays on screen and the
            // search is not restarted.
            if (VemoraGlobal::getIsCasting())
                return;
            if (VemoraGlobal::isConnectWIFI()) {
                // The search page comes up even if receivers were listed, as they were heard
                // before the change; the next delivery brings the list back through
                // judgeDeviceListIsEmpty.
                if (m_search) {
                    m_search->showWifiForm();
                    setContent(m_search, "<ssidDidChangeForWiFiInterfaceWithName> change view");
                }
                m_deviceManager->StopSearch();
                startSearchDevices();
            } else {
                if (connectedViewOnScreen() && m_connected)
                    m_connected->cast_disConnectOperator();
                if (m_search) {
                    m_search->showNoWifiForm();
                    setContent(m_search, "<ssidDidChangeForWiFiInterfaceWithName> no wifi change view");
                }
            }
        },
        Qt::QueuedConnection);
}

void ShowDeviceViewController::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        static int clicks = 0;
        static qint64 last = 0;
        const qint64 t = event->timestamp();
        // Counts presses that follow each other by less than 400 ms: at 0, 300 and 600 ms the
        // count is 3, and a press at 1000 ms starts again at 1 because the gap is exactly 400.
        // From the tenth press in a row on, each one opens the cache folder.
        clicks = (t - last < 400) ? clicks + 1 : 1;
        last = t;
        if (clicks >= 10)
            QDesktopServices::openUrl(QUrl::fromLocalFile(VemoraGlobal::appCachePath()));
    }
    // Moving the focus to the window takes it from the field, which closes the edit through
    // show_resignFirstResponderOperator. It is left alone while the connect tip is open.
    if (!ConnectTipWindowController::sharedInteractionTipWindow()->isVisible() && window())
        window()->setFocus();
    QWidget::mousePressEvent(event);
}

void ShowDeviceViewController::refreshCurrentNet() { m_currentNetTip->setText(CurrentNetworkLine::text()); }

// Puts a page into the main window. Without a main window nothing is shown, but the log line is
// still written.
void ShowDeviceViewController::setContent(QWidget *view, const char *log)
{
    if (MainWindow *w = WindowGlobals::getOnlyWindow())
        w->setContentView(view);
    LogInfo("{}", log);
}

bool ShowDeviceViewController::isContent(QWidget *view) const
{
    MainWindow *w = WindowGlobals::getOnlyWindow();
    // False as well when there is no main window, so callers need no check of their own.
    return w && w->contentView() == view;
}

bool ShowDeviceViewController::connectedViewOnScreen() const
{
    MainWindow *w = WindowGlobals::getOnlyWindow();
    if (!w || !w->contentView())
        return false;
    QWidget *c = w->contentView();
    // Found by elimination: any content other than the list, search or history page counts as the
    // connected view. A further kind of page would have to be excluded here, or losing Wi-Fi on it
    // would end the connection.
    return c != this && c != m_search && c != m_history;
}
