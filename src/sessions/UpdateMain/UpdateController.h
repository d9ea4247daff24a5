#pragma once
// The update check: asks the update service whether a newer build exists and
// acts on the answer (a dialog notification, a forced installation, "nothing
// to do" or "the service was unreachable"). Two owners each keep one: the
// application delegate (check kind 0 at launch) and the About window (kind 1).
//
// Thread rule: main thread only; every outcome is delivered on the main
// thread, later than the call.

#include "UpdateMain/UpdateRequest.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

#include "UpdateMain/UpdateHttpClient.h"

// Why an update check failed; the About window's message names it. Posted
// as the object of "update_requestFail".
enum class UpdateCheckFailure { Unreachable, NoService, CertificateNotTrusted };

class UpdateController : public QObject {
    Q_OBJECT
public:
    explicit UpdateController(QObject *parent = nullptr);
    ~UpdateController() override;

    // 0: the launch-time check, 1: the About window's check; any other
    // value behaves as 0 but posts no dialog notification.
    void getSoftwareUpdate(int kind);
    // Installs from updateURL with a new driver (the driver lives until its
    // road ends; one update runs at a time). `userAsked`: the user pressed
    // "Update Now", so the road is shown (progress, failures, the restart);
    // a forced update fails quietly.
    void UpdateSoftware(bool userAsked = true);

    // The package address of the last reply that offered an update.
    QUrl updateURL() const { return m_updateURL; }

    // Where the request's machine facts come from (tests give fixed ones).
    struct Sources {
        std::function<UpdateRequest::Facts()> facts;
        std::function<QStringList()> preferredLanguages;
        std::function<QString()> kernelRelease;
    };
    void setSources(Sources sources) { m_sources = std::move(sources); }
    static Sources systemSources();

signals:
    // A check's outcome has been handled (after its notification, if any).
    void checkFinished();

private:
    void handleResponse(int kind, const UpdateHttpClient::Response &r);
    void handleReply(int kind, const QByteArray &body, const UpdateRequest::Reply &reply);
    void handleFailure(const QString &why, UpdateCheckFailure kind);

    UpdateHttpClient *manager;
    QUrl m_updateURL;
    Sources m_sources;
};
