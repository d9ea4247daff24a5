#pragma once
// The one spinning progress image of the client, turning once every 1.2 s
// while spinning: a grey ring with an accent arc in the waiting windows
// (Ring), or radar rings with a turning beam in the search view (Radar).
//
// Thread rule: main thread only.

#include <QWidget>

class QVariantAnimation;

class SpinnerView : public QWidget {
    Q_OBJECT
public:
    enum class Style { Ring, Radar };
    explicit SpinnerView(QWidget *parent = nullptr, Style style = Style::Ring);
    void startAnimation();
    void stopAnimation();
    bool isSpinning() const;
    Style style() const { return m_style; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Style m_style;
    QVariantAnimation *m_rotation;
    double m_angle = 0;
};
