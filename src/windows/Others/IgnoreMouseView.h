#pragma once
// A clear view that swallows mouse presses and releases: laid over the main
// window while a modal chooser is open, so clicks on the window reach nothing.

#include <QWidget>

class IgnoreMouseView : public QWidget {
    Q_OBJECT
public:
    explicit IgnoreMouseView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};
