/*
 * Builds a two-line table cell from plain-text labels, which the owner fills through the
 * accessors.
 */
#include "HistoryDevicesView/DeviceInformationCellView.h"

#include "Others/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

DeviceInformationCellView::DeviceInformationCellView(QWidget *parent)
    : QWidget(parent), m_name(new QLabel(this)), m_ip(new QLabel(this))
{
    // Receiver names are shown as plain text.
    m_name->setTextFormat(Qt::PlainText);
    // QLabel's default format would render text that looks like markup.
    m_ip->setTextFormat(Qt::PlainText);
    m_name->setStyleSheet(Theme::textStyle(Theme::kText, Theme::kBodySize, true));
    m_ip->setStyleSheet(Theme::textStyle(Theme::kTextSecondary, Theme::kCaptionSize));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 4, 0, 4);
    layout->setSpacing(2);
    // Equal stretches above and below keep the two lines vertically centred.
    layout->addStretch();
    layout->addWidget(m_name);
    layout->addWidget(m_ip);
    layout->addStretch();
}
