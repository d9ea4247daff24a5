// The reverse-control records of the receiver (16 bytes each), split into two
// reads where the first byte says, into a controller whose input goes nowhere.
#include "FuzzSession.h"
#include "Platform/Accessibility.h"
#include "Platform/InputInjector.h"
#include "RemoteControl/RemoteController.h"

#include <cstddef>
#include <cstdint>

namespace {

// Key and character posts report success, and the main display is a fixed 1920 by 1080, so the
// controller has bounds to work with. A lookup of a display by number finds nothing.
class NoInput : public Platform::InputInjector {
public:
    bool postKey(std::int64_t, bool) override { return true; }
    void postButton(Platform::MouseButton, bool, Platform::ScreenPoint, int) override {}
    void postMove(Platform::ScreenPoint, std::optional<Platform::MouseButton>) override {}
    void postScroll(std::int32_t, std::int32_t) override {}
    bool postCharacter(char16_t) override { return true; }
    void beep() override {}
    Platform::ScreenPoint pointerLocation() override { return {}; }
    std::optional<Platform::DisplayRect> mainDisplayBounds() override
    {
        return Platform::DisplayRect{0, 0, 1920, 1080};
    }
    std::optional<Platform::DisplayRect> displayBounds(std::uint32_t) override { return std::nullopt; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsession::setUp();
    // A static initialiser, so consent is given once per process and before the first controller
    // exists.
    static const bool consent = [] {
        Platform::Accessibility::setRemoteControlConsent(true);
        return true;
    }();
    (void)consent;
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    // The modulus is size + 1 so that either read may be empty. With 32 bytes and a first byte of
    // 40 the cut is 40 % 33 = 7, inside the first record.
    const qsizetype cut = bytes.isEmpty() ? 0 : data[0] % (bytes.size() + 1);
    {
        auto device = std::make_shared<Device>();
        device->setMHostIp("127.0.0.1");
        RemoteController controller(device, 9);
        // Replaced before any bytes are read, so that no record reaches the real desktop.
        controller.setInputInjector(std::make_unique<NoInput>());
        controller.onRemoteInputRead(bytes.left(cut));
        controller.onRemoteInputRead(bytes.mid(cut));
    }
    // Runs after the scope above has destroyed the controller, so work left on the main queue
    // executes without it.
    fuzzsession::drain();
    return 0;
}
