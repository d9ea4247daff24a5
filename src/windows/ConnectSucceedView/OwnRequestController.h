#pragma once
// The user's own requests to the moderator (cast, host preview, full screen,
// file sharing) and the receiver's invitations to cast.
//
// An own request: "requestCast" with the kind's code, the notice with the
// kind's identifier (its button cancels), an 11 s time-out. A cancelled
// request is not carried out by a late grant; a new request of the kind is
// not cancelled. An invitation: the invitation window with its countdown and
// an 11 s time-out that declines it, or at once by the auto-accept setting.
//
// The controller reaches the notice through its presenter and every other
// window, and what a grant carries out, through the hooks.
//
// Thread rule: main thread only.

#include "ConnectSucceedView/RoomPolicy.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <string>

class NoticePresenter;
class SessionTimer;

class OwnRequestController {
public:
    static constexpr double kRequestTimeoutSeconds = 11.0;
    // The invitation window's confirm identifier.
    static constexpr const char *kInvitationIdentifier = "cast_serverInviteCast";

    struct OwnRequest {
        RequestKind kind;
        const char *identifier; // the notice's button identifier while it waits
        int requestCode;        // "requestCast"'s value
        bool cancelled = false;
    };

    struct Hooks {
        // The session's timer of this name (stopped at the end).
        std::function<SessionTimer *(const std::string &name)> timer;
        // A notice (the invitation window closes first).
        std::function<void(const QString &text, const QString &buttonTitle, const QString &identifier)> warn;
        // Whether a time-out of this kind still concerns the user.
        std::function<bool(RequestKind)> stillWaiting;
        // The moderator granted this kind.
        std::function<void(RequestKind)> granted;
        // The session has ended; a cast is running.
        std::function<bool()> ended;
        std::function<bool()> mirroring;
        // The screen may be recorded (else the user was prompted).
        std::function<bool()> screenRecordingAllowed;
        // The invitation is taken: the cast starts.
        std::function<void()> acceptInvitation;
        // The invitation window: shown with this text, closed, its confirm
        // identifier ("" when never shown), visible, titles back to the
        // plain ones, the seconds left.
        std::function<void(const QString &text)> showInvitation;
        std::function<void()> closeInvitation;
        std::function<QString()> invitationIdentifier;
        std::function<bool()> invitationVisible;
        std::function<void()> plainInvitationTitles;
        std::function<void(int seconds)> setInvitationTimeLeft;
    };

    OwnRequestController(std::shared_ptr<NoticePresenter> notice, Hooks hooks);

    // ---- Own requests ----------------------------------------------------------
    void send(RequestKind kind);
    // The user's cancel of the pending request of this kind.
    void cancel(RequestKind kind);
    // The moderator's answer ("replyCastRequest"): 1 granted, 0 refused, 2 timed out.
    void reply(std::int64_t value);
    // The request's 11 s ran out: the time-out notice, nothing sent.
    void timedOut();
    void stopTimeout();
    bool isCancelled(RequestKind kind) const { return row(kind).cancelled; }
    const OwnRequest &row(RequestKind kind) const;

    // ---- Invitations -----------------------------------------------------------
    void invite(const QString &invitation);
    void confirmInvitation();
    void refuseInvitation() { stopInvitationTimers(); }
    // The receiver withdrew its invitation.
    void invitationWithdrawn();
    // The invitation's 11 s ran out: declined unless a cast runs.
    void invitationTimedOut();
    void stopInvitationTimers();

private:
    OwnRequest *byIdentifier(const QString &identifier);
    void closeInvitationIfShown();
    void startInvitationCountdown();

    std::shared_ptr<NoticePresenter> m_notice;
    Hooks m_hooks;
    std::array<OwnRequest, 4> m_requests{{
        {RequestKind::Cast, "cast_initiativeRequest", 7},
        {RequestKind::HostPreview, "ifp_initiativeRequest", 9},
        {RequestKind::FullScreen, "cast_initiativeFullScreen", 8},
        {RequestKind::ShareFile, "filzAdove_initiativeRequest", 7},
    }};
    int m_invitationSecondsLeft = 0;
};
