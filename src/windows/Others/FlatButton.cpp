/*
 * Draws a button from its own colour table and handles the mouse itself in place of QPushButton. A
 * press flips the state, a release completes it and emits the signals, and each state or colour
 * change runs through animateColorWithState(), which moves m_current towards the table's colours.
 * paintEvent() draws from m_current alone. The inside flag is shared by all flat buttons, so enter
 * and leave events of one affect whether another takes a press.
 */
#include "Others/FlatButton.h"

#include "Others/Theme.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
bool g_insideAnyFlatButton = false;

// Blends each channel in a straight line: t = 0 gives a, t = 1 gives b, and a red of 0.2 going to
// 1.0 stands at 0.4 when t is 0.25.
QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}
} // namespace

bool FlatButton::pointerInsideAnyFlatButton() { return g_insideAnyFlatButton; }
void FlatButton::setPointerInsideAnyFlatButton(bool inside) { g_insideAnyFlatButton = inside; }

FlatButton::FlatButton(const QString &title, QWidget *parent) : QPushButton(title, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, true);
    // Until the first colours arrive the button is red, as an unfinished set-up shows.
    for (QColor &c : m_current)
        c = Qt::red;
    for (auto &state : m_colors)
        for (QColor &c : state)
            c = Qt::transparent;
    m_colors[0][3] = m_colors[1][3] = Qt::black;
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    // The target is read from the table at each step, so a colour changed during the run is
    // followed.
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const double t = v.toDouble();
        for (int i = 0; i < 4; ++i)
            m_current[i] = mix(m_from[i], m_colors[m_state == 1 ? 1 : 0][i], t);
        update();
    });
    // Both durations are still 0 here, so the table's defaults are copied at once: a black title,
    // the rest transparent.
    animateColorWithState();
}

void FlatButton::setState(int state)
{
    m_state = state;
    // setChecked() has an effect only on a checkable button; the colours follow m_state.
    setChecked(state == 1);
    animateColorWithState();
}

void FlatButton::setMomentary(bool on)
{
    m_momentary = on;
    animateColorWithState();
}

void FlatButton::animateColorWithState()
{
    m_animation.stop();
    const int s = m_state == 1 ? 1 : 0;
    const double duration = s == 1 ? m_onDuration : m_offDuration;
    // Starting from the colours now on screen lets an interrupted animation turn round without a
    // jump.
    for (int i = 0; i < 4; ++i)
        m_from[i] = m_current[i];
    if (duration <= 0.0) {
        for (int i = 0; i < 4; ++i)
            m_current[i] = m_colors[s][i];
        update();
        return;
    }
    // Durations are kept in seconds and Qt wants milliseconds: 0.15 becomes 150.
    m_animation.setDuration(static_cast<int>(duration * 1000));
    m_animation.start();
}

void FlatButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    // A pen draws half its width on each side of the path, so a border of 2 needs the path moved
    // in by 1 to stay inside the button.
    const QRectF r =
        QRectF(rect()).adjusted(m_borderWidth / 2, m_borderWidth / 2, -m_borderWidth / 2, -m_borderWidth / 2);
    QPainterPath path;
    path.addRoundedRect(r, m_cornerRadius, m_cornerRadius);
    p.fillPath(path, m_current[1]);
    if (m_borderWidth > 0) {
        p.setPen(QPen(m_current[0], m_borderWidth));
        p.drawPath(path);
    }
    // The image is shown in the image colour, through its own shape.
    const QIcon ic = icon();
    QRect textRect = rect();
    if (!ic.isNull()) {
        const QSize is = iconSize();
        QPixmap mask = ic.pixmap(is);
        QPixmap tinted(mask.size());
        tinted.fill(Qt::transparent);
        {
            // SourceIn keeps the icon's transparency and replaces its colour. The inner block ends
            // this painter before the pixmap is drawn.
            QPainter tp(&tinted);
            tp.drawPixmap(0, 0, mask);
            tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tp.fillRect(tinted.rect(), m_current[2]);
        }
        const int tw = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text());
        // With a width of 140, an icon of 16, a text of 60 and a spacing of 8, x is 32 - 8 = 24
        // and the text starts at 24 + 16 + 8 = 48. An icon without text is simply centred.
        const int x = text().isEmpty() ? (width() - is.width()) / 2
                                       : static_cast<int>((width() - is.width() - tw) / 2 - m_spacing);
        p.drawPixmap(x, (height() - is.height()) / 2, tinted);
        textRect.setLeft(x + is.width() + static_cast<int>(m_spacing));
        textRect.setWidth(tw + 2);
    }
    if (!text().isEmpty()) {
        p.setPen(m_current[3]);
        p.setFont(font());
        p.drawText(textRect, Qt::AlignCenter, text());
    }
}

void FlatButton::enterEvent(QEnterEvent *event)
{
    g_insideAnyFlatButton = true;
    if (m_mouseDown)
        flip();
    if (objectName() == QLatin1String("connectButton")) {
        // Both states get the same border, so a flip does not change it. Border colours set by a
        // caller are overwritten here and in leaveEvent().
        m_colors[0][0] = m_colors[1][0] = Theme::kAccent;
        animateColorWithState();
    }
    QPushButton::enterEvent(event);
}

void FlatButton::leaveEvent(QEvent *event)
{
    g_insideAnyFlatButton = false;
    if (m_mouseDown) {
        // A release that comes after this finds no open press and emits nothing; flip() takes back
        // the colour change made by the press.
        m_mouseDown = false; // the press ends without its action
        flip();
    }
    if (objectName() == QLatin1String("connectButton")) {
        m_colors[0][0] = m_colors[1][0] = Theme::kBorder;
        animateColorWithState();
    }
    QPushButton::leaveEvent(event);
}

void FlatButton::mousePressEvent(QMouseEvent *event)
{
    // The pointer may enter without an enter event when the widget appears
    // under it; only a real enter makes the button take a press.
    if (!g_insideAnyFlatButton || !isEnabled() || event->button() != Qt::LeftButton) {
        // An ignored press goes on to the parent widget.
        event->ignore();
        return;
    }
    m_mouseDown = true;
    flip();
    if (objectName() == QLatin1String("CheckUpdate")) {
        m_colors[0][3] = m_colors[1][3] = Theme::kAccent;
        animateColorWithState();
    }
    event->accept();
}

void FlatButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Comes before the test for an open press, so the title colour returns even when the press was
    // cancelled.
    if (objectName() == QLatin1String("CheckUpdate")) {
        m_colors[0][3] = m_colors[1][3] = Theme::kText;
        animateColorWithState();
    }
    if (!m_mouseDown) {
        event->ignore();
        return;
    }
    m_mouseDown = false;
    // A momentary button goes 0, 1, 0 in one click and reports clicked(false). Otherwise the state
    // stays flipped: the first click from 0 reports true, the next false.
    if (m_momentary)
        flip();
    event->accept();
    emit action(this);
    // The base handler is not called, so clicked() must be emitted by hand. A key press goes
    // through QPushButton and emits clicked() without action().
    emit clicked(m_state == 1);
}

void FlatButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        // A disabled button lets mouse events through to whatever lies beneath it; the repaint
        // shows it at half opacity.
        setAttribute(Qt::WA_TransparentForMouseEvents, !isEnabled());
        update();
    }
    QPushButton::changeEvent(event);
}
