/*
 * Declares the Qt panel whose buttons act through a CastOperator and whose widgets other code
 * reaches directly.
 */
#pragma once
// The in-cast panel shown while casting or waiting in the waiting room.
#include <QWidget>

class CastOperator;
class QLabel;
class QPushButton;

class CastViewController : public QWidget {
    Q_OBJECT
public:
    explicit CastViewController(QWidget *parent = nullptr);
    // Ownership stays with the caller; reset this to null before the operator is destroyed.
    void setCastDelegate(CastOperator *delegate) { m_castDelegate = delegate; }
    CastOperator *castDelegate() const { return m_castDelegate; }

    QPushButton *cast_fullScreenButton = nullptr;
    QLabel *cast_fullScreenLabel = nullptr;
    QLabel *cast_waitingRoomTips = nullptr;
    QLabel *cast_signalImage = nullptr;
    QLabel *cast_deviceName = nullptr;

private:
    CastOperator *m_castDelegate = nullptr;
};
