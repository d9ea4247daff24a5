#pragma once
// The one-button notice window, one shared instance for the process: a
// text, a button with a title and an identifier (object name). The
// identifier of a pending own request turns the button, and Return, into
// that request's cancel.
//
// Thread rule: main thread only.

#include <QWidget>

class QFrame;
class QLabel;
class FlatButton;

class MasterControlWarnWindowController : public QWidget {
    Q_OBJECT
public:
    static MasterControlWarnWindowController *sharedInteractionTipWindow();

    QFrame *masterConWarn_box() const { return m_box; }
    QLabel *masterConWarn_multiText() const { return m_text; }
    FlatButton *masterConWarn_button() const { return m_button; }

    // Text, button title and identifier, then shown above other windows;
    // modal blocks input to the other windows until it closes.
    void showNotice(const QString &text, const QString &buttonTitle, const QString &identifier, bool modal = false);

    void masterConWarn_buttonClickAction();
    // Posts the cancel of the pending request named by the identifier, then closes.
    void enterConfirmButtonClickAction();

protected:
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    MasterControlWarnWindowController();

    QFrame *m_box;
    QLabel *m_text;
    FlatButton *m_button;
};
