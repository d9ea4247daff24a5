#pragma once
// The device list view: runs the broadcast search while a pre-connection
// view is on screen, lists the receivers heard, offers the IP-or-PIN field
// with recent addresses, opens the history view, switches the window between
// itself and the search view, and runs the connect road and its hand-over.
//
// Thread rule: main thread only.

#include "ConnectSucceedView/ConnectSucceedOperator.h"
#include "ConnectTipWindow/ConnectTipOperator.h"
#include "Discovery/ConnectRoad.h"
#include "Discovery/DeviceListRefresh.h"
#include "Discovery/LanDeviceList.h"
#include "HistoryDevicesView/HistoryDeviceOperator.h"
#include "Others/ButtonExpandOperator.h"
#include "Others/TextFieldExpandOperator.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class ButtonExpand;
class ConnectSucceedViewController;
class DevicesManager;
class HistoryDeviceViewController;
class IpOrPinField;
class SearchDeviceViewController;

class ShowDeviceViewController : public QWidget,
                                 public TextFieldExpandOperator,
                                 public ButtonExpandOperator,
                                 public ConnectTipOperator,
                                 public ConnectSucceedOperator,
                                 public HistoryDeviceOperator {
    Q_OBJECT
public:
    static constexpr double kCheckInterval = 9.0; // seconds between two checks of the LAN list

    explicit ShowDeviceViewController(QWidget *parent = nullptr);
    ~ShowDeviceViewController() override;

    void setSearchDeviceViewController(SearchDeviceViewController *search);
    SearchDeviceViewController *searchDeviceViewController() const { return m_search; }
    // Wi-Fi client delegate: the Wi-Fi name of an interface changed.
    void ssidDidChangeForWiFiInterfaceWithName(const QString &interfaceName);

    ConnectRoad &connectRoad() { return m_road; }
    const LanDeviceList &lanList() const { return m_lan; }

    // Discovery and the list.
    void startSearchDevices();
    void stopDeviceSearch();
    void compareDeviceList();

    // Connect-road entry points of this view.
    void showDevice_connectButtonClickAction(const QString &rowIp);
    void packIpOrPinConnect();
    void connectActionForConfirm();

    // ConnectSucceedOperator, HistoryDeviceOperator, ConnectTipOperator.
    void disConnectOperator() override;
    void connectOperator(const DevicePtr &device, DevicesManager *deviceManager) override;
    void showDev_cancelButtonClickOperator(int byIp) override;

    // TextFieldExpandOperator.
    void show_becomeFirstResponderOperator() override;
    void show_TextFieldMouseDownOperator() override;
    void show_EnterKeyIsUpOperator(int keyCode) override;
    void show_resignFirstResponderOperator() override;
    // ButtonExpandOperator (the settings button; the others do nothing here).
    void searchView_buttonExpand_mouseDownOperator() override {}
    void showView_buttonExpand_mouseDownOperator() override;
    void connectView_buttonExpand_mouseDownOperator() override {}
    void castView_buttonExpand_mouseDownOperator() override {}

    void backToShowDeviceView();
    void locationAuthorizeChanged();
    void showDevice_historyListAboveButtonClickAction();
    void showDevice_listRefreshButtonClickAction();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void showDevice_initViewLabel();
    void showDevice_initValue();
    void showDevice_addListen();
    void onDeviceDelivered(const DevicePtr &device);
    void reloadTable();
    void rebuildRows();
    void judgeDeviceListIsEmpty();
    void theLastDeviceIsClose();
    void oneDeviceAutoConnect();
    void controlTextDidChange();
    void clearIpTextField();
    void refreshCurrentNet();
    void setContent(QWidget *view, const char *log);
    bool isContent(QWidget *view) const;
    bool connectedViewOnScreen() const;

    SearchDeviceViewController *m_search = nullptr;
    HistoryDeviceViewController *m_history = nullptr;
    ConnectSucceedViewController *m_connected = nullptr;
    DevicesManager *m_deviceManager = nullptr;
    LanDeviceList m_lan;
    DeviceListRefresh m_refresh{[this] { rebuildRows(); }};
    QTimer m_updateDeviceListTimer;
    ConnectRoad m_road;
    bool m_isSelectingDev = false;

    // Outlets.
    QLabel *m_listTittle = nullptr;
    QLabel *m_currentNetTip = nullptr;
    IpOrPinField *m_ipOrPinView = nullptr; // the IP-or-PIN field and its connect button
    QLabel *m_inputEmptyTip = nullptr;
    QPushButton *m_historyAboveButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
    ButtonExpand *m_setButton = nullptr;
    QScrollArea *m_deviceScrollView = nullptr;
    QWidget *m_listTableView = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
};
