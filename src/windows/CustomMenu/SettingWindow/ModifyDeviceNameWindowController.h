#pragma once
// The client-name window (one shared instance): the name under which this
// computer shows itself to receivers ("VemoraMacClientName"). Opened at the
// first launch when no name is stored (its confirm button then carries the
// identifier "firstNoDeviceName", and a cancel stores the login name), and
// from the menu's and the settings popover's name items. A confirmed name is
// trimmed, kept to 30 UTF-16 units and never carries a line break (it goes
// into CRLF-framed commands).
//
// Thread rule: main thread only.

#include "Others/FlatButton.h"
#include "Others/TextFieldExpand.h"
#include "Others/TextFieldExpandOperator.h"

#include <QWidget>

class QFrame;
class QLabel;

class ModifyDeviceNameWindowController : public QWidget, public TextFieldExpandOperator {
    Q_OBJECT
public:
    static constexpr int kMaxNameLength = 30; // UTF-16 code units

    static ModifyDeviceNameWindowController *sharedInteractionTipWindow();

    TextFieldExpand *modifyDeviceName_editBox() const { return m_editBox; }
    FlatButton *modifyDeviceName_confirmButton() const { return m_confirm; }
    FlatButton *modifyDeviceName_cancelButton() const { return m_cancel; }
    QLabel *modifyDeviceName_InputEmptyTip() const { return m_emptyTip; }

    // The menu's and the popover's opening: shown with the stored name (""
    // when none) in the edit box, which takes the focus.
    void showWithStoredName();

    void modifyDeviceName_confirmButtonClickAction();
    void modifyDeviceName_cancelButtonClickAction();
    void modifyDeviceName_EnterKeyIsUpOperator(int keyCode) override;
    void modifyDeviceName_inputEnterKeyAction();
    // The user changed the text: hides the empty-name message, cuts the text
    // to kMaxNameLength.
    void controlTextDidChange();

    // The text cut to at most `limit` UTF-16 units, never between the two
    // halves of a surrogate pair.
    static QString cutToLength(const QString &text, int limit);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override; // Escape is Cancel

private:
    ModifyDeviceNameWindowController();
    static void markNotFirstInstall();
    void cancelSteps();

    QLabel *m_imageView;
    QLabel *m_tipTittle;
    QLabel *m_tipContent;
    QFrame *m_lineEditView;
    TextFieldExpand *m_editBox;
    QLabel *m_emptyTip;
    FlatButton *m_cancel;
    FlatButton *m_confirm;
};
