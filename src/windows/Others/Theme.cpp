/*
 * Styles widgets through style-sheet text and property calls, and paints the button images and one
 * illustration with QPainter. The make functions create a widget under the given parent and style
 * it, taking button pictures from icon(). That function looks a name up in a table of drawing
 * functions, paints the picture at several sizes and caches the result. New widgets belong to the
 * parent passed in, while the row functions return layouts without a parent, for the caller to
 * install. The table and the cache are function-local statics used without a lock, which is why
 * the main-thread rule matters.
 */
#include "Others/Theme.h"

#include "Others/ElidedLabel.h"
#include "Others/FlatButton.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

#include <cmath>
#include <functional>

namespace Theme {

// Alpha is dropped, so a translucent colour comes out opaque. kAccent gives "rgb(250, 95, 51)".
QString css(const QColor &c) { return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

QString textStyle(const QColor &colour, int pixelSize, bool bold)
{
    // Bare declarations without a selector, so they suit a widget's own sheet but cannot be joined
    // to rules with selectors. kText at 15 bold gives "color: rgb(69, 83, 130); font-size: 15px;
    // font-weight: 600;".
    return QStringLiteral("color: %1; font-size: %2px;%3")
        .arg(css(colour))
        .arg(pixelSize)
        .arg(bold ? QStringLiteral(" font-weight: 600;") : QString());
}

QString flatButtonStyle(int pixelSize)
{
    return QStringLiteral("QPushButton { color: %1; font-size: %2px; border: none; }").arg(css(kText)).arg(pixelSize);
}

QString roundAccentButtonStyle(int radius, int pixelSize)
{
    // Each chained arg() fills the lowest place marker left, so the calls must stay in the order
    // %1 to %4.
    return QStringLiteral(
               "QPushButton { background: %1; color: white; border: none; border-radius: %2px; font-size: %3px; }"
               " QPushButton:pressed { background: %4; }")
        .arg(css(kAccent))
        .arg(radius)
        .arg(pixelSize)
        .arg(css(kAccentPressed));
}

QString fieldFrameStyle(const QString &objectName, int radius, const QColor &border)
{
    // The id selector ties the frame to the widget whose object name matches; without it the
    // border would also reach the child widgets inside the frame. A widget with a different object
    // name shows no frame.
    return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
        .arg(objectName, css(kSurface), css(border))
        .arg(radius);
}

QString lineEditStyle(int pixelSize)
{
    return QStringLiteral("QLineEdit { background: %1; border: none; color: %2; font-size: %3px;"
                          " selection-background-color: %4; }")
        .arg(css(kSurface), css(kText))
        .arg(pixelSize)
        .arg(css(kAccent));
}

// ---- Buttons ------------------------------------------------------------------------------

void styleButton(FlatButton *b, ButtonForm form, QSize size)
{
    // Both forms set the same list of properties, so a button can be switched from one form to the
    // other without keeping leftovers of the first.
    const bool primary = form == ButtonForm::Primary;
    b->setFixedSize(size);
    // Half the height as radius makes the ends semicircles: a 38 pixel high button gets 19.
    b->setCornerRadius(size.height() / 2.0);
    b->setBorderWidth(primary ? 0 : 1);
    b->setBorderNormalColor(kBorder);
    b->setBorderHighlightColor(kAccent);
    b->setBackgroundNormalColor(primary ? kAccent : kSurface);
    // A pressed Secondary button takes the accent background, so its image and title turn to
    // kSurface below to stay readable. A Primary button has that colour in both states.
    b->setBackgroundHighlightColor(primary ? kAccentPressed : kAccent);
    b->setImageNormalColor(primary ? kSurface : kText);
    b->setImageHighlightColor(kSurface);
    b->setTitleNormalColor(primary ? kSurface : kText);
    b->setTitleHighlightColor(kSurface);
    b->setSpacing(8);
    QFont f = b->font();
    // The font is set here, so text can be measured for the final width after this call and not
    // before.
    f.setPixelSize(kButtonSize);
    f.setWeight(primary ? QFont::DemiBold : QFont::Normal);
    b->setFont(f);
}

void styleDialogButton(FlatButton *b, bool primary)
{
    styleButton(b, primary ? ButtonForm::Primary : ButtonForm::Secondary, QSize(130, 38));
}

void styleIconButton(QAbstractButton *button, const QString &imageName, const QString &name, int side, int imageSide)
{
    // The size is fixed, so a layout cannot stretch the button and the rounded hover area stays
    // square.
    button->setFixedSize(side, side);
    button->setIconSize(QSize(imageSide, imageSide));
    button->setIcon(icon(imageName));
    // Removes a text given at construction, such as the gear glyph of the search view, which would
    // otherwise stand beside the image. The accessible name and tooltip then carry the meaning.
    button->setText(QString());
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setCursor(Qt::PointingHandCursor);
    // The keyboard focus is shown by the application's focus ring (KeyboardFocus).
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: %1px; background: transparent; }"
                                         " QPushButton:hover { background: %2; }"
                                         " QPushButton:pressed { background: %3; }")
                              .arg(side / 4)
                              .arg(css(kWindowBackground), css(kTrack)));
}

