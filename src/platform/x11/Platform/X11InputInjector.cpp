/*
 * Plays remote input into an X server as XTEST events, over a connection that open() makes and the
 * object owns. The post methods check for a lost connection first, queue their requests and end
 * with a flush that sends them. Typing a character goes through tables from UTF-16 unit to key
 * code and modifiers: prepareTables() must succeed before keyForCharacter() can answer, and it
 * rebuilds them only when a hash of the keymap and group differs. Scrolling keeps a pixel
 * remainder for each axis between calls.
 */
#include "Platform/X11InputInjector.h"

#include "Platform/RemoteKeyCodes.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <cmath>
#include <cstdlib>

namespace Platform {
namespace {

// Lets the early returns of prepareTables() release the keyboard description; the True frees the
// whole of it, whatever the component mask of 0 says.
struct KeyboardFree {
    void operator()(XkbDescPtr d) const
    {
        if (d)
            XkbFreeKeyboard(d, 0, True);
    }
};
using KeyboardPtr = std::unique_ptr<XkbDescRec, KeyboardFree>;

// X counts the buttons from the left, so the middle one is 2 and the right one 3.
unsigned buttonNumber(MouseButton b)
{
    switch (b) {
    case MouseButton::Left: return 1;
    case MouseButton::Right: return 3;
    case MouseButton::Other: return 2;
    }
    return 1;
}

// Rounds halves away from zero: 10.5 gives 11 and -0.5 gives -1.
int toPixel(double v) { return int(std::lround(v)); }

} // namespace

std::unique_ptr<InputInjector> createInputInjector(const std::string &displayName, std::string *error)
{
    return X11InputInjector::open(displayName, error);
}

// On failure the connection closes when dpy goes out of scope. The caller may pass a null error.
std::unique_ptr<X11InputInjector> X11InputInjector::open(const std::string &displayName, std::string *error)
{
    x11::DisplayPtr dpy = x11::openDisplay(displayName, error);
    if (!dpy)
        return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy.get(), &eventBase, &errorBase, &major, &minor)) {
        if (error)
            *error = "the X server has no XTEST extension";
        return nullptr;
    }
    // The versions go in as those of the headers built against and come back as the server's.
    int xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion, opcode = 0;
    if (!XkbQueryExtension(dpy.get(), &opcode, &eventBase, &errorBase, &xkbMajor, &xkbMinor)) {
        if (error)
            *error = "the X server has no XKEYBOARD extension";
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<X11InputInjector>(new X11InputInjector(std::move(dpy)));
}

// One entry for each of the 65536 values of a char16_t, so a unit can index the tables without a
// range check.
X11InputInjector::X11InputInjector(x11::DisplayPtr dpy)
    : m_dpy(std::move(dpy)), m_charToKey(65536, kNoKey), m_charToMod(65536, 0)
{
}

X11InputInjector::~X11InputInjector() = default;

void X11InputInjector::flush() { XFlush(m_dpy.get()); }

// Once the server dropped the connection, nothing more is sent on it (Xlib
// may wait on a broken connection for ever).
bool X11InputInjector::lost() const { return x11::connectionLost(m_dpy.get()); }

bool X11InputInjector::postKey(std::int64_t remoteKeyCode, bool down)
{
    if (lost())
        return false;
    const auto sym = remoteKeyCodeToKeysym(remoteKeyCode);
    if (!sym)
        return false;
    // Only the key itself is sent: what it types depends on the modifiers held at that moment. The
    // result is 0 when no key carries the symbol.
    const KeyCode kc = XKeysymToKeycode(m_dpy.get(), *sym);
    if (kc == 0)
        return false;
    // The last argument of the XTEST calls is a delay in milliseconds; CurrentTime is 0, so there
    // is none.
    XTestFakeKeyEvent(m_dpy.get(), kc, down ? True : False, CurrentTime);
    flush();
    return true;
}

