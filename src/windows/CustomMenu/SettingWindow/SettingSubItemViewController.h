#pragma once
// One row of the invitation-policy chooser: a title and a tick; it lights up
// under the pointer or while it has the keyboard focus, and reports a click,
// or Return, Enter or Space, to its delegate by its identifier.

#include <QString>
#include <QWidget>

class QLabel;

class SettingSubItemOperator {
public:
    virtual ~SettingSubItemOperator() = default;
    virtual void mouseUpAction(const QString &identify) = 0;
};

class SettingSubItemViewController : public QWidget {
    Q_OBJECT
public:
    explicit SettingSubItemViewController(QWidget *parent = nullptr);

    void setSettingSubItemDelegate(SettingSubItemOperator *d) { m_delegate = d; }
    // Stores the identifier, sets the title and the tick (by the auto-accept flag).
    void initSubItemUIByIdentify(const QString &identify);
    // Sets the tick again from the auto-accept flag.
    void updateSubItemUI();
    const QString &subItemIdentify() const { return m_identify; }
    QLabel *itemTitleLabel() const { return m_title; }
    QLabel *itemChoseLabel() const { return m_tick; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setHighlighted(bool on);

    QString m_identify;
    QLabel *m_title;
    QLabel *m_tick;
    SettingSubItemOperator *m_delegate = nullptr;
};