void setButtonImage(QAbstractButton *button, const QString &imageName)
{
    // Callers can tell from the object name which image is showing. The icon uses the default ink
    // unless the image has its own, and an unknown name leaves the button without an icon.
    button->setObjectName(imageName);
    button->setIcon(icon(imageName));
}

// ---- Outlets ----------------------------------------------------------------------------------

QLabel *makeLabel(QWidget *parent, const QString &text, const char *outlet, const QColor &colour, int pixelSize,
                  bool bold)
{
    auto *label = new QLabel(text, parent);
    // Plain text keeps names that contain angle brackets from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleDescription(QString::fromLatin1(outlet));
    label->setStyleSheet(textStyle(colour, pixelSize, bold));
    return label;
}

FlatButton *makeTextButton(QWidget *parent, const QString &title, const char *outlet, const QString &imageName,
                           ButtonForm form, QSize minSize)
{
    constexpr int kImageSide = 22;
    constexpr int kPadding = 24;
    auto *button = new FlatButton(title, parent);
    button->setAccessibleName(title);
    button->setAccessibleDescription(QString::fromLatin1(outlet));
    button->setObjectName(imageName);
    button->setIcon(icon(imageName));
    button->setIconSize(QSize(kImageSide, kImageSide));
    styleButton(button, form, minSize);
    // Measured after styleButton because that sets the font. Image 22, gap 8 (the spacing set in
    // styleButton) and twice 24 padding add 78 to the title: a 60 pixel title needs 138, so a
    // minimum width of 130 grows to 138.
    const int needed = button->fontMetrics().horizontalAdvance(title) + kImageSide + 8 + 2 * kPadding;
    // Just the width is replaced; the height stays as styleButton fixed it, so the corner radius
    // still fits.
    if (needed > minSize.width())
        button->setFixedWidth(needed);
    return button;
}

QPushButton *makeIconButton(QWidget *parent, const QString &imageName, const QString &name, const char *outlet,
                            int side)
{
    auto *button = new QPushButton(parent);
    button->setAccessibleDescription(QString::fromLatin1(outlet));
    // The image takes three fifths of the side in integer arithmetic: 40 gives 24, 36 gives 21.
    styleIconButton(button, imageName, name, side, side * 3 / 5);
    // styleIconButton does not touch the object name, so it is set here to the same value
    // setButtonImage would give.
    button->setObjectName(imageName);
    return button;
}

