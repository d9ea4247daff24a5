/*
 * Shows a small frameless chooser with two rows, one for accepting casts automatically and one for
 * asking first. A clicked row reports its identifier to mouseUpAction, which stores the choice,
 * announces it with castRequestSetChange and closes the window. In the other direction,
 * appMenuCastReqSetChange makes the rows refresh themselves on the main thread.
 */
#include "MasterControlRequestWindow/InviteCastChoseWindowController.h"

#include "Others/Theme.h"
#include "Platform/Dispatch.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QCloseEvent>
#include <QPointer>
#include <QVBoxLayout>

InviteCastChoseWindowController::InviteCastChoseWindowController(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_autoAccept(new SettingSubItemViewController(this)),
      m_needAuthorize(new SettingSubItemViewController(this))
{
    setWindowTitle(Localized("VemoraMenuItem_CastRequest"));
    setAccessibleDescription("InviteCastChoseWindowController");
    // The class-name selector keeps the background and the rounded corners off the two rows.
    setStyleSheet(QStringLiteral("InviteCastChoseWindowController { background: %1; border-radius: 8px; }")
                      .arg(Theme::css(Theme::kWindowBackground)));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(0);
    layout->addWidget(m_autoAccept);
    layout->addWidget(m_needAuthorize);
    m_autoAccept->setSettingSubItemDelegate(this);
    m_needAuthorize->setSettingSubItemDelegate(this);
    m_autoAccept->initSubItemUIByIdentify("setting_inviteCast_autoAccept");
    m_needAuthorize->initSubItemUIByIdentify("setting_inviteCast_needAuthorize");
    setFixedWidth(220);
    // The application menu may change the policy while the chooser exists.
    QPointer<InviteCastChoseWindowController> self(this);
    // The refresh is queued to the main thread and may run after the chooser is gone; the guarded
    // pointer is null by then and the update is skipped.
    Platform::NotificationCenter::defaultCenter().addObserver("appMenuCastReqSetChange", this, [self](const auto &) {
        Platform::dispatch_main([self] {
            if (self)
                self->updateRows();
        });
    });
}

InviteCastChoseWindowController::~InviteCastChoseWindowController()
{
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void InviteCastChoseWindowController::updateRows()
{
    m_autoAccept->updateSubItemUI();
    m_needAuthorize->updateSubItemUI();
}

void InviteCastChoseWindowController::showWindow()
{
    show();
    raise();
    // The policy may have changed while the window was hidden, so the rows are refreshed at each
    // showing.
    updateRows();
}

// The setting is written before the notification goes out, so observers that read it see the new
// value. An unknown identifier stores nothing but still closes the window.
void InviteCastChoseWindowController::mouseUpAction(const QString &identify)
{
    auto &defaults = Platform::UserDefaults::standard();
    if (identify == "setting_inviteCast_autoAccept") {
        defaults.setString("VemoraMacClientAutoAccept", "true");
        Platform::NotificationCenter::defaultCenter().post("castRequestSetChange");
    } else if (identify == "setting_inviteCast_needAuthorize") {
        defaults.setString("VemoraMacClientAutoAccept", "false");
        Platform::NotificationCenter::defaultCenter().post("castRequestSetChange");
    }
    close();
}

void InviteCastChoseWindowController::closeEvent(QCloseEvent *event)
{
    // The delegate is optional and is told before the base class handles the event.
    if (m_delegate)
        m_delegate->inviteCastChoseWindowWillCloseAction();
    QWidget::closeEvent(event);
}
