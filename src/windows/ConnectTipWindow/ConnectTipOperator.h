#pragma once
// The connecting notice's cancel: 1 for an address attempt, 0 for a PIN attempt.

class ConnectTipOperator {
public:
    virtual ~ConnectTipOperator() = default;
    virtual void showDev_cancelButtonClickOperator(int) {}
    virtual void searchDev_cancelButtonClickOperator(int) {}
};
