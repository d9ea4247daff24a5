/*
 * Runs two exchanges with the receiver: the user's own requests and the invitations to cast. A
 * request goes out with its notice and a time-out, then ends in a reply, a cancel or that
 * time-out; the notice button's identifier tells which request is pending, so no separate field
 * records it. An invitation is answered at once by policy, or shown with a countdown until it is
 * confirmed, refused, withdrawn or timed out. The named timers and the cancelled flags are the
 * state these paths share.
 */
#include "ConnectSucceedView/OwnRequestController.h"

#include "App/SessionGlobals.h"
#include "ConnectSucceedView/NoticePresenter.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/SessionTimer.h"
#include "Platform/UserDefaults.h"

namespace {

const char *const kTimeoutTimer = "interactionTipWindowTimer";
const char *const kInvitationTimer = "requestInteractionTipWindowTimer";
const char *const kCountdownTimer = "invitationCountdownTimer";

} // namespace

OwnRequestController::OwnRequestController(std::shared_ptr<NoticePresenter> notice, Hooks hooks)
    : m_notice(std::move(notice)), m_hooks(std::move(hooks))
{
}

const OwnRequestController::OwnRequest &OwnRequestController::row(RequestKind kind) const
{
    // The kind's numeric value is the index, so the order of the table has to follow the enum.
    return m_requests[static_cast<std::size_t>(kind)];
}

// Null when the showing notice belongs to no request, for example after "cast_timeout" has
// replaced it.
OwnRequestController::OwnRequest *OwnRequestController::byIdentifier(const QString &identifier)
{
    for (OwnRequest &r : m_requests)
        if (identifier == QLatin1String(r.identifier))
            return &r;
    return nullptr;
}

void OwnRequestController::send(RequestKind kind)
{
    OwnRequest &r = m_requests[static_cast<std::size_t>(kind)];
    // A new request of a kind the user cancelled before is not cancelled.
    r.cancelled = false;
    const JsonDict request{{"requestCast", r.requestCode}};
    // The full-screen request goes out once its notice shows, the others before.
    if (kind != RequestKind::FullScreen)
        SessionGlobals::sendJsonToReceive(request);
    m_hooks.warn(Localized("Master_Request"), Localized("CancelButton"), QString::fromLatin1(r.identifier));
    if (kind == RequestKind::FullScreen)
        SessionGlobals::sendJsonToReceive(request);
    SessionTimer *t = m_hooks.timer(kTimeoutTimer);
    // All kinds share this one timer, so a new request restarts the 11 s and drops the wait of the
    // one before.
    t->stop();
    t->startOneShot(kRequestTimeoutSeconds, [this] { timedOut(); });
}

void OwnRequestController::stopTimeout() { m_hooks.timer(kTimeoutTimer)->stop(); }

void OwnRequestController::timedOut()
{
    if (m_hooks.ended())
        return;
    // Independent tests on the identifier showing now, in the table's order.
    for (const OwnRequest &r : m_requests) {
        // The notice may have changed since the request went out, so the wait, the flag and the
        // identifier must all still fit.
        if (m_hooks.stillWaiting(r.kind) && !r.cancelled && m_notice->buttonIdentifier() == QLatin1String(r.identifier))
            m_hooks.warn(Localized("Master_Timeout"), Localized("ConfirmButton"),
                         r.kind == RequestKind::ShareFile ? "filzAdove_timeout" : "cast_timeout");
    }
}

void OwnRequestController::cancel(RequestKind kind)
{
    stopTimeout();
    // The flag keeps a late grant from carrying the request out.
    m_requests[static_cast<std::size_t>(kind)].cancelled = true;
    SessionGlobals::sendJsonToReceive(JsonDict{{"cancelCastRequest", "N"}});
}

