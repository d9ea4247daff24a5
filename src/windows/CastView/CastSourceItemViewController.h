#pragma once
// One row of the cast-source popup: the main display or the extended
// display. Selected rows are orange with white text; an unselected row is
// white, and light blue under the pointer. A click reports the row's
// identifier to its delegate.
//
// Thread rule: main thread only.

#include <QWidget>

class QLabel;

class CastSourceItemOperator {
public:
    virtual ~CastSourceItemOperator() = default;
    virtual void mouseUpAction(const QString &identify) = 0;
};

class CastSourceItemViewController : public QWidget {
    Q_OBJECT
public:
    explicit CastSourceItemViewController(QWidget *parent = nullptr);

    void setCastSourceItemDelegate(CastSourceItemOperator *delegate) { m_delegate = delegate; }
    // "castSource_desktop" or "castSource_extend", with the row's text.
    void initItemUIByIdentify(const QString &identify);
    void updateItemUI(bool selected);

    QString itemIdentify() const { return m_itemIdentify; }
    bool isSelected() const { return m_isSelected; }
    QLabel *itemLabel = nullptr;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setColors(const QColor &background, const QColor &text);

    CastSourceItemOperator *m_delegate = nullptr;
    QString m_itemIdentify;
    bool m_isSelected = false;
};
