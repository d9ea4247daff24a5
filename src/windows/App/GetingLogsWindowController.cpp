/*
 * Shows a waiting window whose spinner runs only while the window is up. showWindow() starts the
 * animation through a short timer, and closeEvent() stops it, so callers just show and close the
 * shared instance.
 */
#include "App/GetingLogsWindowController.h"

#include "Others/SpinnerView.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

GetingLogsWindowController *GetingLogsWindowController::sharedGetingLogsWindow()
{
    static GetingLogsWindowController *shared = new GetingLogsWindowController; // lives for the process
    return shared;
}

GetingLogsWindowController::GetingLogsWindowController()
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), m_tipsLabel(new QLabel(this)),
      m_spinner(new SpinnerView(this))
{
    setWindowTitle("Vemora - Collecting Logs");
    setAccessibleName("Collecting Logs");
    Theme::setWindowBackground(this);
    Theme::styleTextLabel(m_tipsLabel, Theme::kBodySize);
    m_tipsLabel->setText(Localized("VemoraMenuItem_GetingLogs"));
    m_tipsLabel->setAccessibleName(Localized("VemoraMenuItem_GetingLogs"));
    m_tipsLabel->setAccessibleDescription("getingLogs_tipsLabel");
    m_spinner->setAccessibleName("Collecting");
    m_spinner->setAccessibleDescription("loadingImgView");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 28, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    layout->addWidget(m_tipsLabel);
    resize(320, 170);
}

void GetingLogsWindowController::showWindow()
{
    show();
    raise();
    // The window may be closed again within the 10 ms, for instance by a reply after 5 ms; without
    // the visibility check the spinner would then start in a hidden window, after closeEvent() had
    // already stopped it.
    QTimer::singleShot(10, this, [this] {
        if (isVisible())
            m_spinner->startAnimation();
    });
}

void GetingLogsWindowController::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // The base class handles the event first; a close that was not accepted leaves the window up,
    // so the spinner keeps turning.
    if (event->isAccepted())
        m_spinner->stopAnimation();
}
