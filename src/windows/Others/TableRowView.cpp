/*
 * Paints a table row's rounded card and its separator lines, using the row index to decide on the
 * upper one.
 */
#include "Others/TableRowView.h"

#include "Others/Theme.h"

#include <QPainter>
#include <QPainterPath>

TableRowView::TableRowView(std::int64_t rowIndex, QWidget *parent) : QWidget(parent), m_rowIndex(rowIndex) {}

void TableRowView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(10, 5, -10, -5), 10, 10);
    p.fillPath(card, Theme::kSurface);
    const QColor &line = Theme::kSeparator;
    p.fillRect(QRectF(0, height() - 1.5, width(), 1.5), line);
    // Later rows have the bottom line of the row before them as their upper edge.
    if (m_rowIndex == 0)
        p.fillRect(QRectF(0, 0, width(), 1.5), line);
}
