/*
 * Draws a small always-on-top tip whose ring turns while the window is visible. One endlessly
 * repeating animation produces angles, its valueChanged signal hands each one to the spinner, and
 * the spinner repaints itself at that angle. Showing the window starts the animation a moment
 * later; closing or hiding it stops the animation and puts the arc back at zero.
 */
#include "UpdateMain/UpdatingTipsWindowController.h"

#include "Platform/Localized.h"
#include "Platform/Log.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

SpinnerView::SpinnerView(QWidget *parent) : QWidget(parent)
{
    setFixedSize(40, 40);
    setAccessibleName("Progress");
    setAccessibleDescription("loadingImgView");
}

void SpinnerView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With the origin at the centre, the rotation turns the ring about its own middle. QPainter
    // wants degrees, so the stored radians are converted: pi/2 becomes 90.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(m_angle * 180.0 / M_PI);
    const QRectF r(-15, -15, 30, 30);
    p.setPen(QPen(QColor(212, 217, 230), 4));
    p.drawEllipse(r);
    p.setPen(QPen(QColor(250, 95, 51), 4, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock: this
    // arc starts at the top (90) and spans 100 degrees, ending at 190, just past nine o'clock.
    p.drawArc(r, 90 * 16, 100 * 16);
}

UpdatingTipsWindowController *UpdatingTipsWindowController::sharedUpdatingTipsWindow()
{
    static UpdatingTipsWindowController *shared = new UpdatingTipsWindowController;  // lives for the process
    return shared;
}

UpdatingTipsWindowController::UpdatingTipsWindowController()
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle("Vemora - Checking for Updates");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(246, 248, 253));
    setPalette(pal);

    loadingImgView = new SpinnerView(this);
    updatingTips_tipsLabel = new QLabel(Localized("Update_UpdatingTips"), this);
    updatingTips_tipsLabel->setTextFormat(Qt::PlainText);
    updatingTips_tipsLabel->setAlignment(Qt::AlignCenter);
    updatingTips_tipsLabel->setStyleSheet("color: rgb(69, 83, 130); font-size: 15px;");
    updatingTips_tipsLabel->setAccessibleDescription("updatingTips_tipsLabel");

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);
    layout->addWidget(loadingImgView, 0, Qt::AlignHCenter);
    layout->addWidget(updatingTips_tipsLabel);
    resize(300, 140);

    // From pi to minus pi in 1.2 s, again and again.
    m_rotation = new QVariantAnimation(this);
    // Falling angles turn the arc counter-clockwise on screen. Both ends are the same position,
    // half a turn from zero, so the restart of each loop shows no jump.
    m_rotation->setStartValue(3.1415927);
    m_rotation->setEndValue(-3.1415927);
    m_rotation->setDuration(1200);
    m_rotation->setLoopCount(-1);
    connect(m_rotation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { loadingImgView->setAngle(v.toDouble()); });
}

void UpdatingTipsWindowController::showWindow()
{
    show();
    raise();
    QTimer::singleShot(10, this, [this] { rollSpinPack(); });
}

void UpdatingTipsWindowController::rollSpinPack()
{
    // The call comes 10 ms after showWindow(), and the window may be hidden again by then; without
    // this test the animation would start after the hide that should have stopped it.
    if (isVisible())
        rollSpin(loadingImgView);
}

void UpdatingTipsWindowController::rollSpin(SpinnerView *)
{
    if (m_rotation->state() != QAbstractAnimation::Running)
        m_rotation->start();
}

void UpdatingTipsWindowController::stopRollSpin(SpinnerView *view)
{
    // Stopped first, so that no later animation value replaces the zero angle. Closing a visible
    // window also hides it, so this can run twice in a row with the same result.
    m_rotation->stop();
    view->setAngle(0.0);
}

bool UpdatingTipsWindowController::isSpinning() const { return m_rotation->state() == QAbstractAnimation::Running; }

void UpdatingTipsWindowController::closeEvent(QCloseEvent *event)
{
    Platform::SysLog("Window closed: {}", windowTitle());
    stopRollSpin(loadingImgView);
    QWidget::closeEvent(event);
}

void UpdatingTipsWindowController::hideEvent(QHideEvent *event)
{
    stopRollSpin(loadingImgView);
    QWidget::hideEvent(event);
}