ElidedLabel *makeNameLabel(QWidget *parent, const QString &text, const char *outlet, int pixelSize)
{
    auto *label = new ElidedLabel(parent);
    label->setAccessibleDescription(QString::fromLatin1(outlet));
    // Styled with the weight on, so the name is bold like a title but in the size the caller
    // picks.
    label->setStyleSheet(textStyle(kText, pixelSize, true));
    label->setFullText(text);
    return label;
}

QHBoxLayout *headerRow(QLabel *caption, QLabel *name, QLabel *detail, std::initializer_list<QWidget *> trailing)
{
    auto *stack = new QVBoxLayout;
    stack->setSpacing(2);
    stack->addWidget(caption);
    stack->addWidget(name);
    stack->addWidget(detail);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    // The stretch of 1 gives the spare width to the text stack, which pushes the trailing widgets
    // to the right edge. With an empty list the stack takes the whole row.
    row->addLayout(stack, 1);
    for (QWidget *w : trailing)
        row->addWidget(w, 0, Qt::AlignTop);
    return row;
}

namespace {
// An event filter that turns a left click on a caption into a click of its button. It is a child
// of the caption and is deleted with it. The button is held as a plain pointer, so it must stay
// alive as long as the caption can be clicked.
class CaptionClick : public QObject {
public:
    CaptionClick(QLabel *caption, QAbstractButton *button) : QObject(caption), m_button(button)
    {
        caption->installEventFilter(this);
        caption->setCursor(Qt::PointingHandCursor);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Acts on release, as a button does. The visibility check is needed because click() also
        // works on a hidden button; isVisible() is false too when a parent is hidden.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && m_button->isEnabled() &&
            m_button->isVisible()) {
            m_button->click();
            // The release is consumed once it has pressed the button; other events go on to the
            // label unchanged.
            return true;
        }
        return false;
    }

private:
    QAbstractButton *m_button;
};
} // namespace

// The object is not stored because its QObject parent, the caption, owns it.
void pressOnCaptionClick(QLabel *caption, QAbstractButton *button) { new CaptionClick(caption, button); }

// ---- Drawn images ---------------------------------------------------------------------------

