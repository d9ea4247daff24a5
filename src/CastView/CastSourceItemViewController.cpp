/*
 * A clickable row for one cast source. initItemUIByIdentify gives it an identity and a label, and
 * a left click passes that identity to the delegate. The click does not select the row: the
 * selected look changes only through updateItemUI. Hover colours apply only while the row is
 * unselected, and every colour change goes through setColors.
 */
#include "CastView/CastSourceItemViewController.h"

#include "Platform/Localized.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace {
const QColor kSelectedBackground(250, 95, 51);
const QColor kUnselectedText(69, 83, 130);
const QColor kHoverBackground(246, 248, 253);
} // namespace

CastSourceItemViewController::CastSourceItemViewController(QWidget *parent) : QWidget(parent)
{
    // A plain child widget does not paint its Window colour by itself, so without this the
    // backgrounds from setColors would not show.
    setAutoFillBackground(true);
    setAttribute(Qt::WA_Hover);
    itemLabel = new QLabel(this);
    itemLabel->setTextFormat(Qt::PlainText);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 14, 6);
    layout->addWidget(itemLabel);
    setMinimumHeight(32);
    setColors(Qt::white, kUnselectedText);
}

void CastSourceItemViewController::initItemUIByIdentify(const QString &identify)
{
    m_itemIdentify = identify;
    // Any identity other than "castSource_extend" gets the general cast source text.
    itemLabel->setText(Localized(identify == "castSource_extend" ? "ConnectSucceed_CastFromExpandScreen"
                                                                 : "ConnectSucceed_CastSourceButton"));
    setAccessibleName(itemLabel->text());
    setAccessibleDescription(identify);
    itemLabel->setAccessibleDescription("itemLabel");
}

void CastSourceItemViewController::updateItemUI(bool selected)
{
    m_isSelected = selected;
    if (selected)
        setColors(kSelectedBackground, Qt::white);
    else
        setColors(Qt::white, kUnselectedText);
}

void CastSourceItemViewController::setColors(const QColor &background, const QColor &text)
{
    // Each palette is copied, changed in one role and set back, which keeps its other roles. The
    // background belongs to the row and the text colour to the label.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background);
    setPalette(pal);
    QPalette lp = itemLabel->palette();
    lp.setColor(QPalette::WindowText, text);
    itemLabel->setPalette(lp);
}

void CastSourceItemViewController::enterEvent(QEnterEvent *event)
{
    if (!m_isSelected)
        setColors(kHoverBackground, kUnselectedText);
    QWidget::enterEvent(event);
}

void CastSourceItemViewController::leaveEvent(QEvent *event)
{
    // A selected row never took the hover colours, so it has nothing to restore.
    if (!m_isSelected)
        setColors(Qt::white, kUnselectedText);
    QWidget::leaveEvent(event);
}

void CastSourceItemViewController::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the widget that took the press, even when the pointer has left it.
    // The rect test lets the user cancel a click by dragging off the row.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_delegate)
        m_delegate->mouseUpAction(m_itemIdentify);
    QWidget::mouseReleaseEvent(event);
}
