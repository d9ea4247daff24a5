#pragma once
// A button whose clicks go to its delegate by its identifier (object name):
// "searchViewSetButton", "showViewSetButton", "connectViewSetButton",
// "castViewSetButton". The first click of the process always passes; later
// ones only while the pointer is inside a button of this class.
//
// Thread rule: main thread only.

#include <QPushButton>

class ButtonExpandOperator;

class ButtonExpand : public QPushButton {
    Q_OBJECT
public:
    explicit ButtonExpand(const QString &title = {}, QWidget *parent = nullptr);
    void setButtonExpandDelegate(ButtonExpandOperator *d) { m_delegate = d; }
    // Tells the delegate as a taken click does (keyboard and assistive tools).
    void deliver();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    ButtonExpandOperator *m_delegate = nullptr;
};
