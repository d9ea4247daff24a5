#pragma once
// The device list's connect cell: one flat button.

#include <QWidget>

class FlatButton;

class ConnectCellView : public QWidget {
    Q_OBJECT
public:
    explicit ConnectCellView(QWidget *parent = nullptr);
    FlatButton *connectButton() const { return m_connectButton; }

private:
    FlatButton *m_connectButton;
};
