// The permission window on a real X server: what each open-button identifier
// does, one window however often it is asked for, and the cast button's
// second press showing it where no X11 display can be captured; and the
// keyboard-settings opener.
#include "XDriver.h"

#include "../Session/SessionFixture.h"

#include "App/GetPermissionWindowController.h"
#include "App/PermissionUtils.h"
#include "Others/FlatButton.h"
#include "Platform/Localized.h"
#include "Platform/Log.h"
#include "Platform/Privacy.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// The same window is used by all the tests here, so each must close it or show it anew before
// judging what is visible.
GetPermissionWindowController *permissionWindow() { return GetPermissionWindowController::sharedGetPermissionWindow(); }

// Counts by type among all top-level widgets, because a second window would not be seen through
// the shared accessor.
int visiblePermissionWindows()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += w->isVisible() && qobject_cast<GetPermissionWindowController *>(w) ? 1 : 0;
    return n;
}

// Sets or clears environment variables for one scope.
class EnvScope {
public:
    // A null value unsets the variable. The name is kept as a pointer, not copied, so it must
    // outlive the scope; string literals do.
    void set(const char *name, const char *value)
    {
        // The old value is saved before the change, and nullopt keeps "was not set" apart from
        // "was set to an empty string".
        m_saved.push_back({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Restores newest first, so a name set twice ends with its oldest value: with A in place,
    // setting B and then C saves A and B, and going backwards puts back B and then A.
    ~EnvScope()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

} // namespace

TEST(PermissionWindow, OpenButtonIdentifiersToTheirActions)
{
    SKIP_WITHOUT_X();
    testsupport::TempXdg xdg;
    QTemporaryDir logs;
    // The log goes to a temporary folder, because what the button did is judged by the lines it
    // leaves there.
    ASSERT_TRUE(Platform::Log::init(logs.path()));
    struct Case {
        const char *identify;
        const char *logged; // null: nothing to open, nothing logged
    };
    const Case cases[] = {
        {"getPermission_captureScreen", "screen recording needs an X11 session"},
        {"getPermission_remoteControl", "remote control is allowed through the consent prompt"},
        {"getPermission_somethingElse", nullptr},
    };
    // Bytes of the log already read by earlier cases.
    qint64 logged = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.identify);
        permissionWindow()->move(500, 300);
        permissionWindow()->showPermission("Title", "Text", c.identify);
        ASSERT_TRUE(testsupport::waitUntil([] { return permissionWindow()->isVisible(); }));
        xdrive::settle(100);
        xdrive::click(permissionWindow()->getPermission_openButton);
        ASSERT_TRUE(testsupport::waitUntil([] { return !permissionWindow()->isVisible(); }, std::chrono::seconds(3)));
        // Without the flush the new line might not have reached the file when it is read.
        Platform::Log::flush();
        QFile f(Platform::Log::currentFile());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // If the first case left 120 bytes, the second skips those 120 and sees only its own
        // lines, so an earlier message cannot satisfy a later case.
        const QByteArray text = f.readAll().mid(logged); // this case's lines
        logged += text.size();
        // With nothing to open, the check looks for the window's own log prefix, since other code
        // may write to the log meanwhile.
        if (c.logged)
            EXPECT_TRUE(text.contains(c.logged));
        else
            EXPECT_FALSE(text.contains("permission window:"));
    }
    // Nothing can be allowed here: one button, and Escape only closes.
    permissionWindow()->showPermission("Title", "Text", "getPermission_captureScreen");
    ASSERT_TRUE(testsupport::waitUntil([] { return permissionWindow()->isVisible(); }));
    xdrive::settle(100);
    EXPECT_FALSE(permissionWindow()->getPermission_closeButton->isVisible());
    xdrive::key("Escape");
    ASSERT_TRUE(testsupport::waitUntil([] { return !permissionWindow()->isVisible(); }, std::chrono::seconds(3)));
    // The log is shut down while its folder still exists; the temporary folder is deleted when the
    // test returns.
    Platform::Log::shutdown();
}

TEST(PermissionWindow, AskedTwiceShowsOneWindowWithTheLatestTexts)
{
    SKIP_WITHOUT_X();
    permissionWindow()->showPermission("First", "first text", "getPermission_remoteControl");
    // Asked again without closing the first or waiting for it, so the second call has to reuse the
    // window and replace title, text and identifier alike.
    permissionWindow()->showPermission("Second", "second text", "getPermission_captureScreen");
    ASSERT_TRUE(testsupport::waitUntil([] { return permissionWindow()->isVisible(); }));
    EXPECT_EQ(visiblePermissionWindows(), 1);
    EXPECT_EQ(permissionWindow()->getPermission_title->text(), "Second");
    EXPECT_EQ(permissionWindow()->getPermission_text->text(), "second text");
    // The open button carries the identifier as its object name, so this shows that its action was
    // replaced along with the texts.
    EXPECT_EQ(permissionWindow()->getPermission_openButton->objectName(), "getPermission_captureScreen");
    permissionWindow()->close();
}

// The connected view with its own screen-recording check.
class CastPermission : public SessionTest {
protected:
    void TearDown() override
    {
        // The window is shared and not owned by the session, so it is closed here even when a case
        // stopped early.
        permissionWindow()->close();
        SessionTest::TearDown();
    }
};

TEST_F(CastPermission, WithoutAnX11DisplayTheSecondCastPressShowsThePermissionWindow)
{
    SKIP_WITHOUT_X();
    // Taken before any case changes DISPLAY. The table below keeps pointers into this string, so
    // it must stay alive and unchanged through the loop.
    const std::string goodDisplay = xdrive::display();
    struct Case {
        const char *session;
        const char *waylandDisplay;
        const char *sessionType;
        const char *x11Display; // null: unset
        bool casts;
    };
    // Either Wayland sign rules out casting even with a good DISPLAY, and a DISPLAY that is set
    // but has no server behind it counts as missing. The case that casts comes last, after the
    // once-only prompt has been used up.
    const Case cases[] = {
        {"Wayland (WAYLAND_DISPLAY)", "wayland-0", nullptr, goodDisplay.c_str(), false},
        {"Wayland (XDG_SESSION_TYPE)", nullptr, "wayland", goodDisplay.c_str(), false},
        {"no DISPLAY", nullptr, "tty", nullptr, false},
        {"DISPLAY without a server", nullptr, "x11", ":4711", false},
        {"X11", nullptr, "x11", goodDisplay.c_str(), true},
    };
    // The once-only prompt is still due at this connection.
    Platform::UserDefaults::standard().setInteger("rsAskFirstTime", 1);
    connect(0); // no master control: an allowed cast starts at once
    view->realPermissionCheck = true;
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.session);
        // Lives for one pass of the loop, so each case starts from the real environment and not
        // from the one before it.
        EnvScope env;
        env.set("WAYLAND_DISPLAY", c.waylandDisplay);
        env.set("XDG_SESSION_TYPE", c.sessionType);
        // Only the variable changes. Qt opened its connection to the X server earlier, so the
        // permission window can still appear on the real display.
        env.set("DISPLAY", c.x11Display);
        const size_t castsBefore = view->castStarts.size();
        // Runs for the first refused case only: that case gets two presses, the later ones a
        // single press. The stored flag going from 1 to 0 is what makes the second press show the
        // window.
        if (first && !c.casts) {
            // The first press stands for the system's own prompt: no window.
            view->connectSucceed_castButtonClickAction();
            EXPECT_FALSE(permissionWindow()->isVisible());
            EXPECT_EQ(Platform::UserDefaults::standard().integerForKey("rsAskFirstTime"), 0);
            first = false;
        }
        view->connectSucceed_castButtonClickAction();
        if (c.casts) {
            EXPECT_EQ(view->castStarts.size(), castsBefore + 1);
            EXPECT_FALSE(permissionWindow()->isVisible());
            continue;
        }
        // A refused press must not start a cast besides showing the window.
        EXPECT_EQ(view->castStarts.size(), castsBefore);
        ASSERT_TRUE(testsupport::waitUntil([] { return permissionWindow()->isVisible(); }));
        EXPECT_EQ(permissionWindow()->getPermission_openButton->objectName(), "getPermission_captureScreen");
        EXPECT_EQ(permissionWindow()->getPermission_text->text(), Localized("GetPermission_Text_X11Session"));
        // It says what is missing instead of asking for what cannot be given.
        EXPECT_EQ(permissionWindow()->getPermission_title->text(), Localized("GetPermission_Title_CaptureScreen"));
        EXPECT_TRUE(permissionWindow()->getPermission_title->text().contains("X11"));
        EXPECT_FALSE(permissionWindow()->getPermission_closeButton->isVisible());
        // Masked with the flag itself, so the window's other flags do not matter.
        EXPECT_EQ(permissionWindow()->windowFlags() & Qt::WindowStaysOnTopHint, Qt::WindowStaysOnTopHint);
        if (QLatin1String(c.session) == QLatin1String("no DISPLAY"))
            xdrive::screenshot("permission-window");
        // Closed before the next case, whose wait would otherwise succeed at once on this window.
        permissionWindow()->close();
    }
}

