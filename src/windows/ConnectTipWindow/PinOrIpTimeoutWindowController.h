#pragma once
// The tip shown when the control connection cannot even be started. One
// shared instance.

#include <QWidget>

class QLabel;
class FlatButton;

class PinOrIpTimeoutWindowController : public QWidget {
    Q_OBJECT
public:
    static PinOrIpTimeoutWindowController *sharedInteractionTipWindow();
    QLabel *pinOrIpTimeout_multiText() const { return m_text; }
    FlatButton *pinOrIpTimeout_button() const { return m_button; }
    void pinOrIpTimeout_buttonClickAction() { close(); }

protected:
    void keyPressEvent(QKeyEvent *event) override; // Escape is the OK button

private:
    PinOrIpTimeoutWindowController();
    QLabel *m_text;
    FlatButton *m_button;
};
