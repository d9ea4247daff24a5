#pragma once
// The search view: IP or PIN entry, what the user sees first.

#include <QWidget>

class SearchDeviceViewController : public QWidget {
    Q_OBJECT
public:
    explicit SearchDeviceViewController(QWidget *parent = nullptr);
};
