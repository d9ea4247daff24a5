/*
 * Builds the shared notice window on the first call to sharedOtherTipWindow and hands out the same
 * object afterwards. The constructor leaves the label empty, so callers set its text through
 * otherTipWindow_textLabel and show the window themselves.
 */
#include "Others/OtherTipWindowController.h"

#include "Others/FlatButton.h"
#include "Others/Theme.h"
#include "Platform/Localized.h"

#include <QLabel>
#include <QVBoxLayout>

OtherTipWindowController *OtherTipWindowController::sharedOtherTipWindow()
{
    static OtherTipWindowController *instance = new OtherTipWindowController; // lives for the process
    return instance;
}

OtherTipWindowController::OtherTipWindowController()
    : QWidget(nullptr, Qt::Dialog), m_label(new QLabel(this)),
      m_button(new FlatButton(Localized("ConfirmButton"), this))
{
    setWindowTitle("Vemora - Notice");
    Theme::setWindowBackground(this);
    m_label->setAccessibleDescription("otherTipWindow_textLabel");
    m_label->setWordWrap(true);
    // Plain text keeps a message that contains angle brackets from being read as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_button->setAccessibleDescription("otherTipWindow_button");
    Theme::styleButton(m_button, Theme::ButtonForm::Primary, QSize(120, 36));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    connect(m_button, &QPushButton::clicked, this, &OtherTipWindowController::otherTipWindow_buttonClickAction);
    resize(360, 180);
}

// close() hides the window, and no delete-on-close attribute is set here, so the shared instance
// can be shown again.
void OtherTipWindowController::otherTipWindow_buttonClickAction() { close(); }
