/*
 * Keeps the user's answer about remote control in the user defaults and asks for it with a message
 * box. The box's click handler stores the answer and then reports it to the caller; the permission
 * check reads only the stored value and treats a missing answer as a refusal.
 */
#include "Platform/Accessibility.h"

#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace Platform::Accessibility {
namespace {
// Becomes null by itself when the box is deleted on close, which is what allows a next request.
QPointer<QMessageBox> g_dialog; // main thread only
} // namespace

std::optional<bool> remoteControlConsent()
{
    const auto v = UserDefaults::standard().object(kConsentKey);
    if (!v)
        return std::nullopt;
    return v->toBool();
}

bool AXIsProcessTrusted() { return remoteControlConsent().value_or(false); }

void setRemoteControlConsent(bool allowed)
{
    UserDefaults::standard().setBool(kConsentKey, allowed);
    UserDefaults::standard().synchronize();
}

bool isConsentDialogShowing() { return !g_dialog.isNull(); }

bool requestRemoteControlConsent(const QString &title, const QString &text, std::function<void(bool)> done)
{
    if (!g_dialog.isNull())
        return false;
    auto *box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("remoteControlConsentDialog");
    QPushButton *allow = box->addButton(Localized("RemoteControl_ConsentAllow"), QMessageBox::AcceptRole);
    QPushButton *deny = box->addButton(Localized("RemoteControl_ConsentDeny"), QMessageBox::RejectRole);
    allow->setAccessibleName(allow->text());
    deny->setAccessibleName(deny->text());
    // Pressing Enter without choosing refuses rather than allows.
    box->setDefaultButton(deny);
    // Escape and closing the window count as a click on this button, so they reach the handler
    // below too.
    box->setEscapeButton(deny);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [allow, deny, done](QAbstractButton *clicked) {
        if (clicked != allow && clicked != deny)
            return;
        const bool allowed = clicked == allow;
        // Stored before done runs, so the callback already sees the new answer.
        setRemoteControlConsent(allowed);
        LogInfo("remote control consent: {}", allowed ? "allowed" : "not allowed");
        if (done)
            done(allowed);
    });
    g_dialog = box;
    box->open();
    return true;
}

} // namespace Platform::Accessibility
