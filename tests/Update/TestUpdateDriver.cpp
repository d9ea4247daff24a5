// The update driver against a fake HTTPS service: only a package whose
// signature verifies is unpacked, hostile packages and names stay inside the
// update folder, one update runs at a time, and the application is asked to
// quit only once the relaunch tool runs.
#include "UpdateTestEnv.h"
#include "UpdateTestKit.h"

#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "UpdateMain/InstallLocation.h"
#include "Others/FlatButton.h"
#include "UpdateMain/UpdateController.h"
#include "UpdateMain/UpdateProgressWindow.h"
#include "UpdateMain/VEBasicUpdateDriver.h"
#include "UpdateMain/VEUnarchiver.h"
#include "UpdateMain/UpdateSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace updatetest;

namespace {

// Creates the missing parent folders and replaces an existing file. Empty `perms` leaves the
// permissions the system gave it. False means that the file could not be opened; a failed write is
// not reported.
bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions perms = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(content);
    f.close();
    if (perms)
        f.setPermissions(perms);
    return true;
}

// A missing or unreadable file gives the same empty result as an empty file, so a test that must
// tell them apart checks for existence as well.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

constexpr QFile::Permissions kExec = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// A throw-away install tree of the "running" client.
QString makeInstallTree(const QString &root)
{
    // The client and the relaunch tool are enough for InstallLocation to call the tree complete;
    // without the tool it answers "not a complete install tree". The tool has a text of its own so
    // that a copy of it can be recognised.
    writeFile(root + "/bin/vemora", "#!/bin/sh\n", kExec);
    writeFile(root + "/libexec/vemora/vemora-autoupdate", "#!/bin/sh\n# the relaunch tool\n", kExec);
    return root;
}

struct DriverFixture : ::testing::Test {
    static void SetUpTestSuite() { xdg(); }
    TestPki pki;
    QTemporaryDir work;
    std::unique_ptr<SigningKey> key, otherKey;
    std::unique_ptr<FakeUpdateService> service;
    QString cache;
    // What the driver did.
    std::vector<std::string> events;
    // One entry for each start: the program first, then its arguments.
    std::vector<QStringList> toolStarts;
    bool toolStartResult = true;
    // runDriver waits for this to rise above zero, so it must be set back to zero before another
    // run, or the wait would end at once on the earlier result.
    int finishedCount = 0;
    bool installed = false;
    QString detail;

    void SetUp() override
    {
        ASSERT_TRUE(pki.ok);
        key = std::make_unique<SigningKey>(work.path(), "signing");
        otherKey = std::make_unique<SigningKey>(work.path(), "other");
        ASSERT_TRUE(key->ok && otherKey->ok);
        service = std::make_unique<FakeUpdateService>(pki.serverCert, pki.serverKey);
        ASSERT_TRUE(service->ok());
        cache = qEnvironmentVariable("XDG_CACHE_HOME") + "/com.vemora.VemoraPub";
        // An update left running by an earlier test would otherwise make the driver refuse this
        // one.
        VEBasicUpdateDriver::resetForTesting();
        // The quit request is only recorded, in the same list as the tool's start, so tests can
        // compare their order. `this` is the observer's identity and is removed in TearDown,
        // before the fixture goes.
        Platform::NotificationCenter::defaultCenter().addObserver(
            "TerminateSelfForUpdate", this, [this](const Platform::Notification &) { events.push_back("terminate"); });
    }
    void TearDown() override
    {
        Platform::NotificationCenter::defaultCenter().removeObserver(this);
        // The presenter is shared by the whole process and may hold functions that refer to a
        // finished test.
        VEBasicUpdateDriver::presenter() = {};
        VEBasicUpdateDriver::setOptionsOverride(std::nullopt);
        VEBasicUpdateDriver::resetForTesting();
    }

    // Builds a fresh set at each call and writes the small install tree again at the same path.
    // The functions capture the fixture, so the options must not be used after it is gone.
    VEBasicUpdateDriver::Options options()
    {
        VEBasicUpdateDriver::Options o;
        o.cachePath = cache;
        o.location = InstallLocation::forExecutable(makeInstallTree(work.path() + "/opt/vemora") + "/bin/vemora");
        EXPECT_TRUE(o.location.installable) << o.location.reason.toStdString();
        o.publicKey = key->rawPublic;
        UpdateSettings s;
        // The fake service's certificate comes from the test's own authority, so without this file
        // the TLS connection would be refused.
        s.caFile = pki.caCert;
        o.tls = s.tlsConfiguration();
        // A number that is easy to recognise; it comes back as the text "4242" among the tool's
        // arguments.
        o.processId = 4242;
        // Stands in for launching a process: nothing is run, the call is recorded, and the test
        // decides the answer.
        o.startTool = [this](const QString &program, const QStringList &args) {
            events.push_back("tool");
            toolStarts.push_back(QStringList{program} + args);
            return toolStartResult;
        };
        o.finished = [this](bool ok, const QString &d) {
            ++finishedCount;
            installed = ok;
            detail = d;
        };
        return o;
    }

