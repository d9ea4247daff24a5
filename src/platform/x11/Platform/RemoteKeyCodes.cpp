/*
 * Turns a receiver key code into an X keysym by using the code as an index into a constant table.
 * The position of an entry is therefore its meaning, and inserting or dropping one shifts all the
 * keys after it. Too few entries would still compile, with zeros filling the end.
 */
#include "Platform/RemoteKeyCodes.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>

namespace Platform {
namespace {

// Index: the receiver's key code. 0: no key of that code on a PC keyboard.
constexpr std::array<std::uint32_t, kRemoteKeyCodeCount> kKeysyms = {
    XK_a,
    XK_s,
    XK_d,
    XK_f,
    XK_h,
    XK_g,
    XK_z,
    XK_x, // 0-7
    XK_c,
    XK_v,
    XK_section,
    XK_b,
    XK_q,
    XK_w,
    XK_e,
    XK_r, // 8-15
    XK_y,
    XK_t,
    XK_1,
    XK_2,
    XK_3,
    XK_4,
    XK_6,
    XK_5, // 16-23
    XK_equal,
    XK_9,
    XK_7,
    XK_minus,
    XK_8,
    XK_0,
    XK_bracketright,
    XK_o, // 24-31
    XK_u,
    XK_bracketleft,
    XK_i,
    XK_p,
    XK_Return,
    XK_l,
    XK_j,
    XK_apostrophe, // 32-39
    XK_k,
    XK_semicolon,
    XK_backslash,
    XK_comma,
    XK_slash,
    XK_n,
    XK_m,
    XK_period, // 40-47
    XK_Tab,
    XK_space,
    XK_grave,
    XK_BackSpace,
    XK_KP_Enter,
    XK_Escape,
    XK_Super_R,
    XK_Super_L, // 48-55
    XK_Shift_L,
    XK_Caps_Lock,
    XK_Alt_L,
    XK_Control_L,
    XK_Shift_R,
    XK_Alt_R,
    XK_Control_R,
    0, // 56-63 (63 fn)
    XK_F17,
    XK_KP_Decimal,
    0,
    XK_KP_Multiply,
    0,
    XK_KP_Add,
    0,
    XK_Num_Lock, // 64-71 (71 keypad clear)
    XF86XK_AudioRaiseVolume,
    XF86XK_AudioLowerVolume,
    XF86XK_AudioMute,
    XK_KP_Divide, // 72-75
    XK_KP_Enter,
    0,
    XK_KP_Subtract,
    XK_F18, // 76-79
    XK_F19,
    XK_KP_Equal,
    XK_KP_0,
    XK_KP_1,
    XK_KP_2,
    XK_KP_3,
    XK_KP_4,
    XK_KP_5, // 80-87
    XK_KP_6,
    XK_KP_7,
    XK_F20,
    XK_KP_8,
    XK_KP_9,
    XK_yen,
    XK_underscore,
    XK_KP_Separator, // 88-95
    XK_F5,
    XK_F6,
    XK_F7,
    XK_F3,
    XK_F8,
    XK_F9,
    XK_Eisu_toggle,
    XK_F11, // 96-103
    XK_Hiragana_Katakana,
    XK_F13,
    XK_F16,
    XK_F14,
    0,
    XK_F10,
    XK_Menu,
    XK_F12, // 104-111
    0,
    XK_F15,
    XK_Insert,
    XK_Home,
    XK_Prior,
    XK_Delete,
    XK_F4,
    XK_End, // 112-119 (114 help = insert)
    XK_F2,
    XK_Next,
    XK_F1,
    XK_Left,
    XK_Right,
    XK_Down,
    XK_Up,
    0, // 120-127
};

} // namespace

// Code 36 gives XK_Return, while 63 holds 0 and 128 lies past the end, so both give nothing. The
// mapping cannot be turned round: codes 52 and 76 both give XK_KP_Enter.
std::optional<std::uint32_t> remoteKeyCodeToKeysym(std::int64_t code)
{
    // Tested on the signed 64-bit value before the cast to size_t, where -1 would become a huge
    // index.
    if (code < 0 || code >= std::int64_t(kRemoteKeyCodeCount))
        return std::nullopt;
    const std::uint32_t sym = kKeysyms[size_t(code)];
    // The table's 0 becomes an empty result here, so a caller that gets a value has a real keysym.
    if (sym == 0)
        return std::nullopt;
    return sym;
}

} // namespace Platform
