#pragma once
// The connecting notice: a spinning image, a text and a cancel button whose
// identifier (object name) names the attempt. One shared instance.
//
// Thread rule: main thread only.

#include "Others/SpinnerView.h"

#include <QWidget>

class QLabel;
class FlatButton;

class ConnectTipOperator;

class ConnectTipWindowController : public QWidget {
    Q_OBJECT
public:
    static ConnectTipWindowController *sharedInteractionTipWindow();

    QLabel *connectTip_tipLabel() const { return m_label; }
    QWidget *connectTip_imgView() const { return m_spinner; }
    FlatButton *connectTip_cancelButton() const { return m_cancel; }
    void setConnectTipDelegate(ConnectTipOperator *d) { m_delegate = d; }

    void showTip(const QString &text, const QString &buttonTitle, const QString &identifier,
                 ConnectTipOperator *delegate);
    void connectTip_cancelButtonClickAction();
    bool isSpinning() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    // Escape is the cancel button: the attempt ends.
    void keyPressEvent(QKeyEvent *event) override;

private:
    ConnectTipWindowController();
    QLabel *m_label;
    SpinnerView *m_spinner;
    FlatButton *m_cancel;
    ConnectTipOperator *m_delegate = nullptr;
};
