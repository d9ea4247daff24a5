#pragma once
// The small "checking for updates" tip with a spinning image, shown by the
// About window while its check runs. One shared instance; the spin runs
// while the window is shown (one turn every 1.2 s) and stops when it closes.
//
// Thread rule: main thread only.

#include <QWidget>

class QLabel;
class SpinnerView;

class UpdatingTipsWindowController : public QWidget {
    Q_OBJECT
public:
    static UpdatingTipsWindowController *sharedUpdatingTipsWindow();

    void showWindow();
    bool isSpinning() const;

    QLabel *updatingTips_tipsLabel = nullptr;
    SpinnerView *loadingImgView = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    UpdatingTipsWindowController();
    void rollSpinPack();
    void rollSpin(SpinnerView *view);
    void stopRollSpin(SpinnerView *view);
};
