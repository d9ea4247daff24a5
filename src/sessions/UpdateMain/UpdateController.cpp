/*
 * Runs one update check from its request to its outcome. `getSoftwareUpdate` turns the settings
 * and machine facts into a form POST, `handleResponse` separates failed requests and unreadable
 * replies from usable ones, and `handleReply` acts on what is offered: a log line, a notification
 * or an immediate download. `m_updateURL` links the check to the installation: `handleReply`
 * writes it and `UpdateSoftware` reads it, so nothing can be installed before a reply has offered
 * a package. `checkFinished` follows the handling of an outcome, provided the controller still
 * exists by then.
 */
#include "UpdateMain/UpdateController.h"

#include "App/VemoraGlobal.h"
#include "Platform/Dispatch.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "UpdateMain/BundleVersion.h"
#include "UpdateMain/UpdateHttpClient.h"
#include "UpdateMain/UpdateSettings.h"
#include "UpdateMain/VEBasicUpdateDriver.h"
#include "Version.h"

#include <QLocale>
#include <QPointer>

#include <sys/utsname.h>

using namespace Platform;

namespace {
constexpr qint64 kMaxReplyBytes = 256 * 1024;
constexpr int kRequestIdleMs = 30000;

// The reply in the log, bounded: it comes from the network.
QByteArray forLog(const QByteArray &body) { return body.size() > 2048 ? body.left(2048) + "..." : body; }
} // namespace

// `manager` is a child object, so Qt deletes it together with the controller.
UpdateController::UpdateController(QObject *parent)
    : QObject(parent), manager(new UpdateHttpClient(this)), m_sources(systemSources())
{
    manager->setIdleTimeoutMs(kRequestIdleMs);
}

UpdateController::~UpdateController() = default;

UpdateController::Sources UpdateController::systemSources()
{
    Sources s;
    s.preferredLanguages = [] {
        QStringList langs = QLocale::system().uiLanguages();
        // Both the locale field and the Accept-Language header are built from this list; the
        // fallback keeps them from being empty.
        if (langs.isEmpty())
            langs << QStringLiteral("en");
        return langs;
    };
    // The language function is captured by copy because the local `s` is gone by the time `facts`
    // is called.
    s.facts = [languages = s.preferredLanguages] {
        UpdateRequest::Facts f;
        f.appKey = UpdateSettings::load().appKey;
        f.versionCode = bundleVersion();
        f.model = VemoraGlobal::machineModel();
        f.locale = languages().value(0);
        f.macAddress = VemoraGlobal::getMineMacAddress();
        return f;
    };
    s.kernelRelease = [] {
        // When `uname` fails the release is empty and the user agent ends in "(Linux )"; the check
        // still goes ahead.
        struct utsname u {};
        return uname(&u) == 0 ? QString::fromUtf8(u.release) : QString();
    };
    return s;
}

void UpdateController::getSoftwareUpdate(int kind)
{
    const UpdateSettings settings = UpdateSettings::load();
    const std::optional<QUrl> url = UpdateRequest::serviceUrl(settings.serviceHost);
    // Both callbacks below run after this function has returned, when the controller may already
    // be deleted; the guarded pointer is then null and they do nothing.
    QPointer<UpdateController> self(this);
    if (!url || settings.appKey.isEmpty()) {
        // Nothing to ask: fail at once, without touching the network.
        dispatch_main([self] {
            if (self) {
                self->handleFailure(
                    QStringLiteral("no update service is configured (updateServiceHost, updateServiceAppKey)"),
                    UpdateCheckFailure::NoService);
                emit self->checkFinished();
            }
        });
        return;
    }

    const UpdateRequest::Facts facts = m_sources.facts();
    const QByteArray body = UpdateRequest::formBody(UpdateRequest::requestFields(facts));
    const std::map<QByteArray, QByteArray> headers{
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"User-Agent", UpdateRequest::userAgent(QStringLiteral("vemora"), QString::fromLatin1(vemora::kShortVersion),
                                                m_sources.kernelRelease())},
        {"Accept-Language", UpdateRequest::acceptLanguage(m_sources.preferredLanguages())},
    };
    // Must come before `post`, which copies the client's TLS configuration into the request.
    // Setting it per check lets a changed CA file take effect without a restart.
    manager->setTlsConfiguration(settings.tlsConfiguration());
    manager->post(*url, body, headers, kMaxReplyBytes, [self, kind](const UpdateHttpClient::Response &r) {
        if (!self)
            return;
        self->handleResponse(kind, r);
        // Handling the response posts notifications, and a receiver may delete the controller, so
        // the pointer is tested again before the signal.
        if (self)
            emit self->checkFinished();
    });
}

