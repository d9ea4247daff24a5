/*
 * Builds a small always-on-top dialog with a wrapping message above a centred cancel button, and
 * turns a click on the button into a close followed by a call to the delegate. Both texts start
 * empty, so whoever shows the window sets them through the public pointers.
 */
#include "CustomMenu/SettingWindow/ReconnectingWindowController.h"

#include "Others/FlatButton.h"
#include "Others/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

ReconnectingWindowController *ReconnectingWindowController::sharedReconnectingWindow()
{
    // Built on the first call, so the QApplication must already exist by then.
    static ReconnectingWindowController *shared = new ReconnectingWindowController; // lives for the process
    return shared;
}

ReconnectingWindowController::ReconnectingWindowController() : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle("Vemora - Reconnecting");
    setAccessibleName("Reconnecting");
    Theme::setWindowBackground(this);

    reconnecting_tipContext = new QLabel(this);
    reconnecting_tipContext->setTextFormat(Qt::PlainText);
    reconnecting_tipContext->setWordWrap(true);
    reconnecting_tipContext->setAlignment(Qt::AlignCenter);
    reconnecting_tipContext->setStyleSheet(Theme::textStyle(Theme::kText, Theme::kBodySize));
    reconnecting_tipContext->setAccessibleDescription("reconnecting_tipContext");

    reconnecting_cancelButton = new FlatButton({}, this);
    reconnecting_cancelButton->setAccessibleDescription("reconnecting_cancelButton");
    Theme::styleButton(reconnecting_cancelButton, Theme::ButtonForm::Primary, QSize(140, 38));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(18);
    // Stretch 1 gives the message all spare height; the button keeps its own.
    layout->addWidget(reconnecting_tipContext, 1);
    layout->addWidget(reconnecting_cancelButton, 0, Qt::AlignHCenter);
    connect(reconnecting_cancelButton, &QPushButton::clicked, this,
            &ReconnectingWindowController::reconnecting_cancelButtonClickAction);
    resize(400, 180);
}

void ReconnectingWindowController::reconnecting_cancelButtonClickAction()
{
    // Closing only hides the shared instance. Since it comes first, a delegate that shows the
    // window again from its callback is not undone.
    close();
    if (m_delegate)
        m_delegate->reconnecting_cancelButtonClick();
}
