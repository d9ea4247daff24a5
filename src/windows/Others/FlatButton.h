#pragma once
// A flat button with a two-state colour set (normal = state 0, highlight =
// state 1) that animates between them. A press is taken only while the
// pointer is inside some flat button (one flag for all of them), so a button
// shown under a pointer that has not moved ignores clicks. The identifier is
// the object name.
//
// Thread rule: main thread only.

#include <QColor>
#include <QPushButton>
#include <QVariantAnimation>

class FlatButton : public QPushButton {
    Q_OBJECT
public:
    explicit FlatButton(const QString &title = {}, QWidget *parent = nullptr);

    int state() const { return m_state; }
    void setState(int state);
    bool momentary() const { return m_momentary; }
    void setMomentary(bool on);
    void setOnAnimateDuration(double s) { m_onDuration = s; }
    void setOffAnimateDuration(double s) { m_offDuration = s; }
    void setCornerRadius(double r)
    {
        m_cornerRadius = r;
        update();
    }
    void setBorderWidth(double w)
    {
        m_borderWidth = w;
        update();
    }
    void setSpacing(double s)
    {
        m_spacing = s;
        update();
    }
    void setBorderNormalColor(const QColor &c)
    {
        m_colors[0][0] = c;
        animateColorWithState();
    }
    void setBorderHighlightColor(const QColor &c)
    {
        m_colors[1][0] = c;
        animateColorWithState();
    }
    void setBackgroundNormalColor(const QColor &c)
    {
        m_colors[0][1] = c;
        animateColorWithState();
    }
    void setBackgroundHighlightColor(const QColor &c)
    {
        m_colors[1][1] = c;
        animateColorWithState();
    }
    void setImageNormalColor(const QColor &c)
    {
        m_colors[0][2] = c;
        animateColorWithState();
    }
    void setImageHighlightColor(const QColor &c)
    {
        m_colors[1][2] = c;
        animateColorWithState();
    }
    void setTitleNormalColor(const QColor &c)
    {
        m_colors[0][3] = c;
        animateColorWithState();
    }
    void setTitleHighlightColor(const QColor &c)
    {
        m_colors[1][3] = c;
        animateColorWithState();
    }

    // The pointer is inside some flat button.
    static bool pointerInsideAnyFlatButton();
    static void setPointerInsideAnyFlatButton(bool inside);
    bool pressInProgress() const { return m_mouseDown; }

signals:
    // The click's action (released inside after a taken press).
    void action(FlatButton *sender);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void animateColorWithState();
    void flip() { setState(m_state == 1 ? 0 : 1); }

    int m_state = 0;
    bool m_momentary = true;
    bool m_mouseDown = false;
    double m_onDuration = 0.0, m_offDuration = 0.0;
    double m_cornerRadius = 0.0, m_borderWidth = 0.0, m_spacing = 0.0;
    // [state][border, background, image, title]
    QColor m_colors[2][4];
    QColor m_current[4];
    QVariantAnimation m_animation;
    QColor m_from[4];
};
