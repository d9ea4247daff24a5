/*
 * Paints a button by hand and turns mouse and keyboard input into calls of one stored action. A
 * press sets m_mouseDown, which makes paintEvent prefer the selected look; the release clears it
 * and runs the action if the pointer is still inside. The setters store a value and, where it
 * affects the drawing, ask for a repaint.
 */
#include "Others/QJCustomBtn.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

QJCustomBtn::QJCustomBtn(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover, true);
}

void QJCustomBtn::setIsHandCursor(bool on) { m_isHandCursor = on; }

void QJCustomBtn::setDefaultTitle(const QString &t)
{
    if (t == m_defaultTitle)
        return;
    m_defaultTitle = t;
    // The text is painted and not held by a child label, so assistive tools learn it through the
    // accessible name.
    setAccessibleName(t);
    update();
}

QPainterPath QJCustomBtn::backgroundPath() const
{
    const QRectF r = rect();
    QPainterPath path;
    if (m_rectCorners == 0) {
        path.addRect(r);
        return path;
    }
    if (m_rectCorners == -1) {
        path.addRoundedRect(r, m_radius, m_radius);
        return path;
    }
    // arcTo takes the box of the full circle, hence the diameter, and draws a line from the
    // current point to the start of the arc. The outline runs clockwise from the top left, and the
    // -90 sweeps follow that direction. Corners 9, which is 1 + 8, rounds the top left and bottom
    // right.
    const double d = m_radius * 2;
    auto rounded = [this](Corner c) { return (m_rectCorners & c) != 0; };
    path.moveTo(r.left() + (rounded(TopLeft) ? m_radius : 0), r.top());
    if (rounded(TopRight))
        path.arcTo(r.right() - d, r.top(), d, d, 90, -90);
    else
        path.lineTo(r.topRight());
    if (rounded(BottomRight))
        path.arcTo(r.right() - d, r.bottom() - d, d, d, 0, -90);
    else
        path.lineTo(r.bottomRight());
    if (rounded(BottomLeft))
        path.arcTo(r.left(), r.bottom() - d, d, d, 270, -90);
    else
        path.lineTo(r.bottomLeft());
    if (rounded(TopLeft))
        path.arcTo(r.left(), r.top(), d, d, 180, -90);
    else
        path.lineTo(r.topLeft());
    path.closeSubpath();
    return path;
}

void QJCustomBtn::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool sel = m_mouseDown;
    // Title, font, colours and image fall back one by one to their default when no selected value
    // is set, so a button may change just its colour while pressed.
    QString title = sel && !m_selectedTitle.isEmpty() ? m_selectedTitle : m_defaultTitle;
    if (title.isEmpty())
        title = QString::fromUtf8("按钮");
    QFont font = sel && m_selectedFont ? *m_selectedFont : m_defaultFont.value_or(QFont(QFont().family(), 17));
    const QColor titleColor =
        sel && m_selectedTitleColor ? *m_selectedTitleColor : m_defaultTitleColor.value_or(Qt::black);
    const QPixmap image = sel && !m_selectedImage.isNull() ? m_selectedImage : m_defaultImage;
    const std::optional<QColor> bg = sel && m_selectedBackground ? m_selectedBackground : m_defaultBackground;
    const QPainterPath path = backgroundPath();
    // An image takes precedence over a background colour. As a brush it is tiled across the path,
    // not scaled to the button.
    if (!image.isNull())
        p.fillPath(path, QBrush(image));
    else if (bg)
        p.fillPath(path, *bg);
    font.setUnderline(m_underline == 1 || m_underline == 2);
    font.setStrikeOut(m_underline == 3 || m_underline == 4);
    p.setFont(font);
    p.setPen(titleColor);
    const int h = m_textAlignment == 0 ? Qt::AlignLeft : m_textAlignment == 1 ? Qt::AlignHCenter : Qt::AlignRight;
    p.drawText(rect(), h | Qt::AlignVCenter | Qt::TextWordWrap, title);
}

void QJCustomBtn::mousePressEvent(QMouseEvent *event)
{
    if (!rect().contains(event->position().toPoint()))
        return;
    m_mouseDown = true;
    update();
}

// Qt sends the release to the widget that took the press even when the pointer has left it, so a
// release outside ends the pressed look without an action. The flag is cleared first, so the
// action sees mouseDown() as false.
void QJCustomBtn::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_mouseDown)
        return;
    m_mouseDown = false;
    update();
    if (rect().contains(event->position().toPoint()) && m_action)
        m_action(this);
}

void QJCustomBtn::click()
{
    if (m_action)
        m_action(this);
}

void QJCustomBtn::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space) {
        click();
        return;
    }
    // The base class ignores the key, which lets it travel on to the parent widget.
    QWidget::keyPressEvent(event);
}

void QJCustomBtn::enterEvent(QEnterEvent *event)
{
    if (m_isHandCursor)
        setCursor(Qt::PointingHandCursor);
    QWidget::enterEvent(event);
}

void QJCustomBtn::leaveEvent(QEvent *event)
{
    if (m_isHandCursor)
        setCursor(Qt::ArrowCursor);
    QWidget::leaveEvent(event);
}
