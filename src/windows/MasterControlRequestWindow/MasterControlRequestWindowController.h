#pragma once
// The two-button window that answers a receiver's invitation: one shared
// instance for the whole process. The confirm button's identifier names what
// the window asks; for "cast_serverInviteCast" the buttons answer the
// invitation ("replyCastInvite" 1 or 0) and post confirmInviteCast or
// cancelInviteCast; the window closes in any case. An invitation that
// declines on its own shows its time left under the text; Escape is the
// cancel button.
//
// Thread rule: main thread only.

#include <QWidget>

class QLabel;
class QPushButton;
class QFrame;

class MasterControlRequestWindowController : public QWidget {
    Q_OBJECT
public:
    static MasterControlRequestWindowController *sharedInteractionTipWindow();

    void showWindow();
    void close();
    bool isWindowVisible() const;

    void setText(const QString &text);
    QString text() const;
    void setConfirmIdentifier(const QString &identifier);
    QString confirmIdentifier() const;
    // Button titles by key of the string table.
    void setButtonTitles(const QString &confirmKey, const QString &cancelKey);
    QString confirmTitle() const;
    QString cancelTitle() const;
    // "Declined on its own in N s." under the text; a negative count hides
    // it (closing the window hides it too).
    void setTimeLeft(int seconds);

    void masterConReq_confirmButtonClickAction();
    void masterConReq_cancelButtonClickAction();

    QLabel *masterConReq_multiText = nullptr;
    QPushButton *masterConReq_confirmButton = nullptr;
    QPushButton *masterConReq_cancelButton = nullptr;
    QFrame *masterConReq_horizontalLine = nullptr;
    QLabel *masterConReq_timeLeft = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    static constexpr int kMinimumHeight = 200;
    MasterControlRequestWindowController();
    // Tall enough for the text and the time left at the fixed width.
    void fitHeight();
};