TEST(KeyboardSettings, OpensTheOnScreenKeyboardsSettingsProgramWhenInstalled)
{
    QTemporaryDir bin;
    const QString marker = bin.filePath("started");
    // Declared after the temporary folder and so destroyed before it: PATH is restored before the
    // folder it points to is deleted.
    EnvScope env;
    env.set("PATH", bin.path().toLocal8Bit().constData());
    // PATH now holds just the empty folder, so a settings program installed on the machine cannot
    // be found.
    EXPECT_FALSE(PermissionUtils::openKeyBoardSetting());

    // A stand-in settings program that records its arguments.
    QFile script(bin.filePath("onboard-settings"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script needs nothing from the narrowed PATH: the shell is given by its full path and
    // echo is built into it. "$#" writes the number of arguments.
    script.write(QStringLiteral("#!/bin/sh\necho \"args:$#\" > '%1'\n").arg(marker).toUtf8());
    script.close();
    // A new file is not executable by default, and the program could not be started without this.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(PermissionUtils::openKeyBoardSetting());
    // The program runs as a process of its own, and the shell creates the marker before echo fills
    // it, so existence alone would be too early to read.
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(marker) && QFileInfo(marker).size() > 0; }));
    QFile out(marker);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll().trimmed(), "args:0");
}
