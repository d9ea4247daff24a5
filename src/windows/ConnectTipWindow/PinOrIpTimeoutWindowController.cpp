/*
 * Shows a fixed message with one confirm button, and closing it is all it does. The button and
 * Escape both go through pinOrIpTimeout_buttonClickAction, and no state is kept between showings,
 * so callers need only show the shared instance.
 */
#include "ConnectTipWindow/PinOrIpTimeoutWindowController.h"

#include "Others/FlatButton.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

PinOrIpTimeoutWindowController *PinOrIpTimeoutWindowController::sharedInteractionTipWindow()
{
    static PinOrIpTimeoutWindowController *instance = new PinOrIpTimeoutWindowController; // lives for the process
    return instance;
}

PinOrIpTimeoutWindowController::PinOrIpTimeoutWindowController()
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), m_text(new QLabel(this)),
      m_button(new FlatButton(Localized("ConfirmButton"), this))
{
    setWindowTitle("Vemora - Connection Failed");
    Theme::setWindowBackground(this);
    m_text->setAccessibleDescription("pinOrIpTimeout_multiText");
    m_text->setText(Localized("PinOrIpTimeout_MultiText"));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setStyleSheet(Theme::textStyle(Theme::kText, Theme::kBodySize));
    m_button->setAccessibleDescription("pinOrIpTimeout_button");
    Theme::styleButton(m_button, Theme::ButtonForm::Primary, QSize(140, 38));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    // The stretch factor of 1 gives the text all the spare height, which keeps the button at the
    // bottom edge when a translation wraps to more lines.
    layout->addWidget(m_text, 1);
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    connect(m_button, &QPushButton::clicked, this, [this] { pinOrIpTimeout_buttonClickAction(); });
    resize(380, 190);
}

void PinOrIpTimeoutWindowController::keyPressEvent(QKeyEvent *event)
{
    // Handled here because a plain QWidget, unlike QDialog, does not close on Escape by itself;
    // other keys go on to the base class.
    if (event->key() == Qt::Key_Escape) {
        pinOrIpTimeout_buttonClickAction();
        return;
    }
    QWidget::keyPressEvent(event);
}
