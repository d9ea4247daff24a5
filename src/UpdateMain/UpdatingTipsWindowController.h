#pragma once
// The small "checking for updates" tip with a spinning image, shown by the
// About window while its check runs. One shared instance; the spin runs
// while the window is shown (one turn every 1.2 s) and stops when it closes.
//
// Thread rule: main thread only.

#include <QWidget>

class QLabel;
class QVariantAnimation;

// The spinning image: an arc drawn at the animation's angle.
class SpinnerView : public QWidget {
    Q_OBJECT
public:
    explicit SpinnerView(QWidget *parent = nullptr);
    void setAngle(double radians) { m_angle = radians; update(); }
    double angle() const { return m_angle; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_angle = 0.0;
};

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

    QVariantAnimation *m_rotation = nullptr;
};
