// Reverse control posting real input into a private Xvfb: a fake receiver's
// records move the pointer, click, scroll and type into a test window.
#include "FakeRoomReceiver.h"
#include "RemoteControlTestKit.h"

#include "App/VemoraGlobal.h"
#include "Platform/Accessibility.h"
#include "Platform/UserDefaults.h"
#include "RemoteControl/RemoteController.h"
#include "TestSupport.h"
#include "ProcessRunner.h"
#include "XServer.h"

#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

// X headers last: their macros clash with Qt's names.
#include "Platform/X11InputInjector.h"
#include <X11/Xutil.h>
#include <X11/keysym.h>

using rctest::rec;

namespace {

// The size of the virtual screen and of the window that covers it; the pixel positions expected
// below are worked out from it.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// The -1 defaults mean no reading. No test expects such a position, so a failed query counts as
// not there yet.
struct Pointer {
    int x = -1, y = -1;
};

Pointer xdotoolLocation(const std::string &display)
{
    // "x:640 y:360 screen:0 window:..."
    const std::string out = testsupport::runWithDisplay(display, {"xdotool", "getmouselocation"});
    Pointer p;
    // Returns a fresh value, because a partial match may already have written x into p.
    if (std::sscanf(out.c_str(), "x:%d y:%d", &p.x, &p.y) != 2)
        return {};
    return p;
}

// A window over the whole screen that has the keyboard focus and records what
// reaches it.
class ObserverWindow {
public:
    explicit ObserverWindow(const std::string &display)
    {
        // On failure dpy stays null and SetUp stops on it; drain and the destructor check it as
        // well.
        dpy = XOpenDisplay(display.c_str());
        if (!dpy)
            return;
        XSetWindowAttributes attrs{};
        // Maps the window directly at 0,0 without a window manager having a say in its place or
        // size.
        attrs.override_redirect = True;
        attrs.event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask;
        win = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, kWidth, kHeight, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        XMapRaised(dpy, win);
        XSync(dpy, False);
        // X gives the focus only to a viewable window and answers BadMatch otherwise, so the
        // mapping comes first. The sync after it makes sure the focus is set before input arrives
        // over another connection.
        XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
        XSync(dpy, False);
    }
    ~ObserverWindow()
    {
        if (dpy)
            XCloseDisplay(dpy);
    }

    // Takes in what has arrived.
    void drain()
    {
        // XNextEvent blocks on an empty queue, so it is called only while XPending reports
        // something.
        while (dpy && XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == KeyPress) {
                char buf[16] = {};
                KeySym sym = NoSymbol;
                // Applies the modifiers stored in the event, so the A key with Shift held gives
                // "A". A modifier key alone gives no bytes and adds nothing to the text.
                const int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
                typed.append(buf, size_t(n));
            } else if (ev.type == ButtonPress || ev.type == ButtonRelease) {
                // The window starts at 0,0 without a border, so its coordinates equal screen
                // coordinates.
                buttons.push_back(std::string(ev.type == ButtonPress ? "press " : "release ") +
                                  std::to_string(ev.xbutton.button) + " at " + std::to_string(ev.xbutton.x) + "," +
                                  std::to_string(ev.xbutton.y));
            }
        }
    }

    // Asks the server for the buttons and modifiers held right now, independent of the events
    // drained so far.
    unsigned pointerMask()
    {
        Window root, child;
        int rx, ry, wx, wy;
        unsigned mask = 0;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return mask;
    }

    Display *dpy = nullptr;
    Window win = 0;
    std::string typed;
    std::vector<std::string> buttons;
};

