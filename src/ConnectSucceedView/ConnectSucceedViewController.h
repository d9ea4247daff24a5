#pragma once
// The connected view: one connection to one receiver.

#include <QWidget>

class ConnectSucceedOperator;

class ConnectSucceedViewController : public QWidget {
    Q_OBJECT
public:
    explicit ConnectSucceedViewController(QWidget *parent = nullptr);
    ~ConnectSucceedViewController() override;

    void setConnectSucceedDelegate(ConnectSucceedOperator *delegate) { m_delegate = delegate; }
    ConnectSucceedOperator *connectSucceedDelegate() const { return m_delegate; }
    // Refreshes the view after a late server-information line.
    void updateUIForServerType();
    // Ends the connection (Wi-Fi lost).
    void cast_disConnectOperator();

private:
    ConnectSucceedOperator *m_delegate = nullptr;
};
