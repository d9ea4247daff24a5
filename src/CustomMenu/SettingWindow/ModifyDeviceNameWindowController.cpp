/*
 * Builds the name dialog once, on first request: an edit box above a confirm button. No click
 * handler is connected here; code that needs the input reaches both widgets through the accessors
 * in the header.
 */
#include "CustomMenu/SettingWindow/ModifyDeviceNameWindowController.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

ModifyDeviceNameWindowController *ModifyDeviceNameWindowController::sharedInteractionTipWindow()
{
    static ModifyDeviceNameWindowController *w = new ModifyDeviceNameWindowController;
    return w;
}

ModifyDeviceNameWindowController::ModifyDeviceNameWindowController()
    : m_editBox(new QLineEdit(this)), m_confirm(new QPushButton(this))
{
    setWindowTitle("Device Name");
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_editBox);
    layout->addWidget(m_confirm);
    m_editBox->setAccessibleName("modifyDeviceName_editBox");
    m_confirm->setAccessibleDescription("modifyDeviceName_confirmButton");
}