    // A signed package served at `path` (its signature at path + ".sig").
    QByteArray servePackage(const std::string &path, const std::vector<TarEntry> &entries,
                            const std::string &disposition = {})
    {
        // Each call overwrites the same work file and leaves it on disk, so a test can sign the
        // last package again with another key.
        const QString file = work.path() + "/package.tar.gz";
        EXPECT_TRUE(writeTarGz(file, entries));
        const QByteArray bytes = readFile(file);
        service->serve(path, bytes, disposition);
        service->serve(path + ".sig", key->sign(file));
        return bytes;
    }

    // True means only that the update came to an end, also when it was refused; `installed` and
    // `detail` tell how. False means that it did not start or did not end within thirty seconds.
    bool runDriver(const QString &url)
    {
        auto driver = VEBasicUpdateDriver::make(options());
        if (!driver->downloadUpdate(QUrl(url)))
            return false;
        // The caller's handle is dropped while the download runs: the update has to finish without
        // anyone outside holding the driver.
        driver.reset();
        return testsupport::waitUntil([this] { return finishedCount > 0; }, std::chrono::seconds(30));
    }

    // Returns the first folder found inside a folder of the cache, or an empty string. Files such
    // as the downloaded package do not count. It relies on the driver emptying the cache at its
    // start, so that a tree from an earlier run is not taken for this one's.
    QString unpackedTree() const
    {
        for (const QString &d : QDir(cache).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString &top : QDir(cache + "/" + d).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                return cache + "/" + d + "/" + top;
        return {};
    }
};

} // namespace

