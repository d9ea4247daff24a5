#pragma once
// The password window: a title with the receiver's name, one field (eight
// ASCII letters or digits at most), cancel and confirm. One shared instance.
//
// Thread rule: main thread only.

#include "Discovery/ConnectRoad.h"
#include "Others/TextFieldExpandOperator.h"

#include <QWidget>

#include <functional>

class QLabel;
class FlatButton;
class PinFormatter;
class TextFieldExpand;

class EnterPinWindowController : public QWidget, public TextFieldExpandOperator {
    Q_OBJECT
public:
    static EnterPinWindowController *sharedInteractionTipWindow();

    QLabel *enterPin_tipTittle() const { return m_title; }
    TextFieldExpand *enterPin_pinTextField() const { return m_field; }
    QLabel *enterPin_inputEmptyTip() const { return m_emptyTip; }
    FlatButton *enterPin_cancelButton() const { return m_cancel; }
    FlatButton *enterPin_confirmButton() const { return m_confirm; }
    QString tmpEditVal() const { return m_tmpEditVal; }
    void setTmpEditVal(const QString &v) { m_tmpEditVal = v; }

    // The attempt the window is shown for: `owns` tells whether it still
    // waits for this password, `send` sends it to that attempt's receiver.
    using Owner = ConnectRoad::PasswordOwner;
    // Modal to the main window, the field masked and focused.
    void showWithTitle(const QString &title, Owner owner);
    // Shown again for the same attempt (re-enter after a wrong password);
    // nothing when that attempt has ended.
    void showAgain();
    // Another attempt begins: the window closes and forgets its attempt.
    void closeForNewAttempt();
    bool ownerIsLive() const { return m_owner.owns && m_owner.owns(); }
    void controlTextDidChange();
    void enterPin_confirmButtonClickAction();
    void enterPin_cancelButtonClickAction();
    void enterPin_EnterKeyIsUpOperator(int keyCode) override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    EnterPinWindowController();
    void confirmCheckPinPack();
    // The user gave up the attempt: both views hear of it.
    void cancelAttempt();

    QLabel *m_title;
    TextFieldExpand *m_field;
    QWidget *m_fieldFrame;
    QLabel *m_emptyTip;
    FlatButton *m_cancel;
    FlatButton *m_confirm;
    PinFormatter *m_pinFormatter;
    QString m_tmpEditVal;
    Owner m_owner;
};
