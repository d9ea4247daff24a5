#pragma once
// The spinning progress image of the waiting windows: a grey ring with an
// accent arc that turns once every 1.2 s while spinning.
//
// Thread rule: main thread only.

#include <QWidget>

class QVariantAnimation;

class SpinnerView : public QWidget {
    Q_OBJECT
public:
    explicit SpinnerView(QWidget *parent = nullptr);
    void startAnimation();
    void stopAnimation();
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation *m_rotation;
    double m_angle = 0;
};
