/*
 * One selectable row of the settings: a title, a tick and a hover colour.
 * initSubItemUIByIdentify() must run before the row means anything, because the identifier picks
 * the title, decides the tick and is what a click reports to the delegate. The row never changes
 * the setting itself.
 */
#include "CustomMenu/SettingWindow/SettingSubItemViewController.h"

#include "App/VemoraGlobal.h"
#include "Platform/Localized.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

SettingSubItemViewController::SettingSubItemViewController(QWidget *parent)
    : QWidget(parent), m_title(new QLabel(this)), m_tick(new QLabel(QString::fromUtf8("\u2713"), this))
{
    setAttribute(Qt::WA_Hover);
    setAutoFillBackground(true);
    setFixedHeight(36);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->addWidget(m_title, 1);
    layout->addWidget(m_tick);
    m_title->setAccessibleDescription("itemTitleLabel");
    m_tick->setAccessibleDescription("itemChoseLabel");
    m_tick->setStyleSheet("color: rgb(255, 96, 52); font-weight: 700;");
    m_title->setStyleSheet("color: rgb(69, 83, 130);");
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

// Reads the global setting afresh and updates this row only, so after a change each row needs its
// own call. With auto-accept on, the "setting_inviteCast_autoAccept" row shows its tick and a row
// with another identifier hides it.
void SettingSubItemViewController::updateSubItemUI()
{
    const bool autoAccept = VemoraGlobal::getIsCastAutoAccept();
    m_tick->setVisible(m_identify == "setting_inviteCast_autoAccept" ? autoAccept : !autoAccept);
}

void SettingSubItemViewController::setHighlighted(bool on)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, on ? QColor(233, 238, 250) : QColor(246, 248, 253));
    setPalette(p);
}

void SettingSubItemViewController::enterEvent(QEnterEvent *) { setHighlighted(true); }
void SettingSubItemViewController::leaveEvent(QEvent *) { setHighlighted(false); }

void SettingSubItemViewController::mouseReleaseEvent(QMouseEvent *event)
{
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // dragging off the row before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_delegate)
        m_delegate->mouseUpAction(m_identify);
}
