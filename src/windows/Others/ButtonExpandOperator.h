#pragma once
// Clicks of a ButtonExpand, by the button's identifier.

class ButtonExpandOperator {
public:
    virtual ~ButtonExpandOperator() = default;
    virtual void searchView_buttonExpand_mouseDownOperator() = 0;
    virtual void showView_buttonExpand_mouseDownOperator() = 0;
    virtual void connectView_buttonExpand_mouseDownOperator() = 0;
    virtual void castView_buttonExpand_mouseDownOperator() = 0;
};
