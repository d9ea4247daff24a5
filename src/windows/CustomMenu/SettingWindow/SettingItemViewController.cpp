/*
 * Draws one settings row and turns mouse, focus and key events into delegate calls that carry the
 * row's identifier. The identifier set by initItemUIByIdentify picks the title and decides whether
 * arrow or tick can show. Pointer and keyboard focus share one highlight, so each leaving handler
 * first checks whether the other still holds the row.
 */
#include "CustomMenu/SettingWindow/SettingItemViewController.h"

#include "App/settings.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
// The chooser arrow: a right-pointing chevron in the colour given. Its image
// name is kept as the label's object name.
QPixmap chevron(const QColor &colour, qreal dpr)
{
    // The pixmap is sized in device pixels but drawn in logical ones: at a ratio of 2 it holds 20
    // x 28 pixels while the path still uses 10 x 14 coordinates.
    QPixmap pm(QSize(10, 14) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    path.moveTo(3, 2.5);
    path.lineTo(7.5, 7);
    path.lineTo(3, 11.5);
    p.drawPath(path);
    return pm;
}

struct RowText {
    const char *identify;
    const char *titleKey;
};
constexpr RowText kRows[] = {
    {"setting_name", "VemoraMenuItem_DeviceName"},
    {"setting_inviteCast", "VemoraMenuItem_CastRequest"},
    {"setting_keepAspectRatio", "VemoraMenuItem_MaintainAspectRatio"},
    {"setting_about", "VemoraMenuItem_About"},
    {"setting_getLogs", "VemoraMenuItem_Log"},
};
} // namespace

SettingItemViewController::SettingItemViewController(QWidget *parent)
    : QWidget(parent), m_title(new QLabel(this)), m_arrow(new QLabel(this)),
      m_tick(new QLabel(QString::fromUtf8("\u2713"), this))
{
    setAttribute(Qt::WA_Hover);
    // Focus by click or by the popover's own keys: the lit row shows where the
    // focus is, so no focus ring is drawn around it.
    setFocusPolicy(Qt::ClickFocus);
    setFixedHeight(30);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 12, 0);
    layout->setSpacing(6);
    layout->addWidget(m_title, 1);
    layout->addWidget(m_tick);
    layout->addWidget(m_arrow);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAccessibleDescription("itemTitleLabel");
    m_arrow->setAccessibleName("More");
    m_arrow->setAccessibleDescription("itemImg");
    m_arrow->setFixedSize(10, 14);
    m_tick->setAccessibleName("Selected");
    m_tick->setAccessibleDescription("itemChoseLabel");
    m_tick->setAlignment(Qt::AlignCenter);
    QFont f = m_title->font();
    f.setPixelSize(13);
    m_title->setFont(f);
    // The title already has its own copy of the font, so bold reaches only the tick.
    f.setBold(true);
    m_tick->setFont(f);
    // Gives the row its first colours and the arrow its first image.
    setHighlighted(false);
}

void SettingItemViewController::applyRowColours(QWidget *row, QLabel *title, QLabel *tick, QLabel *arrow,
                                                bool highlighted)
{
    // A plain child widget does not paint its palette's window colour without this.
    row->setAutoFillBackground(true);
    QPalette p = row->palette();
    p.setColor(QPalette::Window, highlighted ? Theme::kAccent : Theme::kWindowBackground);
    row->setPalette(p);
    const QColor text = highlighted ? Theme::kWindowBackground : Theme::kText;
    for (QLabel *label : {title, tick}) {
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, text);
        label->setPalette(lp);
    }
    if (arrow) {
        arrow->setObjectName(highlighted ? "ic_many_select_white" : "ic_many_select");
        arrow->setPixmap(chevron(text, row->devicePixelRatioF()));
    }
}

void SettingItemViewController::setHighlighted(bool on)
{
    m_highlighted = on;
    applyRowColours(this, m_title, m_tick, m_arrow, on);
}

void SettingItemViewController::initItemUIByIdentify(const QString &identify)
{
    m_identify = identify;
    // An identifier not in the table leaves the title as it was, empty on a new row.
    for (const RowText &row : kRows) {
        if (identify == QLatin1String(row.identify))
            m_title->setText(Localized(row.titleKey));
    }
    setAccessibleName(m_title->text());
    setAccessibleDescription(identify);
    m_arrow->setVisible(identify == QLatin1String("setting_inviteCast"));
    // Hidden for every row first; updateItemUI may then show it again for the keep-aspect row.
    m_tick->setVisible(false);
    updateItemUI();
}

void SettingItemViewController::updateItemUI()
{
    if (m_identify != QLatin1String("setting_keepAspectRatio"))
        return;
    m_title->setText(Localized("VemoraMenuItem_MaintainAspectRatio"));
    // A stored 1 means off. Clicking at 1 stores 0, and the tick appears when this next runs.
    m_tick->setVisible(settings::getKeepAspectValue() != 1);
}

void SettingItemViewController::enterEvent(QEnterEvent *)
{
    setHighlighted(true);
    if (m_delegate)
        m_delegate->mouseHoverAction(true, m_identify);
}

void SettingItemViewController::leaveEvent(QEvent *)
{
    // The delegate is not told either, so it still treats the row as entered.
    if (hasFocus())
        return; // still the keyboard's row
    setHighlighted(false);
    if (m_delegate)
        m_delegate->mouseHoverAction(false, m_identify);
}

void SettingItemViewController::mouseReleaseEvent(QMouseEvent *event)
{
    // The pressed row also receives a release made elsewhere, so dragging off before letting go
    // cancels the click: y = 35 lies outside a 30-pixel row.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_delegate)
        m_delegate->mouseUpAction(m_identify);
}

void SettingItemViewController::focusInEvent(QFocusEvent *)
{
    // A click also gives focus, so the delegate can hear of an entry twice and must tolerate that.
    setHighlighted(true);
    if (m_delegate)
        m_delegate->mouseHoverAction(true, m_identify);
}

void SettingItemViewController::focusOutEvent(QFocusEvent *)
{
    // The delegate gets no call here; a row that gains the focus reports itself.
    if (!underMouse())
        setHighlighted(false);
}

void SettingItemViewController::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // The invitation row's keys open its chooser with the keyboard in it
        // (a click closes the popover): that is the popover's to do.
        if (m_identify == QLatin1String("setting_inviteCast")) {
            // An ignored key event travels up through the parent widgets to the popover.
            event->ignore();
            return;
        }
        // A held key acts once; its repeats are swallowed here.
        if (m_delegate && !event->isAutoRepeat())
            m_delegate->mouseUpAction(m_identify);
        return;
    // The base class ignores keys it does not use, which lets the arrows and Escape reach the
    // popover.
    default: QWidget::keyPressEvent(event);
    }
}