namespace {

using Draw = std::function<void(QPainter &, const QColor &)>;

// Round caps and joins give the line drawings their soft ends. Widths are in the units of the 24 x
// 24 grid and grow with the painter's scale.
QPen line(const QColor &ink, double width = 2.0)
{
    return QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void drawGear(QPainter &p, const QColor &ink)
{
    // Flat caps keep the teeth square at the ends, unlike the round pen used for the rings.
    p.setPen(QPen(ink, 3.0, Qt::SolidLine, Qt::FlatCap));
    for (int i = 0; i < 8; ++i) {
        // Eight teeth, 45 degrees apart, from radius 7 to 10 around (12, 12). For i = 0 the tooth
        // runs from (19, 12) to (22, 12).
        const double a = i * M_PI / 4;
        p.drawLine(QPointF(12 + 7 * std::cos(a), 12 + 7 * std::sin(a)),
                   QPointF(12 + 10 * std::cos(a), 12 + 10 * std::sin(a)));
    }
    p.setPen(line(ink));
    p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
    p.drawEllipse(QPointF(12, 12), 2.5, 2.5);
}

void drawRefresh(QPainter &p, const QColor &ink)
{
    p.setPen(line(ink));
    // Qt takes arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The arc
    // starts at 60 and spans 290 degrees to 350, leaving a 70 degree gap; the arrow head sits at
    // its start.
    p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 290 * 16);
    QPainterPath head;
    head.moveTo(15.5, 2.5);
    head.lineTo(16.5, 6.8);
    head.lineTo(12.2, 7.8);
    p.drawPath(head);
}

void drawFile(QPainter &p, const QColor &ink)
{
    p.setPen(line(ink));
    QPainterPath page;
    page.moveTo(14, 3);
    page.lineTo(6, 3);
    page.quadTo(5, 3, 5, 4);
    page.lineTo(5, 20);
    page.quadTo(5, 21, 6, 21);
    page.lineTo(18, 21);
    page.quadTo(19, 21, 19, 20);
    page.lineTo(19, 8);
    // Closing the path draws the slanted edge from (19, 8) back to (14, 3), the cut corner; the
    // polyline after it adds the fold.
    page.closeSubpath();
    p.drawPath(page);
    p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
    // An upward arrow inside the page: the shaft first, then the head around its top.
    p.drawLine(QPointF(12, 17.5), QPointF(12, 11));
    p.drawPolyline(QPolygonF({QPointF(9.2, 13.5), QPointF(12, 10.7), QPointF(14.8, 13.5)}));
}

void drawPower(QPainter &p, const QColor &ink)
{
    p.setPen(line(ink, 2.2));
    // From 125 degrees over 290 to 415, which is 55. The 70 degree gap is centred on the top,
    // where the vertical stroke passes through.
    p.drawArc(QRectF(4.5, 5, 15, 15), 125 * 16, 290 * 16);
    p.drawLine(QPointF(12, 3), QPointF(12, 11));
}

void drawFullScreen(QPainter &p, const QColor &ink)
{
    p.setPen(line(ink));
    // Four corner brackets, drawn as open polylines so the middle of each side stays free.
    p.drawPolyline(QPolygonF({QPointF(4, 9), QPointF(4, 4), QPointF(9, 4)}));
    p.drawPolyline(QPolygonF({QPointF(15, 4), QPointF(20, 4), QPointF(20, 9)}));
    p.drawPolyline(QPolygonF({QPointF(20, 15), QPointF(20, 20), QPointF(15, 20)}));
    p.drawPolyline(QPolygonF({QPointF(9, 20), QPointF(4, 20), QPointF(4, 15)}));
}

void drawPause(QPainter &p, const QColor &ink)
{
    // A filled shape needs no outline; a pen would make the bars wider than their rectangles.
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(6, 4, 4, 16), 1.2, 1.2);
    p.drawRoundedRect(QRectF(14, 4, 4, 16), 1.2, 1.2);
}

void drawPlay(QPainter &p, const QColor &ink)
{
    // The thin outline in the same ink rounds the triangle's corners through the pen's round
    // joins.
    p.setPen(line(ink, 1.5));
    p.setBrush(ink);
    p.drawPolygon(QPolygonF({QPointF(7, 4.5), QPointF(19.5, 12), QPointF(7, 19.5)}));
}

void drawStop(QPainter &p, const QColor &ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(5.5, 5.5, 13, 13), 2.5, 2.5);
}

void drawChevronDown(QPainter &p, const QColor &ink)
{
    p.setPen(line(ink, 2.2));
    p.drawPolyline(QPolygonF({QPointF(6, 9.5), QPointF(12, 15.5), QPointF(18, 9.5)}));
}

void drawScreen(QPainter &p, const QColor &ink)
{
    p.setPen(line(ink));
    p.drawRoundedRect(QRectF(3, 4, 18, 13), 2, 2);
    p.drawLine(QPointF(9, 20.5), QPointF(15, 20.5));
}

void drawCastScreen(QPainter &p, const QColor &ink)
{
    drawScreen(p, ink);
    // The pen is still the one drawScreen set. Both quarter arcs share the centre (10, 13), with
    // radii 4.5 and 7.5, and open to the upper right.
    p.drawArc(QRectF(5.5, 8.5, 9, 9), 0, 90 * 16);
    p.drawArc(QRectF(2.5, 5.5, 15, 15), 0, 90 * 16);
    p.setBrush(ink);
    p.drawEllipse(QPointF(7, 15), 0.8, 0.8);
}

