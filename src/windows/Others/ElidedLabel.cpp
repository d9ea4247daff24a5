/*
 * Keeps the full text apart from the shown one and cuts it again whenever the text, mode, width,
 * font or style changes. All these paths end in refit(), so text set directly through
 * QLabel::setText() would be replaced at the next one.
 */
#include "Others/ElidedLabel.h"

#include <QEvent>

namespace {
constexpr int kMinimumCharacters = 6; // the width below which a name says nothing
} // namespace

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored makes the layout disregard the width hint, so a long name cannot push the window
    // wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_full = text;
    setToolTip(text);
    setAccessibleName(text);
    refit();
    updateGeometry();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    refit();
}

QSize ElidedLabel::minimumSizeHint() const
{
    ensurePolished();
    return {fontMetrics().averageCharWidth() * kMinimumCharacters, QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const
{
    ensurePolished();
    // Measures the full text, because QLabel's own width hint would describe the text already cut.
    return {fontMetrics().horizontalAdvance(m_full), QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A new font changes the text's width without any resize event, so the cut must be made again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        refit();
}

void ElidedLabel::refit()
{
    ensurePolished();
    // Before the label has a width, room can be 0; the full text's own width is then used and
    // nothing is cut. Later, a name 180 pixels wide is cut in a room of 120 and whole again at
    // 200.
    const int room = contentsRect().width();
    QLabel::setText(
        fontMetrics().elidedText(m_full, m_mode, room > 0 ? room : fontMetrics().horizontalAdvance(m_full)));
}
