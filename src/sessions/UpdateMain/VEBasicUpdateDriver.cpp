/*
 * Takes one update from its package URL to a started relaunch tool, as a chain of callbacks on the
 * main thread. downloadUpdate checks the preconditions, empties the cache and starts the transfer;
 * from there downloadDidFinish, verifySignature, extractUpdate, unarchiverDidFinish and
 * installWithToolAndRelaunch follow, each reached only when the step before it succeeded. A failed
 * precondition leaves through refuse, a later failure through end, which reports once and lets the
 * driver go. g_running is shared by all drivers and stays set after a successful end, because the
 * application is about to quit.
 */
#include "UpdateMain/VEBasicUpdateDriver.h"
#include "Platform/ThreadName.h"

#include "Platform/Dispatch.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "UpdateMain/UpdateHttpClient.h"
#include "UpdateMain/UpdateSettings.h"
#include "UpdateMain/UpdateSignature.h"
#include "UpdateMain/VEUnarchiver.h"
#include "Version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>

#include <thread>

#include <sys/stat.h>

using namespace Platform;

namespace {

bool g_running = false; // main thread only
// When set, make() and installLocation() use it in place of the running client's values. It is
// copied at make(), so a driver that exists already keeps its own options.
std::optional<VEBasicUpdateDriver::Options> g_override;

// Upper bound given to the signature fetch. It only limits the transfer: verifyFile still demands
// exactly 64 bytes.
constexpr qint64 kMaxSignatureBytes = 1024;

// The update's lines go to the system log and, since the log folder is
// re-created at once, to the log file as well.
template <typename... Args>
void note(fmt::format_string<Args...> f, Args &&...args)
{
    // Formatted once and then passed on as an argument to "{}", so braces in a URL or path are not
    // taken for format fields.
    const std::string line = fmt::format(f, std::forward<Args>(args)...);
    SysLog("{}", line);
    LogInfo("{}", line);
}

// The package's extension: "tar.gz" counts as one.
QString packageExtension(const QString &name)
{
    // suffix() alone would give "gz" for "a.tar.gz", and unarchiverForPath knows no plain ".gz".
    if (name.endsWith(QLatin1String(".tar.gz")))
        return QStringLiteral("tar.gz");
    return QFileInfo(name).suffix();
}

} // namespace

VEBasicUpdateDriver::Options VEBasicUpdateDriver::systemOptions()
{
    const UpdateSettings settings = UpdateSettings::load();
    // maxPackageBytes and idleTimeoutMs are not set here, so the defaults of the struct hold: 512
    // MiB and 60 seconds.
    Options o;
    o.cachePath = Paths::appCachePath();
    o.location = InstallLocation::running();
    o.publicKey = settings.publicKey;
    o.tls = settings.tlsConfiguration();
    o.processId = QCoreApplication::applicationPid();
    // Detached, because the tool has to outlive this process. Both the result and a positive
    // process id are required before the start counts, since a true result makes the application
    // quit.
    o.startTool = [](const QString &program, const QStringList &arguments) {
        qint64 pid = 0;
        const bool started = QProcess::startDetached(program, arguments, QFileInfo(program).absolutePath(), &pid);
        return started && pid > 0;
    };
    o.notInstallable = notInstallableHandler();
    // Long enough to read the notice; the relaunch tool waits up to two minutes.
    o.restartNoticeMs = 2500;
    return o;
}

VEBasicUpdateDriver::Presenter &VEBasicUpdateDriver::presenter()
{
    // One shared instance, handed out by reference: the application assigns its members, and
    // drivers test a member before calling it.
    static Presenter p;
    return p;
}

InstallLocation VEBasicUpdateDriver::installLocation()
{
    return g_override ? g_override->location : InstallLocation::running();
}

void VEBasicUpdateDriver::reportFailure(UpdateFailure why)
{
    // There is no driver here and so no m_shown to consult; the caller decides whether the user
    // asked for the update.
    if (presenter().failed)
        presenter().failed(why);
}

void VEBasicUpdateDriver::showToUser() { m_shown = true; }

void VEBasicUpdateDriver::setOptionsOverride(std::optional<Options> options) { g_override = std::move(options); }

std::function<void(const QString &)> &VEBasicUpdateDriver::notInstallableHandler()
{
    static std::function<void(const QString &)> handler;
    return handler;
}

