#pragma once
// One row of the settings popover: a title, the chooser arrow and the tick.
// It lights up under the pointer, tells its delegate when the pointer enters
// or leaves it (after recolouring) and when a click ends on it, by its
// identifier ("setting_name", "setting_inviteCast", "setting_keepAspectRatio",
// "setting_about", "setting_getLogs"). From the keyboard it lights up while
// it has the focus (as under the pointer) and Return, Enter or Space acts as
// a click; the popover moves the focus between rows.
//
// Thread rule: main thread only.

#include <QString>
#include <QWidget>

class QLabel;

class SettingItemOperator {
public:
    virtual ~SettingItemOperator() = default;
    virtual void mouseUpAction(const QString &identify) = 0;
    virtual void mouseHoverAction(bool entered, const QString &identify) = 0;
};

class SettingItemViewController : public QWidget {
    Q_OBJECT
public:
    explicit SettingItemViewController(QWidget *parent = nullptr);

    void setSettingItemDelegate(SettingItemOperator *d) { m_delegate = d; }
    // Stores the identifier and sets title, arrow and tick for it.
    void initItemUIByIdentify(const QString &identify);
    // The keep-aspect row only: title and tick again from the stored value.
    void updateItemUI();

    const QString &itemIdentify() const { return m_identify; }
    QLabel *itemTitleLabel() const { return m_title; }
    QLabel *itemImg() const { return m_arrow; }
    QLabel *itemChoseLabel() const { return m_tick; }
    bool isHighlighted() const { return m_highlighted; }

    // The colours of a row at rest or under the pointer; the chooser's rows
    // share them (they have no arrow: pass null).
    static void applyRowColours(QWidget *row, QLabel *title, QLabel *tick, QLabel *arrow, bool highlighted);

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
    QLabel *m_arrow;
    QLabel *m_tick;
    bool m_highlighted = false;
    SettingItemOperator *m_delegate = nullptr;
};