// `transportOk` only says that a reply arrived, so an HTTP 503 passes the first test and is turned
// down by `parseReply` as a status error. Both cases are reported as `Unreachable`; the log text
// tells them apart.
void UpdateController::handleResponse(int kind, const UpdateHttpClient::Response &r)
{
    UpdateController *self = this;
    {
        if (!r.transportOk)
            return self->handleFailure(r.error, r.certificate ? UpdateCheckFailure::CertificateNotTrusted
                                                              : UpdateCheckFailure::Unreachable);
        UpdateRequest::Reply reply;
        const UpdateRequest::ReplyError e = UpdateRequest::parseReply(r.status, r.contentType, r.body, &reply);
        if (e != UpdateRequest::ReplyError::None)
            return self->handleFailure(QStringLiteral("%1 (status %2, type %3)")
                                           .arg(QString::fromLatin1(UpdateRequest::replyErrorText(e)))
                                           .arg(r.status)
                                           .arg(QString::fromLatin1(r.contentType)),
                                       UpdateCheckFailure::Unreachable);
        self->handleReply(kind, r.body, reply);
    }
}

void UpdateController::handleReply(int kind, const QByteArray &body, const UpdateRequest::Reply &reply)
{
    LogInfo("zuno,,,,, update post success,,,,{}", forLog(body));
    auto &center = NotificationCenter::defaultCenter();
    if (!reply.isObject) {
        LogInfo("update: the reply is not a JSON object; nothing is offered");
        return;
    }
    if (!reply.needUpdate) {
        LogWarn("no need to update...");
        // Only the check of kind 1 announces that there is nothing to do; the launch check ends
        // without a notification.
        if (kind == 1)
            center.post("noNeedUpdate");
        return;
    }
    LogInfo("zuno, available update...");
    if (!reply.hasPackageUrl)
        return;
    // A refused address returns before the assignment below, so `m_updateURL` keeps its earlier
    // value.
    const std::optional<QUrl> url = UpdateRequest::packageUrl(reply.packageUrlText);
    if (!url) {
        LogError("update: the package address is not an https URL; nothing is offered");
        return;
    }
    // Stored before the flag is looked at, because `UpdateSoftware` takes its address from here,
    // both for the forced call below and for a later one by the user.
    m_updateURL = *url;
    // A flag of 2 or more installs without asking; 1, 0 or a missing flag (read as 0) leads to the
    // dialog notification.
    if (reply.updateFlag >= 2) {
        UpdateSoftware(false);
        LogInfo("need update immediately...");
        return;
    }
    const QString text = reply.updateInfo.isEmpty() ? Localized("DefaultUpdateLog") : reply.updateInfo;
    if (kind == 1)
        center.post("popUpdateDialog", text);
    else if (kind == 0)
        center.post("app_popUpdateDialog", text);
}

// The detailed text goes to the log only; observers receive just the enum value.
void UpdateController::handleFailure(const QString &why, UpdateCheckFailure kind)
{
    LogError("zuno,update request fail,msg-->{}", why);
    NotificationCenter::defaultCenter().post("update_requestFail", kind);
}

void UpdateController::UpdateSoftware(bool userAsked)
{
    // A default-constructed `QUrl` is invalid, which is how "nothing offered yet" is recognised.
    if (!m_updateURL.isValid()) {
        LogInfo("update: no package has been offered yet");
        if (userAsked)
            VEBasicUpdateDriver::reportFailure(UpdateFailure::NoUpdateService);
        return;
    }
    // This pointer is dropped on return while the download goes on, so the driver's lifetime must
    // not depend on it.
    std::shared_ptr<VEBasicUpdateDriver> driver = VEBasicUpdateDriver::make();
    if (userAsked)
        driver->showToUser();
    driver->downloadUpdate(m_updateURL);
}
