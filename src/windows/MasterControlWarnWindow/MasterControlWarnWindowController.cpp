/*
 * Shows a notice with one button and, when the notice stands for a pending request, posts that
 * request's cancel. showNotice() fills the shared window, sizes it and brings it to the front. A
 * click on the button and the release of Return or Enter meet in enterConfirmButtonClickAction(),
 * which picks the notification from the button's object name and then closes the window. Each
 * showNotice() replaces the text, title, identifier and modality of the one before.
 */
#include "MasterControlWarnWindow/MasterControlWarnWindowController.h"
#include "Others/Theme.h"

#include "Others/FlatButton.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

MasterControlWarnWindowController *MasterControlWarnWindowController::sharedInteractionTipWindow()
{
    static MasterControlWarnWindowController *instance = new MasterControlWarnWindowController; // lives for the process
    return instance;
}

// The box is made first because the label and the button take it as their parent; the members are
// declared in that order, which is the order C++ initialises them in.
MasterControlWarnWindowController::MasterControlWarnWindowController()
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), m_box(new QFrame(this)), m_text(new QLabel(m_box)),
      m_button(new FlatButton({}, m_box))
{
    setWindowTitle("Vemora - Notice");
    Theme::setWindowBackground(this);
    m_box->setAccessibleName("Notice");
    m_box->setAccessibleDescription("masterConWarn_box");
    m_text->setAccessibleDescription("masterConWarn_multiText");
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText); // peer text stays plain
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setStyleSheet(Theme::textStyle(Theme::kText, Theme::kBodySize));
    m_button->setAccessibleDescription("masterConWarn_button");
    Theme::styleButton(m_button, Theme::ButtonForm::Primary, QSize(140, 38));
    auto *boxLayout = new QVBoxLayout(m_box);
    boxLayout->setContentsMargins(24, 24, 24, 20);
    boxLayout->setSpacing(18);
    boxLayout->addWidget(m_text, 1);
    boxLayout->addWidget(m_button, 0, Qt::AlignHCenter);
    auto *layout = new QVBoxLayout(this);
    // The box fills the window to its edges, so its own margins are the only ones around the text.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_box);
    connect(m_button, &QPushButton::clicked, this, &MasterControlWarnWindowController::masterConWarn_buttonClickAction);
    resize(400, 200);
}

// The text is set before the height is measured, since the layout works from what the label holds.
// At a width of 400, a needed height of 260 makes the window 260 tall and one of 120 leaves it at
// 200.
void MasterControlWarnWindowController::showNotice(const QString &text, const QString &buttonTitle,
                                                   const QString &identifier, bool modal)
{
    m_text->setText(text);
    m_button->setText(buttonTitle);
    m_button->setAccessibleName(buttonTitle);
    m_button->setObjectName(identifier);
    // Qt applies a changed modality when the window is next shown, so this comes before show().
    setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
    // A long text makes the window taller, never cut.
    resize(width(), qMax(200, layout()->totalHeightForWidth(width())));
    show();
    raise();
    activateWindow();
}

void MasterControlWarnWindowController::masterConWarn_buttonClickAction() { enterConfirmButtonClickAction(); }

void MasterControlWarnWindowController::enterConfirmButtonClickAction()
{
    // Exactly one cancel is posted for a known identifier. Any other, an empty one included, posts
    // nothing, and the button just closes the notice.
    const QString id = m_button->objectName();
    auto &center = Platform::NotificationCenter::defaultCenter();
    if (id == QLatin1String("cast_initiativeRequest"))
        center.post("iniativeCancelRequestCast");
    else if (id == QLatin1String("ifp_initiativeRequest"))
        center.post("iniativeCancelRequestIfp");
    else if (id == QLatin1String("cast_initiativeFullScreen"))
        center.post("iniativeCancelFullScreen");
    else if (id == QLatin1String("filzAdove_initiativeRequest"))
        center.post("iniativeCancelRequestFilzAdove");
    // The window does not ask to be deleted on close, so this only hides it and the shared pointer
    // stays valid.
    close();
    Platform::LogInfo("<masterConWarn_buttonClickAction> masterConWarnWindow close!");
}

void MasterControlWarnWindowController::keyReleaseEvent(QKeyEvent *event)
{
    Platform::LogInfo("MasterControlWarnWindowController enterKey:{}", event->key());
    // The main Return key and the keypad's Enter have separate key codes, so both are tested.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        enterConfirmButtonClickAction();
        return;
    }
    QWidget::keyReleaseEvent(event);
}
