#pragma once
// The end of a connection, reported by the connected view to the device list.
class ConnectSucceedOperator {
public:
    virtual ~ConnectSucceedOperator() = default;
    virtual void disConnectOperator() = 0;
};
