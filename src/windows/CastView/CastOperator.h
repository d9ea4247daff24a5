#pragma once
// The in-cast panel's calls into the connected view.
class CastOperator {
public:
    virtual ~CastOperator() = default;
    virtual void cast_pauseCastOperator() = 0;
    virtual void cast_stopCastOperator() = 0;
    virtual void cast_fullScreenOperator() = 0;
    virtual void cast_filzAdoveOperator() = 0;
    virtual void cast_byomBtnClickOperator() = 0;
    virtual void cast_disConnectOperator() = 0;
};
