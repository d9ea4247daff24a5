#pragma once
// A text field that reports Return, focus changes and clicks to its delegate
// by its identifier (the object name): "showDeviceIpOrPinEdit",
// "searchDeviceIpOrPinEdit", "modifyDeviceNameEdit", "enterIpNameEdit".
//
// Thread rule: main thread only.

#include <QLineEdit>

class TextFieldExpandOperator;

class TextFieldExpand : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kReturnKeyCode = 36;

    explicit TextFieldExpand(QWidget *parent = nullptr);
    void setTextFieldExpandDelegate(TextFieldExpandOperator *d) { m_delegate = d; }
    TextFieldExpandOperator *textFieldExpandDelegate() const { return m_delegate; }

protected:
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    TextFieldExpandOperator *m_delegate = nullptr;
};
