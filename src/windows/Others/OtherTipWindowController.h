#pragma once
// A small single-instance tip window: one label and one button that closes it.

#include <QWidget>

class QLabel;
class FlatButton;

class OtherTipWindowController : public QWidget {
    Q_OBJECT
public:
    static OtherTipWindowController *sharedOtherTipWindow();
    QLabel *otherTipWindow_textLabel() const { return m_label; }
    FlatButton *otherTipWindow_button() const { return m_button; }
    void otherTipWindow_buttonClickAction();

private:
    OtherTipWindowController();
    QLabel *m_label;
    FlatButton *m_button;
};