void X11InputInjector::postButton(MouseButton button, bool down, ScreenPoint at, int /*clickState*/)
{
    if (lost())
        return;
    // XTest presses where the pointer is, so it goes to the point first.
    const ScreenPoint now = pointerLocation();
    if (lost()) // the question found the connection broken
        return;
    // Compared as whole pixels: with the pointer at 100, a target of 100.4 needs no motion. Screen
    // -1 means the one the pointer is on.
    if (toPixel(now.x) != toPixel(at.x) || toPixel(now.y) != toPixel(at.y))
        XTestFakeMotionEvent(m_dpy.get(), -1, toPixel(at.x), toPixel(at.y), CurrentTime);
    XTestFakeButtonEvent(m_dpy.get(), buttonNumber(button), down ? True : False, CurrentTime);
    flush();
}

void X11InputInjector::postMove(ScreenPoint to, std::optional<MouseButton> /*dragging*/)
{
    if (lost())
        return;
    // The server turns a move with a held button into a drag itself.
    XTestFakeMotionEvent(m_dpy.get(), -1, toPixel(to.x), toPixel(to.y), CurrentTime);
    flush();
}

// Turns pixels into wheel clicks and keeps the rest: with 30 left over, 55 more make 85, which is
// 2 clicks and a new rest of 5.
void X11InputInjector::scrollAxis(int &accumulated, std::int32_t pixels, unsigned positiveButton,
                                  unsigned negativeButton)
{
    if (pixels == 0)
        return;
    // A change of direction drops what was left over from the other way.
    if ((accumulated > 0 && pixels < 0) || (accumulated < 0 && pixels > 0))
        accumulated = 0;
    // Summed in 64 bits, as a large pixel count plus the rest could overflow an int.
    const long long sum = (long long)accumulated + pixels;
    long long clicks = sum / kScrollPixelsPerClick;
    // Division truncates towards zero, so the rest keeps the sign of the sum (-50 gives one click
    // and -10), which the direction check relies on. It is taken before the bound below, so clicks
    // over the bound are dropped, not carried: 10000 pixels make 250 clicks, of which 100 are sent
    // and nothing is kept.
    accumulated = int(sum - clicks * kScrollPixelsPerClick);
    const unsigned button = clicks > 0 ? positiveButton : negativeButton;
    clicks = std::llabs(clicks);
    // A bound on one record's clicks: a peer cannot make us post millions.
    if (clicks > 100)
        clicks = 100;
    for (long long i = 0; i < clicks; ++i) {
        // A press and a release together make one wheel click.
        XTestFakeButtonEvent(m_dpy.get(), button, True, CurrentTime);
        XTestFakeButtonEvent(m_dpy.get(), button, False, CurrentTime);
    }
}

void X11InputInjector::postScroll(std::int32_t wheel1, std::int32_t wheel2)
{
    if (lost())
        return;
    // X: button 4 scrolls up, 5 down, 6 left, 7 right.
    scrollAxis(m_scrollY, wheel1, 4, 5);
    scrollAxis(m_scrollX, wheel2, 6, 7);
    flush();
}

