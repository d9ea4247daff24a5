/*
 * Builds a bare page: one bold, centred 22-point title, held in the vertical middle by the
 * stretches above and below it. The view owns the widgets.
 */
#include "SearchDevicesView/SearchDeviceViewController.h"

#include <QLabel>
#include <QVBoxLayout>

SearchDeviceViewController::SearchDeviceViewController(QWidget *parent) : QWidget(parent)
{
    setAccessibleName("SearchDeviceViewController");
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel("Vemora", this);
    title->setAlignment(Qt::AlignCenter);
    QFont f = title->font();
    f.setPointSize(22);
    f.setBold(true);
    title->setFont(f);
    layout->addStretch();
    layout->addWidget(title);
    layout->addStretch();
}
