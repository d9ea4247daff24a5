/*
 * Shows a small frameless chooser with two rows for one setting: whether cast requests are
 * accepted automatically. The rows report back through mouseUpAction, which stores the choice,
 * announces it and closes the window; closing tells the delegate. A change made in the application
 * menu arrives as a notification and refreshes the rows on the main thread.
 */
#include "MasterControlRequestWindow/InviteCastChoseWindowController.h"

#include "App/VemoraGlobal.h"
#include "Others/Theme.h"
#include "Platform/Dispatch.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>

InviteCastChoseWindowController::InviteCastChoseWindowController(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_autoAccept(new SettingSubItemViewController(this)),
      m_needAuthorize(new SettingSubItemViewController(this))
{
    setWindowTitle(Localized("VemoraMenuItem_CastRequest"));
    setAccessibleDescription("InviteCastChoseWindowController");
    setStyleSheet(QStringLiteral("InviteCastChoseWindowController { background: %1; border-radius: 8px; }")
                      .arg(Theme::css(Theme::kWindowBackground)));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(0);
    m_autoAccept->initSubItemUIByIdentify("setting_inviteCast_autoAccept");
    m_needAuthorize->initSubItemUIByIdentify("setting_inviteCast_needAuthorize");
    // Each row sits in its row view, as the popover's rows do.
    for (auto [row, outlet] :
         {std::pair{m_autoAccept, "itemView_autoAccept"}, std::pair{m_needAuthorize, "itemView_needAuthorize"}}) {
        auto *view = new QWidget(this);
        view->setAccessibleDescription(outlet);
        // The name is copied once, so a later change of the row's name does not reach the view.
        view->setAccessibleName(row->accessibleName());
        auto *l = new QVBoxLayout(view);
        l->setContentsMargins(0, 0, 0, 0);
        // The layout makes the view the row's parent in place of this window, so the view owns the
        // row from here on.
        l->addWidget(row);
        layout->addWidget(view);
        row->setSettingSubItemDelegate(this);
    }
    setFixedWidth(220);
    // The application menu may change the policy while the chooser exists.
    QPointer<InviteCastChoseWindowController> self(this);
    Platform::NotificationCenter::defaultCenter().addObserver("appMenuCastReqSetChange", this, [self](const auto &) {
        // The test of self stands inside the dispatched block, so a window destroyed before the
        // block runs is skipped.
        Platform::dispatch_main([self] {
            if (self)
                self->updateRows();
        });
    });
}

InviteCastChoseWindowController::~InviteCastChoseWindowController()
{
    // The same pointer was given to addObserver, so it names the registration to drop.
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void InviteCastChoseWindowController::updateRows()
{
    // Both rows show the same setting, so a change of it alters the two together.
    m_autoAccept->updateSubItemUI();
    m_needAuthorize->updateSubItemUI();
}

void InviteCastChoseWindowController::showWindow()
{
    show();
    raise();
    updateRows();
}

void InviteCastChoseWindowController::showWithKeyboard()
{
    showWindow();
    activateWindow();
    // The focus starts on the row of the stored policy, which leaves the current choice in place
    // until the user moves.
    SettingSubItemViewController *chosen = VemoraGlobal::getIsCastAutoAccept() ? m_autoAccept : m_needAuthorize;
    chosen->setFocus(Qt::OtherFocusReason);
}

bool InviteCastChoseWindowController::focusNextPrevChild(bool)
{
    // Two rows: the next and the previous one are the same.
    (m_autoAccept->hasFocus() ? m_needAuthorize : m_autoAccept)->setFocus(Qt::TabFocusReason);
    // True tells Qt that the focus change is done. If neither row had the focus, it went to
    // m_autoAccept.
    return true;
}

void InviteCastChoseWindowController::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    // Up and Down each name a fixed row, so unlike Tab they do not wrap round.
    case Qt::Key_Up: m_autoAccept->setFocus(Qt::OtherFocusReason); return;
    case Qt::Key_Down: m_needAuthorize->setFocus(Qt::OtherFocusReason); return;
    // Both keys leave without storing anything.
    case Qt::Key_Escape:
    case Qt::Key_Left: close(); return;
    default: QWidget::keyPressEvent(event);
    }
}

void InviteCastChoseWindowController::mouseUpAction(const QString &identify)
{
    auto &defaults = Platform::UserDefaults::standard();
    if (identify == "setting_inviteCast_autoAccept") {
        // The setting is stored as text, and before the post, so an observer that reads it on the
        // notification finds the new value. This window observes a different notification, so its
        // own post does not come back to updateRows.
        defaults.setString("VemoraMacClientAutoAccept", "true");
        Platform::NotificationCenter::defaultCenter().post("castRequestSetChange");
    } else if (identify == "setting_inviteCast_needAuthorize") {
        defaults.setString("VemoraMacClientAutoAccept", "false");
        Platform::NotificationCenter::defaultCenter().post("castRequestSetChange");
    }
    // An unknown identifier stores and posts nothing, but the window still closes.
    close();
}

void InviteCastChoseWindowController::closeEvent(QCloseEvent *event)
{
    // The delegate is called before the base class handles the event, so it must not delete this
    // window during the call.
    if (m_delegate)
        m_delegate->inviteCastChoseWindowWillCloseAction();
    QWidget::closeEvent(event);
}