bool X11InputInjector::prepareTables()
{
    Display *dpy = m_dpy.get();
    KeyboardPtr xkb(XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    XkbStateRec state{};
    // Clearing the flag makes keyForCharacter() find nothing and forces a rebuild at the next
    // success.
    if (!xkb || XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) {
        m_haveTables = false;
        m_layoutHash = 0;
        return false;
    }
    // The identity of the layout: the key symbols of every key and the group.
    std::uint64_t hash = 1469598103934665603ull;
    // Xor before multiply makes the result depend on the order of the values, not just on which
    // ones occur.
    auto mix = [&hash](std::uint64_t v) {
        hash ^= v;
        hash *= 1099511628211ull;
    };
    mix(state.group);
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        const int n = XkbKeyNumSyms(xkb.get(), kc);
        const KeySym *syms = XkbKeySymsPtr(xkb.get(), kc);
        // The key code and symbol count go in first, so symbols that move from one key to another
        // change the hash.
        mix(std::uint64_t(kc) << 32 | std::uint64_t(n));
        for (int i = 0; i < n; ++i)
            mix(syms[i]);
    }
    if (m_haveTables && hash == m_layoutHash)
        return true;

    // Characters that only the previous layout could type must not linger.
    std::fill(m_charToKey.begin(), m_charToKey.end(), kNoKey);
    std::fill(m_charToMod.begin(), m_charToMod.end(), 0);
    const unsigned level3Mask = XkbKeysymToModifiers(dpy, XK_ISO_Level3_Shift);
    // The order matters, as the first entry found for a character stays: a space, which
    // Shift+space also gives, is stored without Shift, while a capital A usually turns up only in
    // the Shift pass.
    const std::uint32_t states[] = {0, kModShift, kModOption, kModShift | kModOption};
    for (std::uint32_t st : states) {
        unsigned mods = 0;
        if (st & kModShift)
            mods |= ShiftMask;
        if (st & kModOption) {
            if (level3Mask == 0)
                continue; // no third level in this keymap
            mods |= level3Mask;
        }
        // The first key and the fewest modifiers win.
        for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
            unsigned modsUsed = 0;
            KeySym sym = NoSymbol;
            if (!XkbTranslateKeyCode(xkb.get(), KeyCode(kc), XkbBuildCoreState(mods, state.group), &modsUsed, &sym) ||
                sym == NoSymbol)
                continue;
            const std::uint32_t cp = xkb_keysym_to_utf32(xkb_keysym_t(sym));
            // Skips keys without a character and code points that do not fit one UTF-16 unit, such
            // as 0x1F600; surrogate halves therefore have no entry.
            if (cp == 0 || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                continue;
            if (m_charToKey[cp] == kNoKey) {
                m_charToKey[cp] = std::uint16_t(kc);
                m_charToMod[cp] = st;
            }
        }
    }
    // Line feed types as the Return key. X keymaps give it the Linefeed key
    // (which programs do not take as Enter), so Return wins here.
    {
        const KeyCode ret = XKeysymToKeycode(dpy, XK_Return);
        if (ret != 0) {
            // Written after the search, so it replaces whatever key that found for line feed.
            m_charToKey['\n'] = ret;
            m_charToMod['\n'] = 0;
        }
    }
    m_layoutHash = hash;
    m_haveTables = true;
    return true;
}

std::optional<X11InputInjector::CharacterKey> X11InputInjector::keyForCharacter(char16_t unit) const
{
    if (!m_haveTables || m_charToKey[unit] == kNoKey)
        return std::nullopt;
    return CharacterKey{m_charToKey[unit], m_charToMod[unit]};
}

// False means nothing was sent. Modifiers go down before the key, as the server applies those held
// when it is pressed, and come up in reverse order.
bool X11InputInjector::postCharacter(char16_t unit)
{
    if (lost() || !prepareTables())
        return false;
    const auto key = keyForCharacter(unit);
    if (!key)
        return false;
    Display *dpy = m_dpy.get();
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    const KeyCode level3 = XKeysymToKeycode(dpy, XK_ISO_Level3_Shift);
    const bool useShift = (key->modifiers & kModShift) && shift != 0;
    const bool useLevel3 = (key->modifiers & kModOption) && level3 != 0;
    if (useShift)
        XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    if (useLevel3)
        XTestFakeKeyEvent(dpy, level3, True, CurrentTime);
    XTestFakeKeyEvent(dpy, KeyCode(key->keycode), True, CurrentTime);
    XTestFakeKeyEvent(dpy, KeyCode(key->keycode), False, CurrentTime);
    if (useLevel3)
        XTestFakeKeyEvent(dpy, level3, False, CurrentTime);
    if (useShift)
        XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    flush();
    return true;
}

void X11InputInjector::beep()
{
    if (lost())
        return;
    // A volume of 0 percent means the keyboard's base bell volume, not silence.
    XBell(m_dpy.get(), 0);
    flush();
}

// Asks the server and waits for its reply, so a broken connection may first show up here;
// postButton() checks again afterwards for that reason.
ScreenPoint X11InputInjector::pointerLocation()
{
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    if (lost())
        return {};
    XQueryPointer(m_dpy.get(), DefaultRootWindow(m_dpy.get()), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    return {double(rootX), double(rootY)};
}

std::optional<DisplayRect> X11InputInjector::mainDisplayBounds()
{
    if (lost())
        return std::nullopt;
    return x11::mainDisplayRect(m_dpy.get());
}

std::optional<DisplayRect> X11InputInjector::displayBounds(std::uint32_t displayId)
{
    if (lost())
        return std::nullopt;
    // The id is used directly as a RandR output id, not as an index into a list of displays.
    return x11::outputRect(m_dpy.get(), RROutput(displayId));
}

} // namespace Platform
