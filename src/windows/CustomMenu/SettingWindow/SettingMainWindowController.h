#pragma once
// The settings popover: a small frameless window owned by the main window
// with five rows (client name, invitation policy, keep aspect ratio, About,
// collect logs). A row acts when clicked and the popover closes; the
// invitation row opens the policy chooser beside the popover while the
// pointer rests on it. While the popover is shown, one application event
// filter watches left presses: a press in the main window that is not on the
// settings button that opened it closes the popover.
// It takes the keyboard when shown: Down, Up and Tab move over the rows,
// Return, Enter or Space acts on the row, Right (or acting) on the invitation
// row takes the keyboard into the chooser, Escape closes the popover and
// gives the focus back to where it was.
//
// Thread rule: main thread only.

#include "CustomMenu/SettingWindow/SettingItemViewController.h"
#include "MasterControlRequestWindow/InviteCastChoseWindowController.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class SettingClickMonitor;

class SettingMainWindowController : public QWidget, public SettingItemOperator, public InviteCastChoseWindowOperator {
    Q_OBJECT
public:
    static SettingMainWindowController *sharedSettingMainWindow();
    ~SettingMainWindowController() override;

    // Shows the popover hanging below the settings button that was pressed
    // (null: from the lower left of the main window's content).
    void showPack(QWidget *settingsButton = nullptr);
    // Shows it where it is: refreshes the keep-aspect row, starts the click
    // monitor and closes the chooser.
    void showWindow();
    bool isWindowVisible() const { return isVisible(); }

    void mouseUpAction(const QString &identify) override;
    void mouseHoverAction(bool entered, const QString &identify) override;
    void inviteCastChoseWindowWillCloseAction() override;

    void nameItemClickPack();
    void inviteCastItemClickPack();
    void keepAspectRatioItemClickPack();
    void aboutItemClickPack();
    // While a receiver is connected, its own log is fetched and packed too.
    void getLogsItemClickPack();
    // Packs the client's own logs (the receiver's are not fetched).
    void getLogsForNotConnected();

    void showInviteCastChoseWindow();
    void startEventMonitor();
    void stopEventMonitor();
    // Called by the click monitor for a left press.
    void leftMouseDown(QObject *target, const QPointF &globalPos);
    // Called by the click monitor: the popover and the chooser keep their
    // place beside the main window.
    void mainWindowDidMove();

    // How many click monitors are installed in the process (0 or 1).
    static int installedEventMonitors();

    QWidget *itemView_name = nullptr;
    QWidget *itemView_inviteCast = nullptr;
    QWidget *itemView_keepAspectRatio = nullptr;
    QWidget *itemView_about = nullptr;
    QWidget *itemView_getLogs = nullptr;
    SettingItemViewController *name_itemViewController = nullptr;
    SettingItemViewController *inviteCast_itemViewController = nullptr;
    SettingItemViewController *keepAspectRatio_itemViewController = nullptr;
    SettingItemViewController *about_itemViewController = nullptr;
    SettingItemViewController *getLogs_itemViewController = nullptr;
    InviteCastChoseWindowController *inviteCastChoseWindowController = nullptr;

    // The offsets that place the popover and the chooser, in points.
    static constexpr int kButtonLeftToPopoverLeft = -6; // (11 - 17)
    static constexpr int kButtonToPopoverGap = 17;      // (64 - 17 - 30)
    static constexpr int kContentOriginX = 11;
    static constexpr int kContentOriginY = 64;
    static constexpr int kChooserOffsetX = 208;
    static constexpr int kChooserOffsetY = 32;

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    SettingMainWindowController();
    void placeBelow(QWidget *settingsButton);
    QList<SettingItemViewController *> rows() const;
    // The focus to the next (+1) or previous (-1) row, round the ends; from
    // no row, to the first or the last.
    void moveFocus(int step);

    std::unique_ptr<SettingClickMonitor> m_eventMonitor;
    QPointer<QWidget> m_settingsButton;
    QPointer<QWidget> m_focusBefore; // in the main window, when it was shown
    bool m_chooserHasKeyboard = false;
    bool m_closing = false;
    bool m_skipChooserOnce = false; // the chooser just closed from the keyboard
};

// The settings button of every view: closes the shared popover when it is
// visible, else shows it below that button.
inline void toggleSharedSettingMainWindow(QWidget *settingsButton = nullptr)
{
    SettingMainWindowController *settings = SettingMainWindowController::sharedSettingMainWindow();
    if (settings->isWindowVisible())
        settings->close();
    else
        settings->showPack(settingsButton);
}
