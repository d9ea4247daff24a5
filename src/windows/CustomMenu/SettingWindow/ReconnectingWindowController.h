#pragma once
// The small window shown while a lost cast restarts on its own: which attempt
// this is, and a cancel button that gives up. One shared instance; the cast
// control of the connected view fills it for each attempt and closes it when
// the cast is back or abandoned.
//
// Thread rule: main thread only.

#include <QWidget>

class FlatButton;
class QLabel;

// The window's caller. The cancel is optional: the default does nothing.
class ReconnectingWindowOperator {
public:
    virtual ~ReconnectingWindowOperator() = default;
    virtual void reconnecting_cancelButtonClick() {}
};

class ReconnectingWindowController : public QWidget {
    Q_OBJECT
public:
    static ReconnectingWindowController *sharedReconnectingWindow();

    QLabel *reconnecting_tipContext = nullptr;
    FlatButton *reconnecting_cancelButton = nullptr;

    // Not owned; cleared by the caller before it goes away.
    void setReconnectingWindowDelegate(ReconnectingWindowOperator *delegate) { m_delegate = delegate; }
    ReconnectingWindowOperator *reconnectingWindowDelegate() const { return m_delegate; }

    // Closes first, then tells the delegate.
    void reconnecting_cancelButtonClickAction();

private:
    ReconnectingWindowController();

    ReconnectingWindowOperator *m_delegate = nullptr;
};
