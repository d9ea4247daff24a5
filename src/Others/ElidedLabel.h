#pragma once
// A one-line plain-text label that shortens its text with an ellipsis to
// the width it is given, and shows the whole text as its tooltip. It never
// asks a layout for more than a few characters' width, so a long text (a
// receiver's name) cannot widen its window.
//
// Thread rule: main thread only.

#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    // The text as drawn at the present width.
    QString displayedText() const;
    bool isElided() const { return displayedText() != text(); }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
