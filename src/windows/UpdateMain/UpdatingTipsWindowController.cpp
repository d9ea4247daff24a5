/*
 * Shows a small window with a spinner while an update check runs. showWindow() brings it up and
 * starts the spinner slightly later; closing or hiding it stops the animation, so it does not run
 * unseen. One shared instance is reused, and each showing starts the spinner again.
 */
#include "UpdateMain/UpdatingTipsWindowController.h"

#include "Others/SpinnerView.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

UpdatingTipsWindowController *UpdatingTipsWindowController::sharedUpdatingTipsWindow()
{
    static UpdatingTipsWindowController *shared = new UpdatingTipsWindowController; // lives for the process
    return shared;
}

UpdatingTipsWindowController::UpdatingTipsWindowController() : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle("Vemora - Checking for Updates");
    Theme::setWindowBackground(this);

    loadingImgView = new SpinnerView(this);
    loadingImgView->setAccessibleName("Progress");
    loadingImgView->setAccessibleDescription("loadingImgView");
    updatingTips_tipsLabel = new QLabel(Localized("Update_UpdatingTips"), this);
    Theme::styleTextLabel(updatingTips_tipsLabel, Theme::kBodySize);
    updatingTips_tipsLabel->setAccessibleDescription("updatingTips_tipsLabel");

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);
    layout->addWidget(loadingImgView, 0, Qt::AlignHCenter);
    layout->addWidget(updatingTips_tipsLabel);
    resize(300, 150);
}

void UpdatingTipsWindowController::showWindow()
{
    show();
    raise();
    // The spinner starts 10 ms after the show, so isSpinning() can still be false right after
    // showWindow().
    QTimer::singleShot(10, this, [this] { rollSpinPack(); });
}

void UpdatingTipsWindowController::rollSpinPack()
{
    // The window may have been closed or hidden within the delay; starting then would leave the
    // spinner running with no hide event to stop it.
    if (isVisible())
        rollSpin(loadingImgView);
}

void UpdatingTipsWindowController::rollSpin(SpinnerView *view)
{
    // Calling showWindow() again while the window is up leaves a running animation alone.
    if (!view->isSpinning())
        view->startAnimation();
}

void UpdatingTipsWindowController::stopRollSpin(SpinnerView *view) { view->stopAnimation(); }

bool UpdatingTipsWindowController::isSpinning() const { return loadingImgView->isSpinning(); }

void UpdatingTipsWindowController::closeEvent(QCloseEvent *event)
{
    Platform::SysLog("Window closed: {}", windowTitle());
    stopRollSpin(loadingImgView);
    QWidget::closeEvent(event);
}

// Covers a plain hide(), which sends no close event.
void UpdatingTipsWindowController::hideEvent(QHideEvent *event)
{
    stopRollSpin(loadingImgView);
    QWidget::hideEvent(event);
}
