/*
 * Builds one shared message window with a wrapped text and a single confirm button. The
 * constructor sets up the whole look and the click connection once, on the first request, so later
 * callers get the same finished window.
 */
#include "ConnectTipWindow/PinOrIpTimeoutWindowController.h"

#include "Others/FlatButton.h"
#include "Platform/Localized.h"

#include <QLabel>
#include <QVBoxLayout>

PinOrIpTimeoutWindowController *PinOrIpTimeoutWindowController::sharedInteractionTipWindow()
{
    static PinOrIpTimeoutWindowController *instance = new PinOrIpTimeoutWindowController;  // lives for the process
    return instance;
}

// No parent is passed, so this is a top-level window, and the hint keeps it above other windows.
// The labels and buttons made with this as parent are deleted with it.
PinOrIpTimeoutWindowController::PinOrIpTimeoutWindowController()
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), m_text(new QLabel(this)),
      m_button(new FlatButton(Localized("ConfirmButton"), this))
{
    setWindowTitle("Vemora - Connection Failed");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgbF(0.9647, 0.9725, 0.9922));
    setPalette(pal);
    m_text->setAccessibleDescription("pinOrIpTimeout_multiText");
    m_text->setText(Localized("PinOrIpTimeout_MultiText"));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setStyleSheet("color: rgb(69, 83, 130); font-size: 15px;");
    m_button->setAccessibleDescription("pinOrIpTimeout_button");
    m_button->setFixedSize(140, 38);
    // Half of the 38 px height, which makes the button's ends full half circles.
    m_button->setCornerRadius(19);
    m_button->setBackgroundNormalColor(QColor(250, 95, 51));
    m_button->setBackgroundHighlightColor(QColor(230, 80, 40));
    m_button->setTitleNormalColor(Qt::white);
    m_button->setTitleHighlightColor(Qt::white);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    // Stretch 1 gives the text all spare height; the button keeps its fixed size.
    layout->addWidget(m_text, 1);
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    connect(m_button, &QPushButton::clicked, this, [this] { pinOrIpTimeout_buttonClickAction(); });
    resize(380, 190);
}
