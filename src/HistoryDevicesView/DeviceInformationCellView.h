#pragma once
// A device table cell: the receiver's name above its address.

#include <QWidget>

class QLabel;

class DeviceInformationCellView : public QWidget {
    Q_OBJECT
public:
    explicit DeviceInformationCellView(QWidget *parent = nullptr);
    QLabel *deviceName() const { return m_name; }
    QLabel *deviceIp() const { return m_ip; }

private:
    QLabel *m_name;
    QLabel *m_ip;
};
