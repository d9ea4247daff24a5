/*
 * Builds one row of a two-way policy choice and keeps its tick, its light and its input in step.
 * The identifier picks the title, decides which value of the shared auto-accept flag shows the
 * tick, and is what the delegate receives when the row is clicked or a key acts on it. The row
 * only reads the flag, so after a change updateSubItemUI must run on each row for the tick to
 * move.
 */
#include "CustomMenu/SettingWindow/SettingSubItemViewController.h"

#include "App/VemoraGlobal.h"
#include "CustomMenu/SettingWindow/SettingItemViewController.h"
#include "Platform/Localized.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

SettingSubItemViewController::SettingSubItemViewController(QWidget *parent)
    : QWidget(parent), m_title(new QLabel(this)), m_tick(new QLabel(QString::fromUtf8("\u2713"), this))
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::ClickFocus); // the lit row shows the focus; no ring
    setAutoFillBackground(true);
    setFixedHeight(36);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->addWidget(m_title, 1);
    layout->addWidget(m_tick);
    m_title->setAccessibleDescription("itemTitleLabel");
    m_tick->setAccessibleName("Selected");
    m_tick->setAccessibleDescription("itemChoseLabel");
    m_title->setTextFormat(Qt::PlainText);
    QFont f = m_title->font();
    f.setPixelSize(13);
    m_title->setFont(f);
    f.setBold(true);
    m_tick->setFont(f);
    setHighlighted(false);
}

void SettingSubItemViewController::initSubItemUIByIdentify(const QString &identify)
{
    m_identify = identify;
    if (identify == "setting_inviteCast_autoAccept")
        m_title->setText(Localized("VemoraMenuSubItem_AutoAccept"));
    else if (identify == "setting_inviteCast_needAuthorize")
        m_title->setText(Localized("VemoraMenuSubItem_NeedAuth"));
    setAccessibleName(m_title->text());
    setAccessibleDescription(identify);
    updateSubItemUI();
}

void SettingSubItemViewController::updateSubItemUI()
{
    const bool autoAccept = VemoraGlobal::getIsCastAutoAccept();
    // Any identifier but the auto-accept one, an empty one included, takes the opposite case: with
    // the flag true only the auto-accept row is ticked.
    m_tick->setVisible(m_identify == "setting_inviteCast_autoAccept" ? autoAccept : !autoAccept);
}

void SettingSubItemViewController::setHighlighted(bool on)
{
    // The popover's rows recolour the same way, without the arrow.
    SettingItemViewController::applyRowColours(this, m_title, m_tick, nullptr, on);
}

void SettingSubItemViewController::enterEvent(QEnterEvent *) { setHighlighted(true); }
void SettingSubItemViewController::leaveEvent(QEvent *)
{
    // The light has two causes, pointer and focus; losing one must not put it out while the other
    // holds. focusOutEvent checks the reverse.
    if (!hasFocus())
        setHighlighted(false);
}

void SettingSubItemViewController::focusInEvent(QFocusEvent *) { setHighlighted(true); }

void SettingSubItemViewController::focusOutEvent(QFocusEvent *)
{
    if (!underMouse())
        setHighlighted(false);
}

void SettingSubItemViewController::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // A held key acts once: its repeats are swallowed here and do not reach the parent.
        if (m_delegate && !event->isAutoRepeat())
            m_delegate->mouseUpAction(m_identify);
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void SettingSubItemViewController::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the row drops the click, so a press can still be taken back by dragging
    // away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_delegate)
        m_delegate->mouseUpAction(m_identify);
}
