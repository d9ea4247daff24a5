#pragma once
// A one-line label for text of any length (receiver names): the text is cut
// with an ellipsis to the width the layout gives it, never widening its
// window, and the full text is its tooltip.
//
// Thread rule: main thread only.

#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return m_full; }
    // Where the ellipsis goes (the end by default; the middle keeps a file
    // name's extension).
    void setElideMode(Qt::TextElideMode mode);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refit();

    Qt::TextElideMode m_mode = Qt::ElideRight;
    QString m_full;
};
