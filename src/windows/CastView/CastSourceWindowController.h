#pragma once
// The cast-source popup of the connected view: the main display or the
// virtual extended display. One shared instance. Choosing the other source
// stores it (VemoraGlobal::setCastSourceType), posts "castSourceChanged" and
// closes the popup; choosing the source already set does nothing. A click
// outside the popup closes it.
//
// Thread rule: main thread only.

#include "CastView/CastSourceItemViewController.h"

#include <QWidget>

class CastSourceWindowController : public QWidget, public CastSourceItemOperator {
    Q_OBJECT
public:
    static CastSourceWindowController *sharedCastSourceWindow();

    // Shows the popup at the pointer, rows matching the current source.
    void showPack();
    void mouseUpAction(const QString &identify) override;
    void startEventMonitor();
    void stopEventMonitor();
    bool hasEventMonitor() const { return m_eventMonitor; }

    QWidget *fullScreenView = nullptr;
    QWidget *extendScreenView = nullptr;
    CastSourceItemViewController *desktopItemViewController = nullptr;
    CastSourceItemViewController *extendItemViewController = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Up and Down move between the rows, Return or Space chooses the focused
    // one, Escape closes the popup.
    void keyPressEvent(QKeyEvent *event) override;

private:
    CastSourceWindowController();
    void updateRows();

    bool m_eventMonitor = false;
};
