#pragma once
// The failure tip: a PIN or address that led nowhere, or a wrong password.
// The re-enter button's identifier (object name) tells which. One shared
// instance.
//
// Thread rule: main thread only.

#include <QWidget>

class QLabel;
class QJCustomBtn;

class PinOrIpFailWindowController : public QWidget {
    Q_OBJECT
public:
    static PinOrIpFailWindowController *sharedInteractionTipWindow();

    QWidget *pinOripFail_imageView() const { return m_image; }
    QLabel *pinOripFail_tips() const { return m_tips; }
    QJCustomBtn *pinOripFail_reEnterButton() const { return m_reEnter; }

    void showWithIdentifier(const QString &identifier);
    void reEnterButtonClickAction();
    // Escape: the tip closes and the attempt is over (nothing is shown again).
    void dismiss();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    PinOrIpFailWindowController();
    QWidget *m_image;
    QLabel *m_tips;
    QJCustomBtn *m_reEnter;
};
