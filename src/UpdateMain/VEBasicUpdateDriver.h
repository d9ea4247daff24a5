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
// One update runs at a time. Every failure ends the road with log lines only,
// except an install tree that cannot be replaced, which the user is told to
// update through the package manager.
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
    };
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

    // Starts the road; false when it ends at once (another update runs, the
    // tree cannot be replaced, no key, not https).
    bool downloadUpdate(const QUrl &url);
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
    void end(bool installed, const QString &detail);
    bool refuse(const QString &detail);

    Options m_options;
    std::shared_ptr<VEBasicUpdateDriver> m_self; // alive until the road ends
    UpdateHttpClient *download;
    QUrl m_url;
    QString m_downloadPath;
    QString m_tempDir;
    QString m_relaunchPath;
    bool m_ended = false;
};
