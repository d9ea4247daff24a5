#pragma once
// Posting keyboard, pointer and scroll input to the window server, the way a
// program posts events at the session event tap. One implementation over XTest
// (X11InputInjector); tests may use their own.
//
// Positions are root-window pixels: origin at the top-left of the screen, y
// growing downwards. Thread rule: one thread uses an injector (the main thread
// for reverse control).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Platform {

struct ScreenPoint {
    double x = 0;
    double y = 0;
};

struct DisplayRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

enum class MouseButton { Left, Right, Other };

class InputInjector {
public:
    virtual ~InputInjector() = default;

    // A key of the receiver's key code (0..127) down or up. False when the code
    // has no key here (nothing is posted).
    virtual bool postKey(std::int64_t remoteKeyCode, bool down) = 0;
    // A button down or up at the point. clickState: the click count the
    // receiver reports (X derives double clicks from timing itself).
    virtual void postButton(MouseButton button, bool down, ScreenPoint at, int clickState) = 0;
    // A pointer move to the point; `dragging` names the held button, if any.
    virtual void postMove(ScreenPoint to, std::optional<MouseButton> dragging) = 0;
    // A scroll in pixels in the sense of the platform's wheel events: wheel1
    // vertical (positive: up), wheel2 horizontal (positive: left).
    virtual void postScroll(std::int32_t wheel1, std::int32_t wheel2) = 0;
    // Types the UTF-16 code unit with the key and modifiers that give it in the
    // current keyboard layout. False when no key gives it (nothing posted) or
    // there is no layout.
    virtual bool postCharacter(char16_t unit) = 0;
    virtual void beep() = 0;

    virtual ScreenPoint pointerLocation() = 0;
    // The main display's rectangle (the primary output, else the whole screen).
    virtual std::optional<DisplayRect> mainDisplayBounds() = 0;
    // The rectangle of the display with the id (a RandR output), when it shows.
    virtual std::optional<DisplayRect> displayBounds(std::uint32_t displayId) = 0;
};

// The XTest injector on the display (empty: $DISPLAY); null with the reason
// when the display or the XTEST extension is missing.
std::unique_ptr<InputInjector> createInputInjector(const std::string &displayName, std::string *error = nullptr);

} // namespace Platform