void OwnRequestController::reply(std::int64_t value)
{
    stopTimeout();
    // Read before any new notice, which would replace the identifier and lose the link to the
    // pending request.
    const QString identifier = m_notice->buttonIdentifier();
    const OwnRequest *pending = byIdentifier(identifier);
    // A grant for a request the user cancelled carries nothing out.
    const bool cancelled = pending && pending->cancelled;
    // Any answer clears every flag, which is why the pending one was copied first: after a cancel,
    // a reply of 1 still finds the copy true and is dropped below.
    for (OwnRequest &r : m_requests)
        r.cancelled = false;
    if (value == 2) {
        m_hooks.warn(Localized("Master_Timeout"), Localized("ConfirmButton"), "cast_timeout");
    } else if (value == 0) {
        // A grant needs a pending row: if the time-out notice already replaced the identifier, a
        // late 1 matches nothing and is ignored. Values other than 0, 1 and 2 show no notice.
        m_hooks.warn(Localized("Master_Reject"), Localized("ConfirmButton"), "cast_rejected");
    } else if (value == 1 && pending) {
        if (cancelled) {
            Platform::LogInfo("grant for the cancelled request <{}> ignored", identifier);
            return;
        }
        m_notice->close();
        Platform::LogInfo("<identifier:{}> masterConWarnWindow close!", identifier);
        m_hooks.granted(pending->kind);
    }
}

// ---- Invitations -----------------------------------------------------------------

void OwnRequestController::invite(const QString &invitation)
{
    QString text = Localized("Master_InviteCastText");
    text.replace("%@", invitation);
    // Checked ahead of the policy, so even auto-accept answers 0 when the screen cannot be
    // recorded.
    if (!m_hooks.screenRecordingAllowed()) {
        SessionGlobals::sendJsonToReceive(JsonDict{{"replyCastInvite", 0}});
        return;
    }
    const QString policy = Platform::UserDefaults::standard().stringForKey("VemoraMacClientAutoAccept");
    if (policy == "true") {
        SessionGlobals::sendJsonToReceive(JsonDict{{"replyCastInvite", 1}});
        confirmInvitation();
    } else if (policy == "false") {
        // The notice gives way to the invitation window, which then runs on two timers: one
        // declines after 11 s, the other updates the seconds shown.
        m_notice->close();
        m_hooks.showInvitation(text);
        SessionTimer *t = m_hooks.timer(kInvitationTimer);
        t->stop();
        t->startOneShot(kRequestTimeoutSeconds, [this] { invitationTimedOut(); });
        startInvitationCountdown();
    } else {
        Platform::LogWarn("invitation left unanswered: invitation policy not set");
    }
}

void OwnRequestController::startInvitationCountdown()
{
    // Starts at 11 and shows 10 after the first tick, down to 1 after the tenth; the eleventh tick
    // stops the timer, as does a window no longer visible.
    m_invitationSecondsLeft = int(kRequestTimeoutSeconds);
    m_hooks.setInvitationTimeLeft(m_invitationSecondsLeft);
    m_hooks.timer(kCountdownTimer)->startRepeating(1.0, [this] {
        // The decline itself comes from the invitation's own timer.
        if (m_invitationSecondsLeft > 1 && m_hooks.invitationVisible())
            m_hooks.setInvitationTimeLeft(--m_invitationSecondsLeft);
        else
            m_hooks.timer(kCountdownTimer)->stop();
    });
}

void OwnRequestController::stopInvitationTimers()
{
    m_hooks.timer(kInvitationTimer)->stop();
    m_hooks.timer(kCountdownTimer)->stop();
}

void OwnRequestController::confirmInvitation()
{
    stopInvitationTimers();
    m_hooks.acceptInvitation();
}

// The identifier is compared first so that a window showing something else, or never shown, is
// left alone.
void OwnRequestController::closeInvitationIfShown()
{
    if (m_hooks.invitationIdentifier() != QLatin1String(kInvitationIdentifier))
        return;
    m_hooks.closeInvitation();
    m_hooks.plainInvitationTitles();
}

void OwnRequestController::invitationTimedOut()
{
    if (m_hooks.ended() || m_hooks.invitationIdentifier() != QLatin1String(kInvitationIdentifier))
        return;
    closeInvitationIfShown();
    // With a cast already running the window still closes, but no decline (2) is sent.
    if (!m_hooks.mirroring())
        SessionGlobals::sendJsonToReceive(JsonDict{{"replyCastInvite", 2}});
}

void OwnRequestController::invitationWithdrawn()
{
    closeInvitationIfShown();
    stopInvitationTimers();
}