class ReverseControlX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        server = testsupport::XServer::startXvfb(kWidth, kHeight, &reason);
        // Leaves SetUp at once, but TearDown still runs, with controller and window still null.
        if (!server)
            GTEST_SKIP() << "reverse-control X tests skipped: " << reason;
        rctest::useTempSettings();
        Platform::Accessibility::setRemoteControlConsent(true);
        VemoraGlobal::setIsPauseCast(false);
        VemoraGlobal::setCastSourceType(0);
        // The window has the focus before the controller exists, so no injected key can go astray.
        window = std::make_unique<ObserverWindow>(server->display());
        ASSERT_NE(window->dpy, nullptr);
        auto device = std::make_shared<Device>();
        device->setMHostIp("127.0.0.1");
        controller = std::make_unique<RemoteController>(device, receiver.port());
        std::string error;
        auto inj = Platform::createInputInjector(server->display(), &error);
        ASSERT_TRUE(inj) << error;
        controller->setInputInjector(std::move(inj));
        controller->startController();
        // The tests send straight away, which needs an open connection.
        ASSERT_TRUE(testsupport::waitUntil([&] { return receiver.connections() == 1; }));
    }
    void TearDown() override
    {
        // The controller goes before the window and the server, as its injector works on that
        // server's display.
        controller.reset();
        for (QWidget *w : QApplication::topLevelWidgets())
            w->close();
        QApplication::processEvents();
        window.reset();
    }

    bool pointerAt(int x, int y)
    {
        // Records travel over a socket before they turn into X input, so the position is polled.
        // Reading it with xdotool keeps the check apart from the injector's own connection.
        return testsupport::waitUntil([&] {
            const Pointer p = xdotoolLocation(server->display());
            return p.x == x && p.y == y;
        });
    }

    // Declared first and so destroyed last, after the members that use its display.
    std::unique_ptr<testsupport::XServer> server;
    testsupport::FakeRoomReceiver room{{.reverseControl = true}};
    // Refers into room, so it has to be declared after it.
    testsupport::RoomLinePort &receiver = room.reverseControl();
    std::unique_ptr<ObserverWindow> window;
    std::unique_ptr<RemoteController> controller;
};

TEST_F(ReverseControlX11Test, PointerMovesClicksAndScrolls)
{
    receiver.send(rec(8, 5500) + rec(9, 5500));
    ASSERT_TRUE(pointerAt(640, 360));
    // 2750 of 11000 is a quarter of 1280, so 320; 1100 is a tenth of 720, so 72.
    receiver.send(rec(8, 11000 / 4) + rec(9, 11000 / 10));
    ASSERT_TRUE(pointerAt(320, 72));

    // Value 1 is the right button, which X numbers 3; its 2 is the middle one.
    receiver.send(rec(5, 0) + rec(4, 0) + rec(5, 1) + rec(4, 1));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        window->drain();
        return window->buttons.size() >= 4;
    }));
    EXPECT_EQ(window->buttons, (std::vector<std::string>{"press 1 at 320,72", "release 1 at 320,72",
                                                         "press 3 at 320,72", "release 3 at 320,72"}));

    // 80 pixels down is two wheel clicks (button 5), 40 up is one (button 4).
    window->buttons.clear();
    receiver.send(rec(10, 80) + rec(10, -40));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        window->drain();
        // Three wheel clicks, each with a press and a release, make six events.
        return window->buttons.size() >= 6;
    }));
    EXPECT_EQ(window->buttons,
              (std::vector<std::string>{"press 5 at 320,72", "release 5 at 320,72", "press 5 at 320,72",
                                        "release 5 at 320,72", "press 4 at 320,72", "release 4 at 320,72"}));
}

