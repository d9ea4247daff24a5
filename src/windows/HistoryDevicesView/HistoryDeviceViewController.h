#pragma once
// The history view: the receivers heard live (with their own discovery) and
// up to five remembered receivers that are not live now. A live row can be
// connected; it is found by its address (the rows may have changed).
//
// Thread rule: main thread only.

#include "Discovery/DeviceListRefresh.h"
#include "Discovery/LanDeviceList.h"
#include "HistoryDevicesView/HistoryDeviceList.h"

#include <QTimer>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class DevicesManager;
class HistoryDeviceOperator;

class HistoryDeviceViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxHistoryRows = 5;

    explicit HistoryDeviceViewController(QWidget *parent = nullptr);
    ~HistoryDeviceViewController() override;

    void setHistoryDeviceDelegate(HistoryDeviceOperator *d) { m_delegate = d; }
    DevicesManager *deviceManager() const { return m_deviceManager; }
    const LanDeviceList &lanList() const { return m_lan; }
    // The history rows: the newest five records not live, oldest first.
    std::vector<HistoryDeviceList> historyRows() const;

    void startSearchDevices();
    void stopSearch();
    void compareDeviceList();
    void historyDevice_connectButtonClickAction(const QString &ip);
    void historyDevice_historyListAboveButtonClickAction();
    void historyDevice_listRefreshButtonClickAction();
    // Box heights by the number of history rows listed.
    void resetViewOriginAndSize(int historyRows);

private:
    QScrollArea *m_liveScroll = nullptr;
    void reloadTables();

    DevicesManager *m_deviceManager;
    LanDeviceList m_lan;
    DeviceListRefresh m_refresh{[this] {
        m_lan.deviceListConverToInformationDevice(false);
        reloadTables();
    }};
    QTimer m_updateDeviceListTimer;
    HistoryDeviceOperator *m_delegate = nullptr;

    QLabel *m_listTittle;
    QPushButton *m_refreshButton;
    QPushButton *m_aboveButton;
    QWidget *m_showDeviceBox;
    QVBoxLayout *m_liveRows;
    QWidget *m_historyDeviceBox;
    QVBoxLayout *m_historyRows;
    QScrollArea *m_historyScroll;
    QLabel *m_emptyLabel;
};