void drawPreview(QPainter &p, const QColor &ink)
{
    drawScreen(p, ink);
    QPainterPath eye;
    eye.moveTo(7, 10.5);
    // A quadratic curve reaches half way to its control point, so the lids pass y = 8 and y = 13,
    // not 5.5 and 15.5.
    eye.quadTo(12, 5.5, 17, 10.5);
    eye.quadTo(12, 15.5, 7, 10.5);
    p.drawPath(eye);
    // Set after the eye outline, which would otherwise be filled and hide the pupil.
    p.setBrush(ink);
    p.drawEllipse(QPointF(12, 10.5), 1.5, 1.5);
}

// The camera: a body and a lens; struck through only when there is none to use.
void drawCamera(QPainter &p, const QColor &ink, bool struck)
{
    // The camera's coordinates are on a 32-unit grid; the factor 0.75 brings them to the common
    // 24-unit one, so (28, 28) lands on (21, 21). The scale stays on the painter, which icon()
    // does not reuse for another size.
    p.scale(24.0 / 32.0, 24.0 / 32.0);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRoundedRect(QRectF(3, 9, 18, 14), 3, 3);
    QPainterPath lens;
    lens.moveTo(21, 14);
    lens.lineTo(29, 10);
    lens.lineTo(29, 22);
    lens.lineTo(21, 18);
    lens.closeSubpath();
    p.drawPath(lens);
    if (struck) {
        // A wider stroke in kSurface goes under the ink stroke and leaves a gap of 1.25 units on
        // either side, so the bar stands out from the body of the same colour. The order of the
        // two strokes matters.
        p.setPen(QPen(kSurface, 5.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(28, 28));
        p.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(28, 28));
    }
}

// One table entry. An invalid ownInk, the default QColor, means the image takes the ink the caller
// asks for.
struct Image {
    Draw draw;
    QColor ownInk; // images whose colour is part of their meaning
};

const QHash<QString, Image> &images()
{
    // Built on the first call and kept. The open and closed camera share one drawing and differ in
    // colour alone; the disabled one adds the bar.
    static const QHash<QString, Image> table = {
        {"ic_setting", {drawGear, {}}},
        {"ic_refresh", {drawRefresh, {}}},
        {"ic_share_file", {drawFile, {}}},
        {"ic_main_disconnect_normal", {drawPower, {}}},
        {"ic_main_control_screen_full_normal", {drawFullScreen, {}}},
        {"ic_share_pause_normal", {drawPause, {}}},
        {"ic_share_play_normal", {drawPlay, {}}},
        {"ic_share_stop_normal", {drawStop, {}}},
        {"ic_arrow_down", {drawChevronDown, {}}},
        {"ic_cast_screen", {drawCastScreen, {}}},
        {"ic_preview", {drawPreview, {}}},
        {"ic_camera_open", {[](QPainter &p, const QColor &ink) { drawCamera(p, ink, false); }, kActive}},
        {"ic_camera_close", {[](QPainter &p, const QColor &ink) { drawCamera(p, ink, false); }, {}}},
        {"ic_camera_disable", {[](QPainter &p, const QColor &ink) { drawCamera(p, ink, true); }, kIconDisabled}},
    };
    return table;
}

} // namespace

QIcon icon(const QString &imageName, const QColor &ink)
{
    const auto it = images().constFind(imageName);
    if (it == images().constEnd())
        return {};
    // An image's own ink wins over the argument: "ic_camera_open" is kActive whatever ink is
    // passed.
    const QColor colour = it->ownInk.isValid() ? it->ownInk : ink;
    static QHash<QString, QIcon> cache;
    // The key uses the resolved colour with its alpha, so an image with its own ink has a single
    // entry, such as "ic_camera_open/#ff2e7df6". Entries are kept until the program ends.
    const QString key = imageName + QLatin1Char('/') + colour.name(QColor::HexArgb);
    if (const auto hit = cache.constFind(key); hit != cache.constEnd())
        return *hit;
    QIcon result;
    // Painting each size afresh keeps edges sharp, since QIcon can pick a pixmap near the wanted
    // size. The scale maps the 24-unit grid to the side: 48 pixels gives a factor of 2.
    for (int side : {16, 24, 32, 48, 64, 96}) {
        QPixmap pm(side, side);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(side / 24.0, side / 24.0);
        it->draw(p, colour);
        // Painting must finish before the pixmap is copied into the icon.
        p.end();
        result.addPixmap(pm);
    }
    cache.insert(key, result);
    return result;
}

