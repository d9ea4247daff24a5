/*
 * Virtual handlers with empty bodies, so a delegate overrides just the events it needs and the
 * other calls do nothing.
 */
#pragma once
// Events of a TextFieldExpand, by the field's identifier. All optional.

class QMouseEvent;

class TextFieldExpandOperator {
public:
    virtual ~TextFieldExpandOperator() = default;
    virtual void show_becomeFirstResponderOperator() {}
    virtual void show_TextFieldMouseDownOperator() {}
    virtual void show_EnterKeyIsUpOperator(int) {}
    virtual void show_resignFirstResponderOperator() {}
    virtual void search_becomeFirstResponderOperator() {}
    virtual void search_TextFieldMouseDownOperator() {}
    // The argument is a key code; the search view compares it with
    // TextFieldExpand::kReturnKeyCode.
    virtual void search_EnterKeyIsUpOperator(int) {}
    virtual void search_resignFirstResponderOperator() {}
    virtual void modifyDeviceName_EnterKeyIsUpOperator(int) {}
    virtual void enterPin_EnterKeyIsUpOperator(int) {}
};
