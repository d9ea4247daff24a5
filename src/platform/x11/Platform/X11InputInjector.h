#pragma once
// InputInjector over XTest, with the character tables built from the X
// server's current keymap (XKB). Internal to the platform layer; others use
// createInputInjector().

#include "Platform/InputInjector.h"
#include "Platform/X11Support.h"

#include <cstdint>
#include <vector>

namespace Platform {

class X11InputInjector final : public InputInjector {
public:
    // Modifier states of the character tables.
    static constexpr std::uint32_t kModShift = 0x200;
    static constexpr std::uint32_t kModOption = 0x800; // the third level (AltGr)
    static constexpr std::uint16_t kNoKey = 0xFFFF;
    // Pixels of scrolling per wheel click (X scrolls in clicks).
    static constexpr int kScrollPixelsPerClick = 40;

    static std::unique_ptr<X11InputInjector> open(const std::string &displayName, std::string *error);
    ~X11InputInjector() override;

    bool postKey(std::int64_t remoteKeyCode, bool down) override;
    void postButton(MouseButton button, bool down, ScreenPoint at, int clickState) override;
    void postMove(ScreenPoint to, std::optional<MouseButton> dragging) override;
    void postScroll(std::int32_t wheel1, std::int32_t wheel2) override;
    bool postCharacter(char16_t unit) override;
    void beep() override;
    ScreenPoint pointerLocation() override;
    std::optional<DisplayRect> mainDisplayBounds() override;
    std::optional<DisplayRect> displayBounds(std::uint32_t displayId) override;

    struct CharacterKey {
        unsigned keycode = 0;        // X key code
        std::uint32_t modifiers = 0; // kModShift / kModOption
    };
    // Rebuilds the tables when the keymap or layout group changed; false when
    // there is no keymap.
    bool prepareTables();
    std::optional<CharacterKey> keyForCharacter(char16_t unit) const;

private:
    explicit X11InputInjector(x11::DisplayPtr dpy);
    bool lost() const;
    void flush();
    void scrollAxis(int &accumulated, std::int32_t pixels, unsigned positiveButton, unsigned negativeButton);

    x11::DisplayPtr m_dpy;
    std::vector<std::uint16_t> m_charToKey; // UTF-16 unit -> X key code, kNoKey = none
    std::vector<std::uint32_t> m_charToMod; // UTF-16 unit -> modifier state
    bool m_haveTables = false;
    std::uint64_t m_layoutHash = 0;
    int m_scrollY = 0; // pixels not yet turned into clicks
    int m_scrollX = 0;
};

} // namespace Platform
