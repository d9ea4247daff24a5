#pragma once
// The invitation-policy chooser: two rows, "accept automatically" and "ask
// me first"; choosing one stores the policy ("VemoraMacClientAutoAccept"),
// tells the application menu ("castRequestSetChange") and closes. From the
// keyboard: Up, Down and Tab move between the rows, Return, Enter or Space
// chooses, Escape or Left closes it without a change.

#include "CustomMenu/SettingWindow/SettingSubItemViewController.h"

#include <QWidget>

class InviteCastChoseWindowOperator {
public:
    virtual ~InviteCastChoseWindowOperator() = default;
    virtual void inviteCastChoseWindowWillCloseAction() = 0;
};

class InviteCastChoseWindowController : public QWidget, public SettingSubItemOperator {
    Q_OBJECT
public:
    explicit InviteCastChoseWindowController(QWidget *parent = nullptr);
    ~InviteCastChoseWindowController() override;

    void setInviteCastChoseWindowDelegate(InviteCastChoseWindowOperator *d) { m_delegate = d; }
    // Shows the chooser with both rows refreshed.
    void showWindow();
    // Shown for the keyboard: it takes the focus, on the row now chosen.
    void showWithKeyboard();
    void mouseUpAction(const QString &identify) override;

    SettingSubItemViewController *autoAccept_subItemViewController() const { return m_autoAccept; }
    SettingSubItemViewController *needAuthorize_subItemViewController() const { return m_needAuthorize; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void updateRows();

    SettingSubItemViewController *m_autoAccept;
    SettingSubItemViewController *m_needAuthorize;
    InviteCastChoseWindowOperator *m_delegate = nullptr;
};