TEST_F(DriverFixture, OnlyAPackageWhoseSignatureVerifiesIsUnpacked)
{
    const std::vector<TarEntry> tree = installTree("vemora-2");
    struct Case {
        const char *what;
        bool tamper, wrongKey, missingSig;
    } cases[] = {
        {"good", false, false, false},
        {"tampered package", true, false, false},
        {"signed with another key", false, true, false},
        {"no signature", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VEBasicUpdateDriver::resetForTesting();
        finishedCount = 0;
        toolStarts.clear();
        events.clear();
        // Each case has its own path, such as "/t/Vemora-2.tar.gz" for the tampered package, so
        // nothing served for one case can answer another's requests.
        const std::string path = std::string("/") +
                                 (c.tamper       ? "t"
                                  : c.wrongKey   ? "w"
                                  : c.missingSig ? "m"
                                                 : "g") +
                                 "/Vemora-2.tar.gz";
        const QString pkgFile = work.path() + "/package.tar.gz";
        ASSERT_TRUE(writeTarGz(pkgFile, tree));
        QByteArray bytes = readFile(pkgFile);
        // Signed before the package is tampered with, so the signature belongs to the untouched
        // bytes.
        QByteArray sig = (c.wrongKey ? otherKey : key)->sign(pkgFile);
        ASSERT_EQ(sig.size(), 64);
        // One flipped bit in the middle; the length stays the same, so a comparison of sizes would
        // not notice it.
        if (c.tamper)
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
        service->serve(path, bytes);
        if (c.missingSig)
            service->serveStatus(path + ".sig", 404);
        else
            service->serve(path + ".sig", sig);

        // openssl judges what was served, against the configured key.
        const QString servedFile = work.path() + "/served.tar.gz";
        writeFile(servedFile, bytes);
        // A second, independent verdict to hold the driver's against. In the last case the
        // signature itself is good but is not served, so it is ruled out here by hand.
        const bool opensslGood = !c.missingSig && key->opensslVerifies(servedFile, sig);

        ASSERT_TRUE(runDriver(service->url(QString::fromStdString(path))));
        const bool unpacked = !unpackedTree().isEmpty();
        EXPECT_EQ(unpacked, opensslGood);
        // The comparison with openssl alone would also hold if every signature were bad and
        // nothing were ever unpacked; this ties the result to the one case that must succeed.
        EXPECT_EQ(unpacked, std::string(c.what) == "good");
        EXPECT_EQ(installed, unpacked) << detail.toStdString();
        EXPECT_EQ(toolStarts.size(), unpacked ? 1u : 0u);
        if (unpacked) {
            EXPECT_EQ(readFile(unpackedTree() + "/share/vemora/notes.txt"), "new");
            // The link must arrive as a link, not as a copy of what it points to.
            EXPECT_TRUE(QFileInfo(unpackedTree() + "/share/vemora/client").isSymLink());
        }
    }
}

TEST_F(DriverFixture, TheToolGetsItsSixArgumentsAndQuitComesOnlyAfterItStarted)
{
    // The file name suggested by the server tries to climb three folders up; the URL's own name is
    // plain.
    servePackage("/Vemora-2.tar.gz", installTree("vemora-2"), "../../../Vemora evil.tar.gz");
    // The failing start goes first. It must leave the driver able to run the whole update again,
    // and it must not ask for a quit, since no tool would then bring the client back.
    for (bool starts : {false, true}) {
        SCOPED_TRACE(starts ? "tool starts" : "tool does not start");
        VEBasicUpdateDriver::resetForTesting();
        finishedCount = 0;
        events.clear();
        toolStarts.clear();
        toolStartResult = starts;
        ASSERT_TRUE(runDriver(service->url("/Vemora-2.tar.gz")));
        // A quit asked later than the end would be on the main queue by now.
        ASSERT_TRUE(testsupport::drainMainQueue());
        if (starts)
            EXPECT_EQ(events, (std::vector<std::string>{"tool", "terminate"}));
        else
            EXPECT_EQ(events, std::vector<std::string>{"tool"});
        ASSERT_EQ(toolStarts.size(), 1u);
        const QStringList &a = toolStarts[0];
        const QString root = work.path() + "/opt/vemora";
        // The tool is started from a copy in the cache folder, not from the install tree it is
        // given to work on. The next check compares the copy's content with the tool in that tree.
        EXPECT_EQ(a.value(0), cache + "/vemora (Autoupdate)");
        EXPECT_EQ(readFile(a.value(0)), "#!/bin/sh\n# the relaunch tool\n");
        // The program and its six arguments: the install root twice, the process id, the temporary
        // folder, and two "1".
        ASSERT_EQ(a.size(), 7);
        EXPECT_EQ(a.mid(1, 3), (QStringList{root, root, "4242"}));
        EXPECT_EQ(a.mid(5), (QStringList{"1", "1"}));
        // The server's hostile name stays a plain name inside the update folder.
        const QString tempDir = a.value(4);
        // The parent of the temporary folder is the cache itself, so the folder lies exactly one
        // level below it.
        EXPECT_EQ(QFileInfo(tempDir).absolutePath(), cache);
        EXPECT_TRUE(QFile::exists(tempDir + "/Vemora evil.tar.gz"));
        EXPECT_TRUE(QFileInfo(tempDir + "/vemora-2/bin/vemora").isExecutable());
    }
}

TEST_F(DriverFixture, StartingEmptiesTheCacheFolderAndKeepsLogging)
{
#if defined(__SANITIZE_THREAD__)
    // Run first in its process (as ctest runs it), this case stops the thread
    // checker's runtime itself (one of its internal checks fails, or, with
    // uninstrumented libraries left out, it misses this thread's locks and
    // reports races that are not there). The driver's threads are checked by
    // the other cases.
    GTEST_SKIP() << "not under the thread checker";
#endif
    // A loose file and an earlier update's folder: both kinds of leftover have to go.
    writeFile(cache + "/old-archive.zip", "zip");
    writeFile(cache + "/Vemora 1/old.tar.gz", "old");
    // The log is opened in the folder that the driver is about to empty, so its file is deleted
    // while in use and has to be made again for the later lines.
    ASSERT_TRUE(Platform::Log::init(cache));
    Platform::LogInfo("a line before the update");
    servePackage("/Vemora-2.tar.gz", installTree("vemora-2"));
    ASSERT_TRUE(runDriver(service->url("/Vemora-2.tar.gz")));
    EXPECT_TRUE(installed) << detail.toStdString();
    EXPECT_FALSE(QFile::exists(cache + "/old-archive.zip"));
    EXPECT_FALSE(QFile::exists(cache + "/Vemora 1/old.tar.gz"));
    // Lines still waiting to be written would be missing from the file read below.
    Platform::Log::flush();
    const QString logFile = Platform::Log::currentFile();
    ASSERT_TRUE(QFile::exists(logFile)) << "the log file was not made again";
    const QByteArray log = readFile(logFile);
    EXPECT_TRUE(log.contains("the package's signature verifies")) << log.toStdString();
    // The driver's line is there and the earlier one is not, so this is a new file and not the old
    // one spared by the clean-up.
    EXPECT_FALSE(log.contains("a line before the update"));
    Platform::Log::shutdown();
}

TEST_F(DriverFixture, ASignedPackageThatIsNoInstallTreeLeavesNoUnpackedTreeBehind)
{
    std::vector<TarEntry> entries = installTree("vemora-2", "#!/bin/sh\n" + std::string(100000, '#'));
    // Removes the relaunch tool from the list. The package stays well formed and correctly signed,
    // so what is left to refuse it is the check of the unpacked tree.
    std::erase_if(entries, [](const TarEntry &e) { return e.name.find("autoupdate") != std::string::npos; });
    servePackage("/p/Vemora-2.tar.gz", entries);
    ASSERT_TRUE(runDriver(service->url("/p/Vemora-2.tar.gz")));
    EXPECT_FALSE(installed);
    EXPECT_TRUE(detail.contains("not a complete install tree")) << detail.toStdString();
    EXPECT_EQ(unpackedTree(), QString()) << "what was unpacked is removed";
    EXPECT_TRUE(toolStarts.empty());
}

TEST_F(DriverFixture, ANonTarballPackageIsNeverInstalled)
{
    const QString file = work.path() + "/Vemora.zip";
    writeFile(file, "PK\x03\x04 not really");
    service->serve("/Vemora-2.zip", readFile(file));
    // Signed with the right key, so a bad signature cannot be what stops this package.
    service->serve("/Vemora-2.zip.sig", key->sign(file));
    ASSERT_TRUE(runDriver(service->url("/Vemora-2.zip")));
    EXPECT_FALSE(installed);
    EXPECT_TRUE(toolStarts.empty());
    EXPECT_TRUE(unpackedTree().isEmpty());
}

TEST_F(DriverFixture, TwoOverlappingForcedUpdatesGiveOneDriver)
{
    servePackage("/Vemora-2.tar.gz", installTree("vemora-2"));
    service->setAnswer({200, "application/json",
                        R"({"needUpdate": true, "updateFlag": 2, "packageUrl": ")" +
                            service->url("/Vemora-2.tar.gz").toStdString() + R"("})"});
    configureService(service->host(), "k3y", pki.caCert, key->base64Public());
    int ends = 0, installs = 0;
    VEBasicUpdateDriver::Options o = options();
    // Replaces the fixture's own handler, so the ends are counted here and finishedCount stays at
    // zero. The controllers make their drivers themselves, and the override is how these options
    // reach them.
    o.finished = [&](bool ok, const QString &) {
        ++ends;
        installs += ok ? 1 : 0;
    };
    VEBasicUpdateDriver::setOptionsOverride(o);
    UpdateController launch, about;
    launch.getSoftwareUpdate(0);
    about.getSoftwareUpdate(1);
    // Both requests report an end: the one that installs and the one turned away because an update
    // is already running. Waiting for two therefore covers the refused one as well.
    ASSERT_TRUE(testsupport::waitUntil([&] { return ends == 2; }, std::chrono::seconds(30)));
    // A second driver started late would be on the main queue by now.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(toolStarts.size(), 1u);
    // The signature has a path of its own and is not counted. A single GET shows that the second
    // request was stopped before its download, not merely before its installation.
    int packageGets = 0;
    for (const RecordedRequest &r : service->requests())
        packageGets += r.method == "GET" && r.path == "/Vemora-2.tar.gz";
    EXPECT_EQ(packageGets, 1);
}

