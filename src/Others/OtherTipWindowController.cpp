/*
 * Shows a shared notice window with a centred text and one confirm button that closes it. The
 * window is built on the first request and reused afterwards.
 */
#include "Others/OtherTipWindowController.h"

#include "Others/FlatButton.h"
#include "Platform/Localized.h"

#include <QLabel>
#include <QVBoxLayout>

// The first call creates the widget, so it needs a running QApplication and the main thread.
OtherTipWindowController *OtherTipWindowController::sharedOtherTipWindow()
{
    static OtherTipWindowController *instance = new OtherTipWindowController;  // lives for the process
    return instance;
}

OtherTipWindowController::OtherTipWindowController()
    : QWidget(nullptr, Qt::Dialog), m_label(new QLabel(this)), m_button(new FlatButton(Localized("ConfirmButton"), this))
{
    setWindowTitle("Vemora - Notice");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(246, 248, 253));
    setPalette(pal);
    m_label->setAccessibleDescription("otherTipWindow_textLabel");
    m_label->setWordWrap(true);
    // Plain text keeps markup characters in a message visible as typed.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_button->setAccessibleDescription("otherTipWindow_button");
    m_button->setFixedSize(120, 36);
    // Half of the 36 pixel height, for fully round ends.
    m_button->setCornerRadius(18);
    m_button->setBackgroundNormalColor(QColor(250, 95, 51));
    m_button->setBackgroundHighlightColor(QColor(230, 80, 40));
    m_button->setTitleNormalColor(Qt::white);
    m_button->setTitleHighlightColor(Qt::white);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    connect(m_button, &QPushButton::clicked, this, &OtherTipWindowController::otherTipWindow_buttonClickAction);
    resize(360, 180);
}

// The window does not ask Qt to delete it on close, so closing merely hides it and the shared
// pointer stays valid.
void OtherTipWindowController::otherTipWindow_buttonClickAction() { close(); }
