/*
 * Passes Enter, focus and click events of a line edit on to a delegate, choosing the delegate's
 * method by the field's object name. QLineEdit handles the event first in each handler, so the
 * delegate is called after the field's own state has changed. The object name therefore has to
 * match one of the strings here exactly, and a field without a delegate still works as a plain
 * line edit.
 */
#include "Others/TextFieldExpand.h"

#include "Others/TextFieldExpandOperator.h"
#include "Platform/Log.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

TextFieldExpand::TextFieldExpand(QWidget *parent) : QLineEdit(parent) {}

void TextFieldExpand::keyReleaseEvent(QKeyEvent *event)
{
    QLineEdit::keyReleaseEvent(event);
    // Return and the keypad's Enter are both reported with the same kReturnKeyCode.
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return;
    // A missing delegate ends in the same log line as an unknown name, because each branch tests
    // both.
    const QString id = objectName();
    if (id == QLatin1String("showDeviceIpOrPinEdit") && m_delegate)
        m_delegate->show_EnterKeyIsUpOperator(kReturnKeyCode);
    else if (id == QLatin1String("searchDeviceIpOrPinEdit") && m_delegate)
        m_delegate->search_EnterKeyIsUpOperator(kReturnKeyCode);
    else if (id == QLatin1String("modifyDeviceNameEdit") && m_delegate)
        m_delegate->modifyDeviceName_EnterKeyIsUpOperator(kReturnKeyCode);
    else if (id == QLatin1String("enterIpNameEdit") && m_delegate)
        m_delegate->enterPin_EnterKeyIsUpOperator(kReturnKeyCode);
    else
        Platform::LogInfo("-- NSTextField enterKeyUp with identifer error --");
}

// Just the show and search fields report focus; the other two names are used for Enter alone.
void TextFieldExpand::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    Platform::LogInfo("TextFieldExpand becomeFirstResponder {}", objectName());
    if (!m_delegate)
        return;
    if (objectName() == QLatin1String("showDeviceIpOrPinEdit"))
        m_delegate->show_becomeFirstResponderOperator();
    else if (objectName() == QLatin1String("searchDeviceIpOrPinEdit"))
        m_delegate->search_becomeFirstResponderOperator();
}

void TextFieldExpand::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    Platform::LogInfo("TextFieldExpand resignFirstResponder {}", objectName());
    if (!m_delegate)
        return;
    if (objectName() == QLatin1String("showDeviceIpOrPinEdit"))
        m_delegate->show_resignFirstResponderOperator();
    else if (objectName() == QLatin1String("searchDeviceIpOrPinEdit"))
        m_delegate->search_resignFirstResponderOperator();
}

void TextFieldExpand::mousePressEvent(QMouseEvent *event)
{
    // The field still takes the click for editing; the delegate hears of it
    // 0.1 s later, after the focus change.
    QLineEdit::mousePressEvent(event);
    QPointer<TextFieldExpand> self(this);
    // The field is the timer's context object, so Qt drops the call if the field is destroyed
    // within the 100 ms. The delegate and the name are read when the timer fires, so a change made
    // in between counts.
    QTimer::singleShot(100, this, [self] {
        if (!self || !self->m_delegate)
            return;
        if (self->objectName() == QLatin1String("showDeviceIpOrPinEdit"))
            self->m_delegate->show_TextFieldMouseDownOperator();
        else if (self->objectName() == QLatin1String("searchDeviceIpOrPinEdit"))
            self->m_delegate->search_TextFieldMouseDownOperator();
    });
}
