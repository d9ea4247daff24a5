/*
 * Turns left-button drags into red strokes kept in view coordinates and passes the points on to
 * the delegate, scaled to the receiver's space. A press opens a stroke, moves and the release
 * extend it, and the release closes it and starts a timer that clears the whole list that painting
 * reads. A separate line edit reports key releases as key codes.
 */
#include "HostPreview/drawView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

drawView::drawView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    // A click on the overlay must not take the keyboard focus from the widget that has it.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::CrossCursor);
}

QPointF drawView::toReceiver(QPointF p) const
{
    // A zero size counts as 1 to keep the division finite. In a 640 x 360 view the point (320, 90)
    // becomes (640, 180).
    const double w = width() > 0 ? width() : 1;
    const double h = height() > 0 ? height() : 1;
    return {p.x() * 1280.0 / w, p.y() * 720.0 / h};
}

std::vector<QPointF> &drawView::nowLine()
{
    // A wipe can fall in mid-stroke and empty the list; the next move or release then opens a new
    // stroke here, since back() on an empty vector is undefined.
    if (!m_hasNowLine) {
        m_lines.emplace_back();
        m_hasNowLine = true;
    }
    return m_lines.back();
}

void drawView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF p = event->position();
    m_lines.push_back({p});
    m_hasNowLine = true;
    if (m_delegate)
        m_delegate->mouseDidTouchDown(toReceiver(p), kReceiveColor, kReceiveLineSize);
}

void drawView::mouseMoveEvent(QMouseEvent *event)
{
    // Qt reports no button() for a move, so the held buttons are tested.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPointF p = event->position();
    nowLine().push_back(p);
    update();
    if (m_delegate)
        m_delegate->mouseDidMoved(toReceiver(p));
}

void drawView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF p = event->position();
    nowLine().push_back(p);
    m_hasNowLine = false;
    // Every pen-up wipes everything 3 s later; earlier wipes are not cancelled.
    QPointer<drawView> self(this);
    // With pen-ups at 0 s and 2 s, the first timer clears both strokes at 3 s.
    QTimer::singleShot(int(kWipeSeconds * 1000), this, [self] {
        if (self)
            self->removeLocalAnnotation();
    });
    if (m_delegate)
        m_delegate->mouseDidTouchUp(toReceiver(p));
}

void drawView::removeLocalAnnotation()
{
    m_lines.clear();
    m_hasNowLine = false;
    update();
}

double drawView::localLineWidth() const
{
    const bool fullScreen = window() && window()->isFullScreen();
    // Gives 3 - 1.4 = 1.6 in a normal window and 3 - 0.4 = 2.6 in full screen.
    return kReceiveLineSize + (fullScreen ? -0.4 : -1.4);
}

void drawView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::red);
    pen.setWidthF(localLineWidth());
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    for (const auto &line : m_lines) {
        if (line.empty())
            continue;
        QPainterPath path(line.front());
        for (size_t i = 1; i < line.size(); ++i)
            path.lineTo(line[i]);
        painter.drawPath(path);
    }
}

TextFieldInput::TextFieldInput(QWidget *parent) : QLineEdit(parent) { setFrame(false); }

std::int16_t TextFieldInput::keyCodeFor(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Delete: return kForwardDelete;
    case Qt::Key_Backspace: return kDelete;
    case Qt::Key_Return:
    case Qt::Key_Enter: return kReturn;
    default: return -1;
    }
}

void TextFieldInput::keyReleaseEvent(QKeyEvent *event)
{
    QLineEdit::keyReleaseEvent(event);
    // A held key repeats presses and releases; only the real release counts.
    if (event->isAutoRepeat())
        return;
    if (m_delegate)
        m_delegate->normal_inputKey(keyCodeFor(event->key()));
}
