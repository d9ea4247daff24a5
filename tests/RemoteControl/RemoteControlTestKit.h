#pragma once
// Shared pieces of the reverse-control tests: record bytes, a recording
// injector and the throw-away settings folder.

#include "Platform/InputInjector.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rctest {

// One 16-byte record, big-endian.
QByteArray rec(std::uint32_t type, std::int32_t value, std::uint32_t sec = 0, std::uint32_t nsec = 0);

// Settings in a throw-away folder for this process (before any default is read).
void useTempSettings();

// Records every call as a line of text; the pointer moves where it is told.
class RecordingInjector : public Platform::InputInjector {
public:
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    Platform::ScreenPoint pointer{100, 200};
    Platform::DisplayRect mainBounds{0, 0, 1920, 1080};
    std::uint32_t virtualId = 77;
    Platform::DisplayRect virtualBounds{1920, 0, 2560, 1600};

    bool postKey(std::int64_t code, bool down) override;
    void postButton(Platform::MouseButton b, bool down, Platform::ScreenPoint at, int clickState) override;
    void postMove(Platform::ScreenPoint to, std::optional<Platform::MouseButton> dragging) override;
    void postScroll(std::int32_t wheel1, std::int32_t wheel2) override;
    bool postCharacter(char16_t unit) override;
    void beep() override;
    Platform::ScreenPoint pointerLocation() override { return pointer; }
    std::optional<Platform::DisplayRect> mainDisplayBounds() override { return mainBounds; }
    std::optional<Platform::DisplayRect> displayBounds(std::uint32_t id) override;
};

} // namespace rctest
