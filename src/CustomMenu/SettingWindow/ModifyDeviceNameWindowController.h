/*
 * Declares a dialog reachable only through its shared instance, since the constructor is private.
 * The accessors lend out its widgets, which stay owned by the dialog.
 */
#pragma once
// The client-name window (one shared instance).

#include <QDialog>

class FlatButtonPlaceholder;
class QLineEdit;
class QPushButton;

class ModifyDeviceNameWindowController : public QDialog {
    Q_OBJECT
public:
    static ModifyDeviceNameWindowController *sharedInteractionTipWindow();
    QLineEdit *modifyDeviceName_editBox() const { return m_editBox; }
    QPushButton *modifyDeviceName_confirmButton() const { return m_confirm; }

private:
    ModifyDeviceNameWindowController();
    QLineEdit *m_editBox;
    QPushButton *m_confirm;
};