std::shared_ptr<VEBasicUpdateDriver> VEBasicUpdateDriver::make()
{
    return make(g_override ? *g_override : systemOptions());
}

std::shared_ptr<VEBasicUpdateDriver> VEBasicUpdateDriver::make(Options options)
{
    // The constructor is private, which std::make_shared could not reach. A shared_ptr must own
    // the driver, as downloadUpdate calls shared_from_this().
    std::shared_ptr<VEBasicUpdateDriver> driver(new VEBasicUpdateDriver(std::move(options)));
    return driver;
}

// The HTTP client is a QObject child of the driver, so it is deleted along with it and the
// destructor has nothing to do.
VEBasicUpdateDriver::VEBasicUpdateDriver(Options options)
    : m_options(std::move(options)), download(new UpdateHttpClient(this))
{
    download->setTlsConfiguration(m_options.tls);
    download->setIdleTimeoutMs(m_options.idleTimeoutMs);
}

VEBasicUpdateDriver::~VEBasicUpdateDriver() = default;

bool VEBasicUpdateDriver::isUpdateRunning() { return g_running; }
void VEBasicUpdateDriver::resetForTesting() { g_running = false; }

// The single exit of a road that has begun. The first call wins: later ones, such as a cancel
// after a failure, return at m_ended, so `finished` is called once at the most.
void VEBasicUpdateDriver::end(UpdateFailure failure, const QString &detail)
{
    if (m_ended)
        return;
    m_ended = true;
    const bool installed = failure == UpdateFailure::None;
    if (!installed) {
        note("zuno,update ended: {}", detail);
        // Cleared before the callbacks run, so that a handler which starts a new update at once is
        // not refused with AnotherUpdateRuns.
        g_running = false;
        if (m_shown && presenter().failed)
            presenter().failed(failure);
    }
    if (m_options.finished)
        m_options.finished(installed, detail);
    download->cancelAll();
    // Let go of ourselves once the current callback has returned.
    auto self = std::move(m_self);
    // The queued lambda holds the last reference of our own, so the object survives until the main
    // queue runs it. Callers rely on this: installWithToolAndRelaunch still reads m_options after
    // end() has returned.
    if (self)
        dispatch_main([self] {});
}

// Used only for the checks at the top of downloadUpdate. Unlike end(), it leaves g_running alone
// and has no m_self to release, since neither was set for this driver yet. The result is false so
// that downloadUpdate can return it directly.
bool VEBasicUpdateDriver::refuse(UpdateFailure failure, const QString &detail)
{
    // Ends before anything was touched: the running update (if any) is not ours.
    m_ended = true;
    // A tree that cannot be replaced is told through notInstallable; the
    // update that runs already is on screen.
    if (m_shown && failure != UpdateFailure::NotInstallable && failure != UpdateFailure::AnotherUpdateRuns &&
        presenter().failed)
        presenter().failed(failure);
    if (m_options.finished)
        m_options.finished(false, detail);
    return false;
}

bool VEBasicUpdateDriver::downloadUpdate(const QUrl &url)
{
    if (g_running) {
        note("zuno,an update is already running; {} is not started", url.toDisplayString());
        return refuse(UpdateFailure::AnotherUpdateRuns, QStringLiteral("another update runs"));
    }
    if (!m_options.location.installable) {
        note("zuno,the client cannot update itself here: {}", m_options.location.reason);
        if (m_options.notInstallable)
            m_options.notInstallable(m_options.location.reason);
        return refuse(UpdateFailure::NotInstallable, m_options.location.reason);
    }
    if (m_options.publicKey.size() != 32) {
        note("zuno,no valid updatePublicKey is configured; the update is not installed");
        return refuse(UpdateFailure::NoPublicKey, QStringLiteral("no public key"));
    }
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        note("zuno,the package address is not https; the update is not installed");
        return refuse(UpdateFailure::NotHttps, QStringLiteral("not https"));
    }
    g_running = true;
    // From here the driver owns itself and the caller may drop its pointer; end() undoes this.
    // Every path below therefore has to reach end(), or the driver would never be freed.
    m_self = shared_from_this();
    m_url = url;
    if (m_shown && presenter().started) {
        // The presenter may keep the cancel function longer than the driver lives. The guarded
        // pointer turns a late click into nothing, and a captured shared_ptr would keep the driver
        // alive instead.
        QPointer<VEBasicUpdateDriver> self(this);
        presenter().started([self] {
            if (self)
                self->cancel();
        });
    }

    // 1. Start from an empty cache folder (log files, archives, earlier
    // packages and tool copies go); the log files are reopened at once.
    removeCacheFolder();

    QPointer<VEBasicUpdateDriver> self(this);
    // The road has begun, so this failure is told through end() and the call still returns true;
    // false is kept for the refusals above.
    if (!prepareTempDir()) {
        cleanUpDownload();
        end(UpdateFailure::InstallFailed, QStringLiteral("the update folder %1 cannot be made").arg(m_tempDir));
        return true;
    }
    note("zuno,downloading the update from {}", url.toDisplayString());
    download->download(
        url, m_options.maxPackageBytes, m_tempDir,
        [self](const QString &suggested) { return self ? self->decideDestination(suggested) : QString(); },
        [self](bool ok, const QString &path, const UpdateHttpClient::Failure &error) {
            if (!self)
                return;
            if (!ok)
                return self->end(error.certificate ? UpdateFailure::CertificateNotTrusted
                                                   : UpdateFailure::DownloadFailed,
                                 QStringLiteral("download failed: %1").arg(error.text));
            self->m_downloadPath = path;
            self->downloadDidFinish();
        },
        [self](qint64 received, qint64 total) {
            if (self && self->m_shown && presenter().progress)
                presenter().progress(received, total);
        });
    return true;
}

