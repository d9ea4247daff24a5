#pragma once
// Installs an offered update: empties the application cache folder (and
// reopens the log files in it at once), downloads the package into it,
// fetches the package's detached Ed25519 signature (the package URL with
// ".sig" appended) and verifies it before anything is unpacked, unpacks the
// install tree, copies the relaunch tool out of the install tree into the
// cache folder, starts it and, only once it runs, posts
// "TerminateSelfForUpdate". The tool waits for this process to end, swaps the
// trees and starts the new client.
//
// One update runs at a time. An update the user started (showToUser) is shown
// by the application's presenter: the download's progress, the reason of any
// failure, and that the client restarts, said before it quits. A forced
// update the user did not ask for fails with log lines only, except an
// install tree that cannot be replaced, which the user is told to update
// through the package manager.
//
// Ownership: make() gives a driver that keeps itself alive until its road
// ends. Thread rule: main thread only; the unpacking runs on a worker thread
// and reports back on the main thread.

#include "UpdateMain/InstallLocation.h"

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class UpdateHttpClient;

// Why an update's road ended without installing.
enum class UpdateFailure {
    None,
    AnotherUpdateRuns,
    NotInstallable,  // the install tree cannot be replaced by this client
    NoUpdateService, // nothing was offered, or no service is set
    NoPublicKey,     // no key to check packages with
    NotHttps,        // the package address
    DownloadFailed,  // the package or its signature could not be fetched
    CertificateNotTrusted,
    BadSignature,
    UnpackFailed,  // unpacking, or not a complete install tree
    InstallFailed, // the relaunch tool could not be prepared or started
    Cancelled,     // by the user
};

class VEBasicUpdateDriver : public QObject, public std::enable_shared_from_this<VEBasicUpdateDriver> {
    Q_OBJECT
public:
    struct Options {
        QString cachePath;        // the application cache folder
        InstallLocation location; // the running client's install tree
        QByteArray publicKey;     // 32-byte Ed25519 key
        QSslConfiguration tls;
        qint64 processId = 0;
        qint64 maxPackageBytes = qint64(512) * 1024 * 1024;
        int idleTimeoutMs = 60000;
        // Starts the relaunch tool detached; true when it runs.
        std::function<bool(const QString &program, const QStringList &arguments)> startTool;
        // Tells the user to update through the package manager.
        std::function<void(const QString &reason)> notInstallable;
        // Called once when the road ends (installed: the tool was started).
        std::function<void(bool installed, const QString &detail)> finished;
        // Time between saying that the client restarts and asking it to quit.
        int restartNoticeMs = 0;
    };
    // What the user sees of an update they started (the application's
    // progress window). Main thread; each member may be empty.
    struct Presenter {
        // The road began; `cancel` ends it while it downloads or unpacks.
        std::function<void(std::function<void()> cancel)> started;
        // Package bytes so far and its length (-1 unknown).
        std::function<void(qint64 received, qint64 total)> progress;
        // The package is downloaded; its signature and contents are checked.
        std::function<void()> checking;
        std::function<void(UpdateFailure why)> failed;
        // The relaunch tool runs: the client quits to install in restartNoticeMs.
        std::function<void()> restarting;
    };
    static Presenter &presenter();
    // The install tree an update would replace (the override's in tests).
    static InstallLocation installLocation();
    // The options of the running client (settings, install tree, cache folder).
    static Options systemOptions();
    // Tests: the options every later make() uses (nothing = the system's).
    static void setOptionsOverride(std::optional<Options> options);
    // How the running client tells the user to update through the package
    // manager (set by the application, which owns the windows).
    static std::function<void(const QString &reason)> &notInstallableHandler();

    static std::shared_ptr<VEBasicUpdateDriver> make();
    static std::shared_ptr<VEBasicUpdateDriver> make(Options options);
    ~VEBasicUpdateDriver() override;

    // The road is shown to the user through presenter() (call before
    // downloadUpdate: the user asked for this update).
    void showToUser();
    // Starts the road; false when it ends at once (another update runs, the
    // tree cannot be replaced, no key, not https).
    bool downloadUpdate(const QUrl &url);
    // Ends a road that still downloads or unpacks; nothing is installed.
    void cancel();
    // Reports a failure found before a driver could start (the presenter's
    // failed, when the user asked).
    static void reportFailure(UpdateFailure why);
    // True while an update's road runs (and after it started the tool).
    static bool isUpdateRunning();
    // Tests: forget an update that started its tool (the client would have quit).
    static void resetForTesting();

    QString downloadPath() const { return m_downloadPath; }
    QString tempDir() const { return m_tempDir; }
    QString relaunchPath() const { return m_relaunchPath; }

    // The package's file name in the cache: the server's suggestion reduced
    // to a plain file name, kept when it holds the bundle name, else the
    // bundle name with the suggestion's extension.
    static QString packageFileName(const QString &suggested);

private:
    explicit VEBasicUpdateDriver(Options options);

    // The folder that receives the package ("Vemora 1", then "Vemora 1 1"...).
    bool prepareTempDir();
    // The file name for the server's suggestion.
    QString decideDestination(const QString &suggestedName);
    void downloadDidFinish();
    void verifySignature(const QByteArray &signature);
    void extractUpdate();
    void unarchiverDidFinish(const QString &topFolder);
    void unarchiverDidFailWithError(const QString &error);
    void installWithToolAndRelaunch(bool relaunch);
    bool preparePathForRelaunchTool(const QString &path, QString *error);
    void cleanUpDownload();
    void terminateApp();
    bool removeCacheFolder();
    void end(UpdateFailure failure, const QString &detail);
    bool refuse(UpdateFailure failure, const QString &detail);

    Options m_options;
    std::shared_ptr<VEBasicUpdateDriver> m_self; // alive until the road ends
    UpdateHttpClient *download;
    QUrl m_url;
    QString m_downloadPath;
    QString m_tempDir;
    QString m_relaunchPath;
    bool m_ended = false;
    bool m_shown = false;
};
