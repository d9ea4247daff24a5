/*
 * Builds the name-and-address cell of a device table and the row that holds it. makeRow lays out
 * the stretching cell and the fixed-width age column, and addTrailingCell then appends the last
 * column, so it must follow makeRow on the same row.
 */
#include "HistoryDevicesView/DeviceInformationCellView.h"

#include "Others/ElidedLabel.h"
#include "Others/TableRowView.h"
#include "Others/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

DeviceInformationCellView::DeviceInformationCellView(QWidget *parent)
    : QWidget(parent), m_name(new ElidedLabel(this)), m_ip(new QLabel(this))
{
    // Receiver names are shown as plain text.
    m_ip->setTextFormat(Qt::PlainText);
    m_name->setStyleSheet(Theme::textStyle(Theme::kText, Theme::kBodySize, true));
    m_ip->setStyleSheet(Theme::textStyle(Theme::kTextSecondary, Theme::kCaptionSize));
    // Ignored keeps a long name from widening the row: the cell takes whatever width the fixed
    // columns leave.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 4, 0, 4);
    layout->setSpacing(2);
    layout->addStretch();
    layout->addWidget(m_name);
    layout->addWidget(m_ip);
    layout->addStretch();
}

// The row is returned without a parent, so the caller must put it in a layout; the cell and the
// age label belong to the row.
TableRowView *DeviceInformationCellView::makeRow(std::int64_t index, int height, const QString &name, const QString &ip,
                                                 const QString &age)
{
    auto *row = new TableRowView(index);
    row->setFixedHeight(height);
    row->setAccessibleName(name);
    auto *rl = new QHBoxLayout(row);
    rl->setContentsMargins(10, 5, 10, 5);
    auto *cell = new DeviceInformationCellView(row);
    cell->deviceName()->setFullText(name);
    cell->deviceIp()->setText(ip);
    auto *ageLabel = new QLabel(age, row);
    ageLabel->setTextFormat(Qt::PlainText);
    ageLabel->setStyleSheet(Theme::textStyle(Theme::kTextSecondary, Theme::kCaptionSize));
    ageLabel->setFixedWidth(kAgeColumnWidth);
    rl->addWidget(cell, 1);
    rl->addWidget(ageLabel);
    return row;
}

void DeviceInformationCellView::addTrailingCell(TableRowView *row, QWidget *cell)
{
    cell->setFixedWidth(kTrailingColumnWidth);
    // The cast holds only for rows from makeRow, which gives them a QHBoxLayout.
    static_cast<QHBoxLayout *>(row->layout())->addWidget(cell);
}
