#pragma once
// A view that draws the background image over its whole bounds.

#include <QWidget>

class BackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit BackgroundView(QWidget *parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *event) override;
};