TEST_F(DriverFixture, ATreeThatCannotBeReplacedInstallsNothingAndSaysSo)
{
    servePackage("/Vemora-2.tar.gz", installTree("vemora-2"));
    VEBasicUpdateDriver::Options o = options();
    o.location = InstallLocation::running(); // this test program, in its build tree
    ASSERT_FALSE(o.location.installable);
    QString told;
    o.notInstallable = [&](const QString &why) { told = why; };
    // Serves as a witness: a driver that starts empties the cache, so this file survives only if
    // the refusal comes before that step.
    writeFile(cache + "/keep.log", "kept");
    auto driver = VEBasicUpdateDriver::make(o);
    // The refusal is the return value itself, so there is nothing to wait for, and the empty
    // request list below shows that the service was never contacted.
    EXPECT_FALSE(driver->downloadUpdate(QUrl(service->url("/Vemora-2.tar.gz"))));
    EXPECT_TRUE(told.contains("build tree")) << told.toStdString();
    EXPECT_TRUE(QFile::exists(cache + "/keep.log"));
    EXPECT_TRUE(service->requests().empty());
}

TEST(InstallLocationTest, OnlyADedicatedCompleteTreeIsReplaceable)
{
    QTemporaryDir d;
    const QString good = makeInstallTree(d.path() + "/good");
    const QString shared = makeInstallTree(d.path() + "/usr");
    // One foreign program in bin is enough to make the tree a shared prefix. Replacing the whole
    // tree would delete that program too.
    writeFile(shared + "/bin/ls", "", kExec);
    writeFile(d.path() + "/notool/bin/vemora", "", kExec);
    // The client lies in "src" and not in "bin", which is what a build tree looks like here.
    writeFile(d.path() + "/build/src/vemora", "", kExec);
    struct Case {
        QString exe;
        bool installable;
        const char *why;
    } cases[] = {
        {good + "/bin/vemora", true, ""},
        {shared + "/bin/vemora", false, "shared prefix"},
        {d.path() + "/notool/bin/vemora", false, "not a complete install tree"},
        {d.path() + "/build/src/vemora", false, "build tree"},
    };
    for (const Case &c : cases) {
        const InstallLocation loc = InstallLocation::forExecutable(c.exe);
        EXPECT_EQ(loc.installable, c.installable) << c.exe.toStdString() << ": " << loc.reason.toStdString();
        EXPECT_TRUE(loc.reason.contains(QLatin1String(c.why))) << loc.reason.toStdString();
    }
    // The root is two levels above the executable: ".../good/bin/vemora" gives ".../good".
    EXPECT_EQ(InstallLocation::forExecutable(good + "/bin/vemora").root, good);
}

