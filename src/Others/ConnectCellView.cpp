/*
 * Lays out a cell with a single connect button, which a stretch pushes to the right, 16 pixels
 * from the edge. The border keeps one colour in both states, so the highlight shows in the
 * background and the title.
 */
#include "Others/ConnectCellView.h"

#include "Others/FlatButton.h"

#include <QHBoxLayout>

ConnectCellView::ConnectCellView(QWidget *parent) : QWidget(parent), m_connectButton(new FlatButton({}, this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 16, 0);
    m_connectButton->setObjectName("connectButton");
    m_connectButton->setAccessibleDescription("connectButton");
    m_connectButton->setFixedSize(96, 32);
    // Half of the 32 pixel height, which makes the ends fully round.
    m_connectButton->setCornerRadius(16);
    m_connectButton->setBorderWidth(1);
    m_connectButton->setBorderNormalColor(QColor(212, 217, 230));
    m_connectButton->setBorderHighlightColor(QColor(212, 217, 230));
    m_connectButton->setBackgroundNormalColor(Qt::white);
    m_connectButton->setBackgroundHighlightColor(QColor(250, 95, 51));
    m_connectButton->setTitleNormalColor(QColor(69, 83, 130));
    m_connectButton->setTitleHighlightColor(Qt::white);
    layout->addStretch();
    layout->addWidget(m_connectButton);
}
