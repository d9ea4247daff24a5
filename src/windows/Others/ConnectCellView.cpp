#include "Others/ConnectCellView.h"

#include "Others/FlatButton.h"
#include "Others/Theme.h"

#include <QHBoxLayout>

ConnectCellView::ConnectCellView(QWidget *parent) : QWidget(parent), m_connectButton(new FlatButton({}, this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 16, 0);
    m_connectButton->setObjectName("connectButton");
    m_connectButton->setAccessibleDescription("connectButton");
    Theme::styleButton(m_connectButton, Theme::ButtonForm::Secondary, QSize(96, 32));
    // The border turns to the accent only while the pointer is inside (FlatButton).
    m_connectButton->setBorderHighlightColor(Theme::kBorder);
    layout->addStretch();
    layout->addWidget(m_connectButton);
}