QPixmap castIllustration(QSize size)
{
    const qreal dpr = 2.0;
    // Twice the pixels with a device pixel ratio of 2 keeps the picture crisp on dense screens,
    // while the painter still works in logical units: a size of 320 x 160 makes a 640 x 320
    // pixmap.
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A 320 x 160 drawing, scaled to fit and centred.
    const qreal s = std::min(size.width() / 320.0, size.height() / 160.0);
    // Splits the space left over evenly. For 400 x 160 the factor is min(1.25, 1) = 1 and the
    // drawing moves 40 to the right. The translation comes before the scale, so it is in unscaled
    // units.
    p.translate((size.width() - 320 * s) / 2, (size.height() - 160 * s) / 2);
    p.scale(s, s);
    // The room display.
    p.setPen(QPen(kText, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kWindowBackground);
    p.drawRoundedRect(QRectF(170, 14, 140, 92), 8, 8);
    p.drawLine(QPointF(240, 106), QPointF(240, 128));
    p.drawLine(QPointF(214, 130), QPointF(266, 130));
    p.setPen(Qt::NoPen);
    p.setBrush(kTrack);
    p.drawRoundedRect(QRectF(184, 28, 112, 64), 4, 4);
    // The laptop.
    p.setPen(QPen(kText, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kWindowBackground);
    p.drawRoundedRect(QRectF(22, 70, 92, 60), 6, 6);
    p.drawLine(QPointF(8, 140), QPointF(128, 140));
    p.setPen(Qt::NoPen);
    p.setBrush(kTrack);
    p.drawRoundedRect(QRectF(32, 80, 72, 40), 3, 3);
    // The cast waves from the laptop towards the display.
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        QColor wave = kAccent;
        // The waves fade outwards: radii 16, 30 and 44 with opacity 1, 0.75 and 0.5. Each is the
        // upper right quarter of a circle around (126, 66).
        wave.setAlphaF(1.0 - i * 0.25);
        p.setPen(QPen(wave, 5, Qt::SolidLine, Qt::RoundCap));
        const qreal r = 16 + i * 14;
        p.drawArc(QRectF(126 - r, 66 - r, 2 * r, 2 * r), 0, 90 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawEllipse(QPointF(128, 64), 5, 5);
    return pm;
}

// ---- Windows ---------------------------------------------------------------------------------

void setWindowBackground(QWidget *window, const QColor &colour)
{
    // Without auto fill a child widget does not paint its palette's window colour, and the parent
    // would show through.
    window->setAutoFillBackground(true);
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, colour);
    window->setPalette(pal);
}

void styleTextLabel(QLabel *label, int pixelSize, bool bold)
{
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(textStyle(kText, pixelSize, bold));
}

void styleProgressBar(QProgressBar *bar)
{
    // A thousand steps give tenths of a percent: a value of 455 is 45.5 %.
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    // The radius of 4 in the sheet is half this height, which makes the ends round; change both
    // together.
    bar->setFixedHeight(8);
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 4px; background: %1; }"
                                      "QProgressBar::chunk { border-radius: 4px; background: %2; }")
                           .arg(css(kTrack), css(kAccent)));
}

QHBoxLayout *buttonRow(FlatButton *secondary, FlatButton *primary)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    // Equal stretches on both sides keep the pair centred at any width.
    row->addStretch(1);
    row->addWidget(secondary);
    row->addWidget(primary);
    row->addStretch(1);
    return row;
}

} // namespace Theme