namespace {
// Every path under `folder`.
std::vector<std::string> tree(const QString &folder)
{
    QStringList out;
    // Hidden and System bring in dot files, broken links and special files such as pipes, so a
    // leftover of those kinds cannot go unnoticed. Links to folders are listed but not entered.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(folder.size());
    out.sort();
    std::vector<std::string> v;
    for (const QString &s : out)
        v.push_back(s.toStdString());
    return v;
}
} // namespace

TEST(UnarchiverTest, HostilePackagesAreRefusedAndLeaveNothingOutside)
{
    const std::vector<TarEntry> good = installTree("vemora-2");
    // The hostile entry goes in after the first three good ones. Something is already unpacked
    // when it is met, so refusing it also means cleaning up.
    auto with = [&](TarEntry e) {
        std::vector<TarEntry> v = good;
        v.insert(v.begin() + 3, e);
        return v;
    };
    auto with2 = [&](TarEntry a, TarEntry b) {
        std::vector<TarEntry> v = good;
        v.insert(v.begin() + 3, {a, b});
        return v;
    };
    auto with3 = [&](TarEntry a, TarEntry b, TarEntry c) {
        std::vector<TarEntry> v = good;
        v.insert(v.begin() + 3, {a, b, c});
        return v;
    };
    // In the chain case "up" points to its own folder. Read as text, "up/up/up/up/../../../.."
    // goes four down and four up and ends in vemora-2. Followed on disk, each "up" stays in
    // vemora-2, so the four ".." climb four levels above it. Likewise "b/.." goes through b and a
    // to vemora-2 itself, and its ".." is the folder outside.
    struct Case {
        const char *what;
        std::vector<TarEntry> entries;
    } cases[] = {
        {"climbing name", with({TarEntry::File, "../x", "evil", "", 0644})},
        {"climbing inside the top folder", with({TarEntry::File, "vemora-2/../../x", "evil", "", 0644})},
        {"absolute name", with({TarEntry::File, "/tmp/vemora-update-test-absolute", "evil", "", 0644})},
        {"symbolic link that points out", with({TarEntry::Symlink, "vemora-2/out", "", "../../outside", 0777})},
        {"absolute symbolic link", with({TarEntry::Symlink, "vemora-2/etc", "", "/etc", 0777})},
        {"write through a link", with({TarEntry::Symlink, "vemora-2/up", "", "..", 0777})},
        // Links whose targets read as text stay inside, but lead out through
        // links unpacked before (or after) them.
        {"chain through a link to its own folder",
         with2({TarEntry::Symlink, "vemora-2/up", "", ".", 0777},
               {TarEntry::Symlink, "vemora-2/esc", "", "up/up/up/up/../../../..", 0777})},
        {"link to a link to a link",
         with3({TarEntry::Symlink, "vemora-2/a", "", ".", 0777}, {TarEntry::Symlink, "vemora-2/b", "", "a", 0777},
               {TarEntry::Symlink, "vemora-2/c", "", "b/..", 0777})},
        {"\"..\" through an earlier link", with2({TarEntry::Symlink, "vemora-2/share/vemora/top", "", "../..", 0777},
                                                 {TarEntry::Symlink, "vemora-2/esc", "", "share/vemora/top/..", 0777})},
        {"a link that leads out once a later link is unpacked",
         with2({TarEntry::Symlink, "vemora-2/esc", "", "up/..", 0777},
               {TarEntry::Symlink, "vemora-2/up", "", ".", 0777})},
        {"a file written through an inner link",
         with2({TarEntry::Symlink, "vemora-2/l", "", "bin", 0777}, {TarEntry::File, "vemora-2/l/evil", "x", "", 0755})},
        {"a link replacing a folder already unpacked", with({TarEntry::Symlink, "vemora-2/bin", "", "share", 0777})},
        {"device", with({TarEntry::CharDevice, "vemora-2/null", "", "", 0666})},
        {"fifo", with({TarEntry::Fifo, "vemora-2/pipe", "", "", 0644})},
        {"hard link", with({TarEntry::Hardlink, "vemora-2/hard", "", "vemora-2/bin/vemora", 0755})},
        {"second top folder", with({TarEntry::File, "other/x", "evil", "", 0644})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir outer;
        // The package lies one level below `outer`, so an entry named "../x" would land in
        // `outer`, where tree() sees it.
        const QString temp = outer.path() + "/Vemora 1";
        QDir().mkpath(temp);
        const QString pkg = temp + "/Vemora.tar.gz";
        ASSERT_TRUE(writeTarGz(pkg, c.entries));
        const VEUnarchiver::Result r = VEUnarchiver::unarchiverForPath(pkg)->extract();
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.isEmpty());
        // Outside the temporary folder: nothing; inside it: only the package.
        EXPECT_EQ(tree(outer.path()), (std::vector<std::string>{"/Vemora 1", "/Vemora 1/Vemora.tar.gz"}));
        // This path lies outside `outer`, so the listing above could not show it.
        EXPECT_FALSE(QFile::exists("/tmp/vemora-update-test-absolute"));
    }
    // The same list without a hostile entry must unpack; otherwise the refusals above could have
    // come from the package's other contents.
    QTemporaryDir outer;
    const QString pkg = outer.path() + "/Vemora.tar.gz";
    ASSERT_TRUE(writeTarGz(pkg, good));
    const VEUnarchiver::Result r = VEUnarchiver::unarchiverForPath(pkg)->extract();
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    // The result is a canonical path, and the temporary folder may itself be reached through a
    // link, so the expected path is resolved first.
    EXPECT_EQ(r.topFolder, QDir(outer.path()).canonicalPath() + "/vemora-2");
    EXPECT_TRUE(InstallLocation::isCompleteTree(r.topFolder, nullptr));
}

