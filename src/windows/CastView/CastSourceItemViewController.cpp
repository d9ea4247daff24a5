/*
 * Draws one selectable row and turns a left-button release inside it into a delegate call carrying
 * the row's identifier. A click does not change the selection here: the owner decides and calls
 * updateItemUI. Selection and hover both end in setColors, and hovering leaves a selected row
 * alone.
 */
#include "CastView/CastSourceItemViewController.h"

#include "Others/Theme.h"
#include "Platform/Localized.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace {
const QColor &kSelectedBackground = Theme::kAccent;
const QColor &kUnselectedText = Theme::kText;
const QColor &kHoverBackground = Theme::kWindowBackground;
} // namespace

CastSourceItemViewController::CastSourceItemViewController(QWidget *parent) : QWidget(parent)
{
    // A child widget paints its palette's Window colour only with this set; without it the
    // backgrounds chosen in setColors would not show.
    setAutoFillBackground(true);
    setAttribute(Qt::WA_Hover);
    itemLabel = new QLabel(this);
    itemLabel->setTextFormat(Qt::PlainText);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 14, 6);
    layout->addWidget(itemLabel);
    setMinimumHeight(32);
    setColors(Theme::kSurface, kUnselectedText);
}

void CastSourceItemViewController::initItemUIByIdentify(const QString &identify)
{
    m_itemIdentify = identify;
    // Any identifier other than "castSource_extend" gets the main display's text.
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
        setColors(kSelectedBackground, Theme::kSurface);
    else
        setColors(Theme::kSurface, kUnselectedText);
}

// The background belongs to the row's palette and the text colour to the label's, so both have to
// be changed together.
void CastSourceItemViewController::setColors(const QColor &background, const QColor &text)
{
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
    if (!m_isSelected)
        setColors(Theme::kSurface, kUnselectedText);
    QWidget::leaveEvent(event);
}

void CastSourceItemViewController::mouseReleaseEvent(QMouseEvent *event)
{
    // The widget that was pressed also gets the release, even when the pointer has left it; the
    // rectangle test lets the user cancel by dragging off the row.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_delegate)
        m_delegate->mouseUpAction(m_itemIdentify);
    QWidget::mouseReleaseEvent(event);
}
