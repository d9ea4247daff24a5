#pragma once
// The annotation overlay of a preview window: the user draws red strokes on
// it; every pen-down, move and pen-up goes to the window in the receiver's
// 1280 x 720 touch space (origin at the top left, floating point, not
// rounded). The strokes are drawn locally and wiped 3 s after each pen-up,
// when the receiver's own drawing has come back in the mirrored picture.
//
// TextFieldInput, the off-screen field that catches typing, lives here too.
//
// Thread rule: main thread only.

#include <QLineEdit>
#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <vector>

class MouseDelegate {
public:
    virtual ~MouseDelegate() = default;
    virtual void mouseDidTouchDown(QPointF point, std::int32_t color, std::int32_t size) = 0;
    virtual void mouseDidMoved(QPointF point) = 0;
    virtual void mouseDidTouchUp(QPointF point) = 0;
};
using VerticalMouseDelegate = MouseDelegate;

class drawView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int32_t kReceiveColor = -65536; // 0xFFFF0000, opaque red
    static constexpr std::int32_t kReceiveLineSize = 3;
    static constexpr double kWipeSeconds = 3.0;

    explicit drawView(QWidget *parent = nullptr);

    void setMouseDelegate(MouseDelegate *delegate) { m_delegate = delegate; }
    // A view point in the receiver's space.
    QPointF toReceiver(QPointF viewPoint) const;
    void removeLocalAnnotation();
    // The local line width: the pen size less the platform's stroke widening.
    double localLineWidth() const;
    const std::vector<std::vector<QPointF>> &lines() const { return m_lines; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<QPointF> &nowLine();

    std::vector<std::vector<QPointF>> m_lines;
    bool m_hasNowLine = false;
    MouseDelegate *m_delegate = nullptr;
};

// The portrait window's overlay: the same view.
class verticalDrawView : public drawView {
    Q_OBJECT
public:
    using drawView::drawView;
};

class TextFieldInputOperator {
public:
    virtual ~TextFieldInputOperator() = default;
    // A released key, as the receiver-independent key code of the three
    // editing keys: 117 forward delete, 51 delete, 36 return; other keys
    // report -1.
    virtual void normal_inputKey(std::int16_t keyCode) = 0;
};

class TextFieldInput : public QLineEdit {
    Q_OBJECT
public:
    static constexpr std::int16_t kForwardDelete = 117;
    static constexpr std::int16_t kDelete = 51;
    static constexpr std::int16_t kReturn = 36;

    explicit TextFieldInput(QWidget *parent = nullptr);
    void setTextFieldInputDelegate(TextFieldInputOperator *delegate) { m_delegate = delegate; }
    static std::int16_t keyCodeFor(int qtKey);

protected:
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    TextFieldInputOperator *m_delegate = nullptr;
};