TEST(UnarchiverTest, InnerLinksAreKeptAndAPackageFailingHalfwayLeavesNothing)
{
    // Links to links and ".." that stay inside the tree are an install tree's
    // own (library versions, shared folders).
    std::vector<TarEntry> good = installTree("vemora-2");
    good.push_back({TarEntry::Symlink, "vemora-2/bin/vemora-current", "", "vemora", 0777});
    good.push_back({TarEntry::Symlink, "vemora-2/share/vemora/bin", "", "../../bin", 0777});
    // The "bin" in this target is the link added just before, which leads to vemora-2/bin. Its
    // ".." is therefore vemora-2, and the rest names share/vemora/client. Read as text, the target
    // would be share/vemora/share/vemora/client, which does not exist.
    good.push_back({TarEntry::Symlink, "vemora-2/share/vemora/again", "", "bin/../share/vemora/client", 0777});
    // A read-only folder that comes before a file inside it: the unpacking still has to write that
    // file, and must leave the folder writable.
    good.push_back({TarEntry::Dir, "vemora-2/lib/", "", "", 0555});
    good.push_back({TarEntry::File, "vemora-2/lib/libx.so.1", std::string(3000, 'l'), "", 0644});
    {
        QTemporaryDir outer;
        const QString pkg = outer.path() + "/Vemora.tar.gz";
        ASSERT_TRUE(writeTarGz(pkg, good));
        const VEUnarchiver::Result r = VEUnarchiver::unarchiverForPath(pkg)->extract();
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(readFile(r.topFolder + "/share/vemora/again"), "#!/bin/sh\n");
        EXPECT_EQ(QFileInfo(r.topFolder + "/share/vemora/bin").canonicalFilePath(), r.topFolder + "/bin");
        EXPECT_TRUE(QFileInfo(r.topFolder + "/lib").isWritable()) << "a folder of the tree stays ours to replace";
    }

    // A large file of noise (gzip cannot shrink it) after a read-only folder
    // and a few files: the failure comes once much is written.
    std::string noise(4 << 20, '\0');
    std::uint32_t x = 12345;
    for (char &c : noise) {
        // Unsigned arithmetic wraps at 32 bits, which the generator needs. The byte is taken from
        // the top because the low bits of such a sequence repeat after short periods.
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    std::vector<TarEntry> big = good;
    big.push_back({TarEntry::File, "vemora-2/lib/libbig.so", noise, "", 0644});
    big.push_back({TarEntry::File, "vemora-2/lib/after", "after", "", 0644});
    // The noise hardly shrinks, so the package is a little over 4 MiB, and two thirds of it ends
    // inside libbig.so; the cap of 1 GiB plays no part there. In the second case the package is
    // whole and the cap of 2 MiB is passed in the middle of the same file.
    struct Case {
        const char *what;
        std::function<void(const QString &pkg)> spoil;
        qint64 maxTotalBytes;
    } cases[] = {
        {"truncated in the middle of a file",
         [](const QString &pkg) { QFile(pkg).resize(QFileInfo(pkg).size() * 2 / 3); }, qint64(1) << 30},
        {"over the size cap", [](const QString &) {}, 2 << 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir outer;
        const QString pkg = outer.path() + "/Vemora.tar.gz";
        ASSERT_TRUE(writeTarGz(pkg, big));
        c.spoil(pkg);
        VEUnarchiver::Limits limits;
        limits.maxTotalBytes = c.maxTotalBytes;
        const VEUnarchiver::Result r = VEUnarchiver::unarchiverForPath(pkg)->extract(limits);
        EXPECT_FALSE(r.ok);
        // Only the package may remain. That includes the contents of "lib", which the package
        // marks read-only and whose files cannot be removed by an ordinary user unless it is
        // writable.
        EXPECT_EQ(tree(outer.path()), std::vector<std::string>{"/Vemora.tar.gz"}) << r.error.toStdString();
    }
}

TEST(UpdatePackageName, TheSuggestedNameIsReducedToAPlainFileName)
{
    // A last path part that starts with "Vemora" is kept, with a control character turned into an
    // underscore. Any other name is replaced and only its ending survives: "/etc/cron.d/x.tgz"
    // becomes "Vemora.tgz", and ".." leaves just "Vemora". The comparison minds case, so
    // "vemora-2.0.tar.gz" loses its version.
    const std::pair<QString, QString> cases[] = {
        {"Vemora-2.0.tar.gz", "Vemora-2.0.tar.gz"},
        {"vemora-2.0.tar.gz", "Vemora.tar.gz"},
        {"../../Vemora.tar.gz", "Vemora.tar.gz"},
        {"/etc/cron.d/x.tgz", "Vemora.tgz"},
        {"..\\..\\Vemora.tar.gz", "Vemora.tar.gz"},
        {"..", "Vemora"},
        {"", "Vemora"},
        {"package.zip", "Vemora.zip"},
        {"Vemora\n.tar.gz", "Vemora_.tar.gz"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(VEBasicUpdateDriver::packageFileName(in), out) << in.toStdString();
}

namespace {
// sendEvent delivers the key directly, without focus or an event loop, and returns once it is
// handled. The caller can check the window at once, and the event may live on the stack.
void pressEscape(QWidget *w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}
} // namespace

// An update the user started is shown from start to end: the download's
// progress with Cancel, each failure's own reason, and that the client
// restarts, said before it is asked to quit. Cancel ends the road.
TEST_F(DriverFixture, AnUpdateTheUserStartedShowsProgressEachFailureAndTheRestart)
{
    // This fills the presenter that the driver reports to, so it has to come before the progress
    // function is copied and wrapped below.
    UpdateProgressWindow::install();
    UpdateProgressWindow *window = UpdateProgressWindow::shared();
    std::vector<std::pair<qint64, qint64>> progress;
    const auto shownProgress = VEBasicUpdateDriver::presenter().progress;
    // Records each report and passes it on to the window's own function, so the window still shows
    // the progress. It refers to locals, so the presenter is emptied again at the end of the test.
    VEBasicUpdateDriver::presenter().progress = [&](qint64 received, qint64 total) {
        progress.emplace_back(received, total);
        shownProgress(received, total);
    };
    const QByteArray package = servePackage("/Vemora-2.tar.gz", installTree("vemora-2"));
    service->serve("/b/Vemora-2.tar.gz", package);
    // Uses the package file that servePackage left in the work folder: the same bytes as the good
    // package, signed with a key that is not the configured one.
    service->serve("/b/Vemora-2.tar.gz.sig", otherKey->sign(work.path() + "/package.tar.gz"));
    service->serveStatus("/gone/Vemora-2.tar.gz", 404);
    // Resets the records and the driver, then starts an update the way a user's click would.
    // showToUser comes before downloadUpdate so that the window is up from the first moment; its
    // state is checked at once, before any answer is handled.
    auto start = [&](VEBasicUpdateDriver::Options o, const QString &path) {
        VEBasicUpdateDriver::resetForTesting();
        finishedCount = 0;
        events.clear();
        toolStarts.clear();
        auto driver = VEBasicUpdateDriver::make(std::move(o));
        driver->showToUser();
        EXPECT_TRUE(driver->downloadUpdate(QUrl(service->url(path))));
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->stage(), UpdateProgressWindow::Stage::Downloading);
        EXPECT_EQ(window->button->text(), Localized("CancelButton"));
    };

    // Each case has a single fault. The last one asks for the good package and leaves out the
    // test's authority, so only the certificate can stop it.
    struct Case {
        const char *what;
        QString path;
        bool trusted;
        const char *text;
        const char *shot;
    } cases[] = {
        {"bad signature", "/b/Vemora-2.tar.gz", true, "Update_FailBadSignature", "update-failed-signature"},
        {"download failed", "/gone/Vemora-2.tar.gz", true, "Update_FailDownload", "update-failed-download"},
        {"certificate not trusted", "/Vemora-2.tar.gz", false, "Update_CertificateNotTrusted",
         "update-failed-certificate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VEBasicUpdateDriver::Options o = options();
        if (!c.trusted)
            o.tls = UpdateSettings{}.tlsConfiguration(); // the system's authorities only
        start(o, c.path);
        ASSERT_TRUE(testsupport::waitUntil([&] { return finishedCount > 0; }, std::chrono::seconds(30)));
        EXPECT_FALSE(installed);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->stage(), UpdateProgressWindow::Stage::Failed);
        EXPECT_EQ(window->statusLabel->text(), Localized(c.text));
        EXPECT_EQ(window->button->text(), Localized("ConfirmButton"));
        testsupport::screenshot(c.shot);
        // After a failure Escape only dismisses the window, as the confirm button does. During a
        // download it cancels, which the end of this test checks.
        pressEscape(window);
        EXPECT_FALSE(window->isVisible());
    }

    // Nothing was offered, or no service is set: said, not silent.
    UpdateController controller;
    controller.UpdateSoftware();
    EXPECT_EQ(window->stage(), UpdateProgressWindow::Stage::Failed);
    EXPECT_EQ(window->statusLabel->text(), Localized("Update_NoService"));
    window->button->click();
    EXPECT_FALSE(window->isVisible());

    // A good package: the progress up to its whole length, then the restart
    // notice, and only then the quit.
    progress.clear();
    VEBasicUpdateDriver::Options o = options();
    // Holds the quit back for 300 milliseconds after the tool has started, so the wait below can
    // catch the restart stage while "tool" is still the only event.
    o.restartNoticeMs = 300;
    start(o, "/Vemora-2.tar.gz");
    ASSERT_TRUE(testsupport::waitUntil([&] { return window->stage() == UpdateProgressWindow::Stage::Restarting; },
                                       std::chrono::seconds(30)));
    EXPECT_EQ(events, std::vector<std::string>{"tool"});
    EXPECT_EQ(window->statusLabel->text(), Localized("Update_Restarting"));
    // Once the tool runs there is nothing left to cancel, so the window offers no button.
    EXPECT_FALSE(window->button->isVisible());
    ASSERT_FALSE(progress.empty());
    // The last report must show received and total both equal to the package's length, so the bar
    // ends full.
    EXPECT_EQ(progress.back(), std::make_pair(qint64(package.size()), qint64(package.size())));
    testsupport::screenshot("update-restarting");
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(events, (std::vector<std::string>{"tool", "terminate"}));
    window->hide();

    // Cancel while it downloads: nothing installed, the window goes, no quit.
    start(options(), "/Vemora-2.tar.gz");
    // Clicked without running the event loop after the start, so the download cannot have finished
    // first. The cancel reports its end before click() returns, and only once.
    window->button->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(finishedCount, 1);
    EXPECT_FALSE(installed);
    EXPECT_FALSE(VEBasicUpdateDriver::isUpdateRunning());
    // Wall-clock: a download the cancel failed to stop ends over loopback in the server's own time.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(unpackedTree().isEmpty());

    // A long download as the window shows it; its Cancel reaches the road.
    bool cancelled = false;
    // From here the window is driven by hand, with no driver behind it. The function passed in is
    // what its Cancel calls.
    window->started([&] { cancelled = true; });
    window->progress(12'300'000, 40'000'000);
    // The bar counts in thousandths: 12,300,000 * 1000 / 40,000,000 = 307.5, cut to 307. The label
    // uses decimal megabytes, so 12,300,000 bytes read "12.3 MB".
    EXPECT_EQ(window->progressBar->value(), 307);
    EXPECT_EQ(window->amountLabel->text(), Localized("Update_DownloadedOf").arg("12.3 MB", "40.0 MB"));
    testsupport::screenshot("update-progress");
    pressEscape(window);
    EXPECT_TRUE(cancelled);
    // A cancelled update is not shown as a failure: for this reason alone among those tested here
    // the window hides instead of staying to explain.
    window->failed(UpdateFailure::Cancelled);
    EXPECT_FALSE(window->isVisible());
    // The wrapped progress function refers to locals that end with this test, before TearDown
    // runs.
    VEBasicUpdateDriver::presenter() = {};
}
