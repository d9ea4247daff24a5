#pragma once
// A view-drawn button: title, colours, fonts and background image for the
// normal and the pressed look, per-corner rounding and an underline or
// strike-through. A click released inside sends the action with itself.
//
// Thread rule: main thread only.

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

class QJCustomBtn : public QWidget {
    Q_OBJECT
public:
    enum Corner { TopLeft = 1, TopRight = 2, BottomLeft = 4, BottomRight = 8 };

    explicit QJCustomBtn(QWidget *parent = nullptr);

    // The target's action; nothing is sent without one.
    void setAction(std::function<void(QJCustomBtn *)> action) { m_action = std::move(action); }
    void setIsHandCursor(bool on);
    void setRadius(double r)
    {
        if (r != m_radius) {
            m_radius = r;
            update();
        }
    }
    // 0 none, -1 all, else the sum of the Corner values.
    void setRectCorners(int corners)
    {
        if (corners != m_rectCorners) {
            m_rectCorners = corners;
            update();
        }
    }
    void setDefaultTitle(const QString &t);
    void setSelectedTitle(const QString &t)
    {
        m_selectedTitle = t;
        update();
    }
    // 0 left, 1 centre, other right.
    void setTextAlignment(int a)
    {
        m_textAlignment = a;
        update();
    }
    // 0 none, 1 single underline, 2 double underline, 3 single strike, 4 double strike.
    void setTextUnderLineStyle(int s)
    {
        m_underline = s;
        update();
    }
    void setDefaultTitleColor(const QColor &c)
    {
        m_defaultTitleColor = c;
        update();
    }
    void setSelectedTitleColor(const QColor &c)
    {
        m_selectedTitleColor = c;
        update();
    }
    void setDefaultFont(const QFont &f)
    {
        m_defaultFont = f;
        update();
    }
    void setSelectedFont(const QFont &f)
    {
        m_selectedFont = f;
        update();
    }
    void setDefaultBackgroundColor(const QColor &c)
    {
        m_defaultBackground = c;
        update();
    }
    void setSelectedBackgroundColor(const QColor &c)
    {
        m_selectedBackground = c;
        update();
    }
    void setDefaultBackgroundImage(const QPixmap &p)
    {
        m_defaultImage = p;
        update();
    }
    void setSelectedBackgroundImage(const QPixmap &p)
    {
        m_selectedImage = p;
        update();
    }

    QString defaultTitle() const { return m_defaultTitle; }
    bool mouseDown() const { return m_mouseDown; }
    // The outline that is filled: rounded only at the corners named.
    QPainterPath backgroundPath() const;
    // Sends the action as a completed click would (keyboard and assistive tools).
    void click();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::function<void(QJCustomBtn *)> m_action;
    bool m_isHandCursor = false;
    double m_radius = 0;
    int m_rectCorners = 0;
    QString m_defaultTitle, m_selectedTitle;
    int m_textAlignment = 0;
    int m_underline = 0;
    std::optional<QColor> m_defaultTitleColor, m_selectedTitleColor, m_defaultBackground, m_selectedBackground;
    std::optional<QFont> m_defaultFont, m_selectedFont;
    QPixmap m_defaultImage, m_selectedImage;
    bool m_mouseDown = false;
};