// The transfers stop before their folder is deleted, and end() comes last because it lets go of
// the driver. Once the relaunch tool has started, m_ended is set and a cancel does nothing.
void VEBasicUpdateDriver::cancel()
{
    if (m_ended)
        return;
    note("zuno,the update was cancelled by the user");
    // No callback of the transfers comes any more; the unpacking (if it
    // runs) reports to nobody once this driver is gone.
    download->cancelAll();
    cleanUpDownload();
    end(UpdateFailure::Cancelled, QStringLiteral("cancelled"));
}

bool VEBasicUpdateDriver::removeCacheFolder()
{
    const QString path = QDir::cleanPath(m_options.cachePath);
    // Checked before the recursive delete: an absolute path that ends in our
    // own identifier, never the home folder or a root.
    const QString id = QString::fromLatin1(vemora::kBundleIdentifier);
    // cleanPath has dropped a trailing slash, so fileName() is the last folder. With the
    // identifier as ID, "/home/u/.cache/ID" passes, while "/ID" holds a single slash and is
    // refused, as is the relative "cache/ID".
    if (!path.startsWith('/') || QFileInfo(path).fileName() != id || path == QDir::cleanPath(Paths::homeDir()) ||
        path.count('/') < 2) {
        note("zuno,the cache folder {} does not look like ours; it is not removed", path);
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    bool removed = true;
    // lstat looks at the entry itself and not at a link's target. If it fails, as for a folder
    // that does not exist yet, `removed` stays true.
    if (::lstat(native.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
            removed = QFile::remove(path); // a link goes, never what it points at
        else
            removed = QDir(path).removeRecursively();
    }
    // A failure to remove is ignored; the folder and the log files in it are
    // made again at once, so the lines of this update are kept.
    Paths::ensureDir(path);
    Log::reopen();
    note("zuno,cache folder emptied{}", removed ? "" : " (partly)");
    return removed;
}

// Keeps the part after the last slash or backslash. With the bundle name Vemora,
// "../x/Vemora-2.tar.gz" becomes "Vemora-2.tar.gz", while "x/pkg.tar.gz" becomes "Vemora.tar.gz".
// An empty suggestion gives the bare bundle name, for which extractUpdate then finds no
// unarchiver.
QString VEBasicUpdateDriver::packageFileName(const QString &suggested)
{
    // Only a plain file name: no folders, no "..", no control characters.
    QString name = suggested.section('/', -1).section('\\', -1);
    name.remove(QChar('\0'));
    for (QChar &c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = '_';
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.clear();
    const QString bundleName = QString::fromLatin1(vemora::kBundleName);
    if (name.contains(bundleName))
        return name;
    const QString ext = packageExtension(name);
    return ext.isEmpty() ? bundleName : QStringLiteral("%1.%2").arg(bundleName, ext);
}

bool VEBasicUpdateDriver::prepareTempDir()
{
    const QString cache = QDir::cleanPath(m_options.cachePath);
    const QString baseName = QStringLiteral("%1 %2").arg(QString::fromLatin1(vemora::kBundleName), QStringLiteral("1"));
    m_tempDir = cache + '/' + baseName;
    int counter = 1;
    // The first name is normally free, since the cache was just emptied; the numbers matter when
    // the removal was refused or only partly worked. The bound keeps the loop finite.
    while (QFileInfo::exists(m_tempDir) && counter <= 999) {
        m_tempDir = QStringLiteral("%1/%2 %3").arg(cache, baseName).arg(counter);
        ++counter;
    }
    return QDir().mkpath(m_tempDir);
}

QString VEBasicUpdateDriver::decideDestination(const QString &suggestedName)
{
    const QString name = packageFileName(suggestedName);
    note("zuno,the package goes to {}/{}", m_tempDir, name);
    return name;
}

void VEBasicUpdateDriver::downloadDidFinish()
{
    if (m_shown && presenter().checking)
        presenter().checking();
    QUrl sigUrl = m_url;
    // Only the path grows, so a query stays behind it: "/p/a.tar.gz?v=2" becomes
    // "/p/a.tar.gz.sig?v=2". Reading decoded and writing in decoded mode belong together; mixing
    // the modes could encode a percent sign twice.
    sigUrl.setPath(m_url.path(QUrl::FullyDecoded) + QStringLiteral(".sig"), QUrl::DecodedMode);
    QPointer<VEBasicUpdateDriver> self(this);
    download->fetch(sigUrl, kMaxSignatureBytes,
                    [self](bool ok, const QByteArray &body, const UpdateHttpClient::Failure &error) {
                        if (!self)
                            return;
                        if (!ok)
                            return self->end(error.certificate ? UpdateFailure::CertificateNotTrusted
                                                               : UpdateFailure::DownloadFailed,
                                             QStringLiteral("no signature for the package: %1").arg(error.text));
                        self->verifySignature(body);
                    });
}

void VEBasicUpdateDriver::verifySignature(const QByteArray &signature)
{
    QString why;
    if (!UpdateSignature::verifyFile(m_downloadPath, signature, m_options.publicKey, &why)) {
        // Never unpack what we did not sign; the package is dropped.
        QFile::remove(m_downloadPath);
        return end(UpdateFailure::BadSignature, QStringLiteral("the package's signature does not verify: %1").arg(why));
    }
    note("zuno,the package's signature verifies");
    extractUpdate();
}

void VEBasicUpdateDriver::extractUpdate()
{
    // The file name's ending picks the unarchiver, which is why packageFileName preserves the
    // extension. The package unpacks into its own folder, m_tempDir, the one later handed to the
    // relaunch tool.
    std::shared_ptr<VEUnarchiver> unarchiver = VEUnarchiver::unarchiverForPath(m_downloadPath, m_options.location.root);
    if (!unarchiver) {
        note("zuno,Error: No valid unarchiver for {}!", m_downloadPath);
        return unarchiverDidFailWithError(QStringLiteral("Failed to extract update."));
    }
    QPointer<VEBasicUpdateDriver> self(this);
    // The worker uses only the unarchiver, which it shares ownership of. The driver is touched
    // again on the main thread alone, where `self` is tested, because a cancel may have ended it
    // while the unpacking ran.
    std::thread([unarchiver, self] {
        Platform::nameCurrentThread("com.vemora.VemoraPub.unarchive");
        const VEUnarchiver::Result r = unarchiver->extract();
        dispatch_main([self, r] {
            if (!self)
                return;
            if (r.ok)
                self->unarchiverDidFinish(r.topFolder);
            else
                self->unarchiverDidFailWithError(r.error);
        });
    }).detach();
}

void VEBasicUpdateDriver::unarchiverDidFailWithError(const QString &error)
{
    end(UpdateFailure::UnpackFailed, QStringLiteral("unpacking failed: %1").arg(error));
}

void VEBasicUpdateDriver::unarchiverDidFinish(const QString &topFolder)
{
    QString why;
    // A valid signature says nothing about completeness, so the tree is checked before the tool is
    // allowed to swap it in.
    if (!InstallLocation::isCompleteTree(topFolder, &why)) {
        VEUnarchiver::removeUnpacked(topFolder); // nothing of a refused package stays in the cache
        return end(UpdateFailure::UnpackFailed,
                   QStringLiteral("the package is not a complete install tree: %1").arg(why));
    }
    QFile::remove(QDir::cleanPath(m_options.cachePath) + QStringLiteral("/veConfig.plist"));
    note("zuno,prepare to install with tool and relaunch....");
    installWithToolAndRelaunch(true);
}

// Clears the way for QFile::copy, which does not overwrite. An existing entry is removed, and its
// parent folder then surely exists; otherwise the parent is created.
bool VEBasicUpdateDriver::preparePathForRelaunchTool(const QString &path, QString *error)
{
    const QFileInfo fi(path);
    // exists() follows links and is false for a dangling one, hence the second test. A link to a
    // folder goes to QFile::remove, so the link is deleted and not the folder's content.
    if (fi.exists() || fi.isSymLink()) {
        const bool removed = fi.isDir() && !fi.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
        if (!removed) {
            *error = QStringLiteral("cannot remove %1").arg(path);
            return false;
        }
        return true;
    }
    if (!QDir().mkpath(fi.absolutePath())) {
        *error = QStringLiteral("cannot create %1").arg(fi.absolutePath());
        return false;
    }
    return true;
}

void VEBasicUpdateDriver::installWithToolAndRelaunch(bool relaunch)
{
    const QString source = m_options.location.tool;
    note("relaunch tool source={}", source);
    if (!QFileInfo(source).isFile()) {
        return end(UpdateFailure::InstallFailed,
                   QStringLiteral("zuno,autoupdate is damaged. %1 is missing").arg(QStringLiteral("Autoupdate")));
    }
    // The copy is named after the running executable: "vemora" gives "vemora (Autoupdate)" in the
    // cache folder.
    QString name = QFileInfo(m_options.location.executable).fileName();
    if (name.isEmpty()) {
        note("zuno,Unable to get bundlePath");
        name = QString::fromLatin1(vemora::kBundleName);
    }
    const QString target = QStringLiteral("%1/%2 (Autoupdate)").arg(QDir::cleanPath(m_options.cachePath), name);
    QString error;
    if (!preparePathForRelaunchTool(target, &error))
        return end(UpdateFailure::InstallFailed, error);
    if (!QFile::copy(source, target))
        return end(UpdateFailure::InstallFailed, QStringLiteral("cannot copy the relaunch tool to %1").arg(target));
    // QFile::copy carries over the source's permissions. They are replaced by owner-only read,
    // write and execute, so the copy can be started whatever mode the installed tool had.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_relaunchPath = target;

    const QStringList arguments{
        m_options.location.root,              // the install tree to replace
        m_options.location.root,              // the tree to start again
        QString::number(m_options.processId), // the process to wait for
        m_tempDir,                            // holds the unpacked tree
        relaunch ? QStringLiteral("1") : QStringLiteral("0"),
        QStringLiteral("1"),
    };
    note("zuno,pathToRelaunch={},relaunchToolPath={}", m_options.location.root, m_relaunchPath);
    // This class has written only below the cache folder so far, so a tool that does not start
    // leaves the installed client in place.
    if (!m_options.startTool || !m_options.startTool(m_relaunchPath, arguments))
        return end(UpdateFailure::InstallFailed, QStringLiteral("the relaunch tool could not be started"));
    // The tool runs: now the application may quit, once the user has been
    // told that it restarts.
    const bool shown = m_shown && presenter().restarting;
    end(UpdateFailure::None, QStringLiteral("the relaunch tool runs"));
    // Without a visible notice, or with no time set for it, the quit request goes out at once.
    if (!shown || m_options.restartNoticeMs <= 0) {
        if (shown)
            presenter().restarting();
        terminateApp();
        return;
    }
    presenter().restarting();
    // The delay is in seconds, so 2500 ms become 2.5. The lambda captures nothing, because the
    // driver is normally gone by the time it runs.
    dispatch_after(m_options.restartNoticeMs / 1000.0, DispatchQueue::main(),
                   [] { NotificationCenter::defaultCenter().post("TerminateSelfForUpdate"); });
}

void VEBasicUpdateDriver::cleanUpDownload()
{
    // An empty path would make QDir mean the current working directory, and the recursive removal
    // would then delete that.
    if (m_tempDir.isEmpty())
        return;
    if (!QDir(m_tempDir).removeRecursively())
        note("zuno,cannot remove {}", m_tempDir);
}

void VEBasicUpdateDriver::terminateApp() { NotificationCenter::defaultCenter().post("TerminateSelfForUpdate"); }