TEST_F(ReverseControlX11Test, KeyCodesAndCharactersTypeIntoTheWindow)
{
    struct Typing {
        QByteArray records;
        const char *text;
    };
    // The rows run over one connection and one controller, so a key left down by one row would
    // spoil the next. Key 56 is held around key 0 in the third row to get the capital.
    const Typing table[] = {
        {rec(2, 4) + rec(1, 4), "h"},                           // key code 4 is H
        {rec(2, 34) + rec(8, 34), "i"},                         // 2 then 8: the key up
        {rec(2, 56) + rec(2, 0) + rec(1, 0) + rec(1, 56), "A"}, // shift held
        {rec(2, 18) + rec(1, 18) + rec(2, 49) + rec(1, 49), "1 "},
        {rec(2, 200) + rec(1, 200) + rec(2, -3) + rec(1, 63), ""}, // no such keys: ignored
        {rec(13, 'Z') + rec(13, '!') + rec(13, '@') + rec(13, 'q'), "Z!@q"},
        {rec(13, 0x00E9), ""}, // no key for it in a US layout
        {rec(13, '\n'), "\r"}, // line feed types Return
    };
    // Adds up to 10 characters, "hiA1 Z!@q" and a carriage return. The rows that must type nothing
    // come before the last one, so a stray character would sit ahead of the Return and break the
    // comparison.
    std::string expected;
    for (const Typing &t : table) {
        expected += t.text;
        receiver.send(t.records);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] {
        window->drain();
        return window->typed.size() >= expected.size();
    }));
    EXPECT_EQ(window->typed, expected);
    // The capital and the signs need Shift for a moment; it must not stay down afterwards.
    EXPECT_EQ(window->pointerMask() & (ShiftMask | ControlMask | Mod1Mask), 0u);
}

TEST_F(ReverseControlX11Test, NoButtonOrKeyStaysPressedAfterADisconnect)
{
    receiver.send(rec(8, 5500) + rec(9, 5500) + rec(5, 0) + rec(2, 56));
    // Waits until both are really down; otherwise the check after the disconnect could pass before
    // anything was pressed.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return (window->pointerMask() & (Button1Mask | ShiftMask)) == (Button1Mask | ShiftMask); }));
    receiver.closeConnections();
    EXPECT_TRUE(testsupport::waitUntil([&] { return (window->pointerMask() & (Button1Mask | ShiftMask)) == 0; }));
}

TEST_F(ReverseControlX11Test, NothingIsInjectedWithoutConsent)
{
    // Takes back the consent that SetUp gave; the controller is already connected by then.
    Platform::UserDefaults::standard().removeObject("remoteControlConsent");
    // Puts the pointer at a known place away from 640,360, where the records would move it.
    XWarpPointer(window->dpy, None, DefaultRootWindow(window->dpy), 0, 0, 0, 0, 10, 10);
    XSync(window->dpy, False);
    receiver.send(rec(8, 5500) + rec(9, 5500) + rec(5, 0) + rec(13, 'x'));
    // The dialog shows that records have arrived. Without this wait the checks below could pass
    // simply because nothing had been read yet.
    ASSERT_TRUE(testsupport::waitUntil([] { return Platform::Accessibility::isConsentDialogShowing(); }));
    QApplication::processEvents();
    const Pointer p = xdotoolLocation(server->display());
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 10);
    window->drain();
    EXPECT_TRUE(window->typed.empty());
    EXPECT_TRUE(window->buttons.empty());
    EXPECT_EQ(window->pointerMask() & Button1Mask, 0u);
}

TEST_F(ReverseControlX11Test, CharacterTablesFollowTheKeymap)
{
    std::string error;
    // Opens the injector directly, without a controller, to look at its character lookup alone.
    auto inj = Platform::X11InputInjector::open(server->display(), &error);
    ASSERT_TRUE(inj) << error;
    ASSERT_TRUE(inj->prepareTables());
    // The expected key codes come from the server's own keymap over the window's connection, so
    // none are fixed here.
    const KeyCode a = XKeysymToKeycode(window->dpy, XK_a);
    const KeyCode ret = XKeysymToKeycode(window->dpy, XK_Return);
    const auto lower = inj->keyForCharacter(u'a');
    const auto upper = inj->keyForCharacter(u'A');
    const auto lf = inj->keyForCharacter(u'\n');
    ASSERT_TRUE(lower && upper && lf);
    EXPECT_EQ(lower->keycode, a);
    EXPECT_EQ(lower->modifiers, 0u);
    // The capital sits on the same key as the small letter and differs only by Shift.
    EXPECT_EQ(upper->keycode, a);
    EXPECT_EQ(upper->modifiers, Platform::X11InputInjector::kModShift);
    EXPECT_EQ(lf->keycode, ret);
    // A character without a key gives an empty result, which is why the same character types
    // nothing in the table above.
    EXPECT_FALSE(inj->keyForCharacter(u'\u00E9'));
}

} // namespace
