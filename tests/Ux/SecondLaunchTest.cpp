// Two real copies of the client on a private Xvfb with a window manager:
// the second launch brings the first copy's minimised window back to the
// front and ends with status 0; closing the main window with no tray host
// then quits the first copy through the quit road. And the first launch
// with no client name: what the user types goes into the name window.
#include "ProcessRunner.h"
#include "TestSupport.h"
#include "XServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

const char *kBinary = VEMORA_BINARY_DIR "/src/vemora";

class SecondLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *tool : {"xdotool", "xprop", "xwininfo", "openbox"})
            if (!testsupport::haveProgram(tool))
                GTEST_SKIP() << tool << " is missing";
        std::string reason;
        x = testsupport::XServer::startXvfb(1280, 800, &reason);
        if (!x)
            GTEST_SKIP() << "no Xvfb: " << reason;
        // A stored client name: no first-launch naming window in the way.
        const QString conf = xdg.root() + "/config/Vemora";
        QDir().mkpath(conf);
        QFile f(conf + "/Vemora.conf");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nVemoraMacClientName=Launch test\n");
        f.close();
        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(x->display()));
        env.remove("QT_QPA_PLATFORM");
        wm.setProcessEnvironment(env);
        wm.start("openbox", {"--sm-disable"});
        ASSERT_TRUE(wm.waitForStarted());
        ASSERT_TRUE(waitUntil(
            [&] {
                return !xprop({"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("not found");
            },
            10s));
    }
    void TearDown() override
    {
        for (QProcess *p : {&first, &wm}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(10000))
                    p->kill();
                p->waitForFinished(2000);
            }
        }
    }

    QString run(const std::vector<std::string> &args)
    {
        return QString::fromStdString(testsupport::runWithDisplay(x->display(), args)).trimmed();
    }
    QString xprop(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"xprop"};
        all.insert(all.end(), args.begin(), args.end());
        return run(all);
    }
    QString mainWindowId()
    {
        return run({"xdotool", "search", "--onlyvisible", "--name", "^Vemora$"}).section('\n', 0, 0);
    }
    bool viewable(const QString &id) { return run({"xwininfo", "-id", id.toStdString()}).contains("IsViewable"); }
    bool active(const QString &id)
    {
        const QString line = xprop({"-root", "_NET_ACTIVE_WINDOW"});
        bool ok = false;
        return line.section("# ", 1).trimmed().toULongLong(&ok, 16) == id.toULongLong() && ok;
    }
    QString log() const
    {
        QString all;
        const QDir dir(xdg.root() + "/cache/com.vemora.VemoraPub");
        for (const QString &name : dir.entryList({"Vemora_*.log"})) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(f.readAll());
        }
        return all;
    }

    testsupport::TempXdg xdg;
    std::unique_ptr<testsupport::XServer> x;
    QProcessEnvironment env;
    QProcess wm;
    QProcess first;
};

TEST_F(SecondLaunchTest, SecondLaunchRaisesTheFirstCopyAndClosingWithoutTrayQuits)
{
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(kBinary, {});
    ASSERT_TRUE(first.waitForStarted());
    QString id;
    ASSERT_TRUE(waitUntil([&] { return !(id = mainWindowId()).isEmpty(); }, 30s)) << first.readAll().toStdString();

    // The user minimises the window; with no tray host nothing else shows the client.
    run({"xdotool", "windowminimize", "--sync", id.toStdString()});
    ASSERT_TRUE(waitUntil([&] { return !viewable(id); }, 10s));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(kBinary, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return viewable(id); }, 10s)) << "the first copy's window stayed minimised";
    EXPECT_TRUE(waitUntil([&] { return active(id); }, 10s)) << "the first copy's window is not the active one";
    EXPECT_TRUE(waitUntil([&] { return log().contains("another launch: the main window comes to the front"); }, 5s));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(run({"xdotool", "search", "--onlyvisible", "--name", "^Vemora$"}).split('\n').size(), 1);

    // Closed through the window manager with no tray host: the client quits
    // through the quit road instead of running on out of reach.
    run({"xdotool", "windowactivate", "--sync", id.toStdString()});
    run({"xdotool", "key", "--clearmodifiers", "alt+F4"});
    ASSERT_TRUE(first.waitForFinished(30000)) << "the client runs on after its window closed";
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(log().contains("applicationWillTerminate done"));
}

TEST_F(SecondLaunchTest, FirstLaunchTypingGoesIntoTheClientNameWindow)
{
    // No stored client name: the naming window opens over the main window.
    const QString conf = xdg.root() + "/config/Vemora/Vemora.conf";
    ASSERT_TRUE(QFile::remove(conf));
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(kBinary, {});
    ASSERT_TRUE(first.waitForStarted());
    QString nameId;
    ASSERT_TRUE(waitUntil(
        [&] {
            return !mainWindowId().isEmpty() &&
                   !(nameId = run({"xdotool", "search", "--onlyvisible", "--name", "^Device Name$"})).isEmpty();
        },
        30s))
        << first.readAll().toStdString();
    nameId = nameId.section('\n', 0, 0);
    EXPECT_TRUE(waitUntil([&] { return active(nameId); }, 10s)) << "the name window is not the active one";
    // Typed as the user types, into whichever window has the keyboard.
    run({"xdotool", "key", "--clearmodifiers", "ctrl+a"});
    run({"xdotool", "type", "--delay", "20", "Zed Room"});
    run({"xdotool", "key", "--clearmodifiers", "Return"});
    auto stored = [&] {
        QFile f(conf);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    EXPECT_TRUE(waitUntil([&] { return stored().contains("VemoraMacClientName=Zed Room"); }, 10s))
        << stored().toStdString();
}

} // namespace
