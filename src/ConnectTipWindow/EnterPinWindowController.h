#pragma once
// The password window: a title with the receiver's name, one field (eight
// ASCII letters or digits at most), cancel and confirm. One shared instance.
//
// Thread rule: main thread only.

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

    // Told after each password the window sends (the connect road's own
    // time-out of the check starts there).
    void setPasswordSentHandler(std::function<void()> handler) { m_passwordSent = std::move(handler); }

    void showWithTitle(const QString &title);
    void controlTextDidChange();
    void enterPin_confirmButtonClickAction();
    void enterPin_cancelButtonClickAction();
    void enterPin_EnterKeyIsUpOperator(int keyCode) override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    EnterPinWindowController();
    void confirmCheckPinPack();

    QLabel *m_title;
    TextFieldExpand *m_field;
    QWidget *m_fieldFrame;
    QLabel *m_emptyTip;
    FlatButton *m_cancel;
    FlatButton *m_confirm;
    PinFormatter *m_pinFormatter;
    QString m_tmpEditVal;
    std::function<void()> m_passwordSent;
};
