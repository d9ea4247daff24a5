#pragma once
// The search view: shown at launch and whenever no receiver is heard or
// Wi-Fi is missing. A spinning search image, the network, and the IP-or-PIN
// field (Others/IpOrPinField) with its own copy of the address and PIN road; a connection that
// passes its checks is handed over by the list view ("connectActionForConfirm").
//
// Thread rule: main thread only.

#include "ConnectTipWindow/ConnectTipOperator.h"
#include "Discovery/ConnectRoad.h"
#include "Others/ButtonExpandOperator.h"
#include "Others/TextFieldExpandOperator.h"

#include <QWidget>

class QLabel;
class ButtonExpand;
class IpOrPinField;
class SearchRadarView;

class SearchDeviceViewController : public QWidget,
                                   public TextFieldExpandOperator,
                                   public ButtonExpandOperator,
                                   public ConnectTipOperator {
    Q_OBJECT
public:
    explicit SearchDeviceViewController(QWidget *parent = nullptr);
    ~SearchDeviceViewController() override;

    ConnectRoad &connectRoad() { return m_road; }
    // Forms set by the list view.
    void showWifiForm();
    void showWifiTitles();
    void showNoWifiForm();
    void clearFieldAndTip();

    void packIpOrPinConnect();
    void searchDev_cancelButtonClickOperator(int byIp) override;
    void search_becomeFirstResponderOperator() override;
    void search_TextFieldMouseDownOperator() override;
    void search_EnterKeyIsUpOperator(int keyCode) override;
    void search_resignFirstResponderOperator() override;
    void searchView_buttonExpand_mouseDownOperator() override;
    void showView_buttonExpand_mouseDownOperator() override {}
    void connectView_buttonExpand_mouseDownOperator() override {}
    void castView_buttonExpand_mouseDownOperator() override {}
    void locationAuthorizeChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void searchDevice_initValue();
    void searchDevice_initViewLabel();
    void searchDevice_initListen();
    void rollSpinPack();
    void controlTextDidChange();
    void clearIpTextField();

    ConnectRoad m_road;

    SearchRadarView *m_gif = nullptr;
    QLabel *m_netTipTitle = nullptr;
    QLabel *m_currentNetTip = nullptr;
    QLabel *m_currentNet = nullptr;
    IpOrPinField *m_ipOrPinView = nullptr; // the IP-or-PIN field and its connect button
    QLabel *m_inputEmptyTip = nullptr;
    ButtonExpand *m_setButton = nullptr;
};
