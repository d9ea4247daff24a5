#pragma once
// The search view's search image: radar rings with a beam that turns once
// every 1.2 s, from pi to -pi, for as long as the search runs.
//
// Cheap while idle: the rings and the beam are drawn once into cached
// pictures (again only when the size or the screen's pixel ratio changes),
// and each frame only puts them together, at kFramesPerSecond. The beam's
// angle follows the clock, so a late frame never slows the turn. The timer
// runs only while the image can be seen: it stops while the image, its
// window or the window's content page is hidden, or the window is minimised,
// and starts again when it is shown.
//
// Thread rule: main thread only.

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QWindow;

class SearchRadarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 150;
    static constexpr int kTurnMs = 1200;
    // 12 frames a turn: steps of 30 degrees still read as a turning beam at
    // this size. Each frame costs about a millisecond of the main thread (the
    // paint, the window's flush and their wake-ups), so the rate is what the
    // idle client costs while the search view is shown.
    static constexpr int kFramesPerSecond = 10;
    static constexpr int kBandLines = 50;

    explicit SearchRadarView(QWidget *parent = nullptr);

    // The turning the search asks for; the timer runs while it is asked for
    // and the image can be seen.
    void startTurning();
    void stopTurning();
    bool isTurning() const { return m_timer.isActive(); }
    // Degrees, from 180 down to -180 in one turn.
    double angle() const { return m_angle; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followWindow();
    bool canBeSeen() const;
    void updateTimer();
    void advance();
    void makePictures();

    QBasicTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_turnOffsetMs = 0; // clock time of the turn where it stopped
    bool m_wanted = false;
    double m_angle = 180;
    QPixmap m_rings;            // rings on a clear ground
    QPixmap m_beam;             // the beam and the centre dot, turned about its centre
    QPointer<QWidget> m_window; // the top-level window whose state is followed
    QPointer<QWindow> m_handle; // its native window, whose exposure is followed
};
