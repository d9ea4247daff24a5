/*
 * Builds the records the reverse-control tests feed to the controller and turns the injector calls
 * that come back into lines of text. The tests compare those lines with literal strings, so
 * wording, spacing and order here are part of what they assert. A move also changes the stored
 * pointer, which pointerLocation then reports.
 */
#include "RemoteControlTestKit.h"

#include "Platform/RemoteKeyCodes.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QtEndian>

#include <fmt/format.h>

namespace rctest {

QByteArray rec(std::uint32_t type, std::int32_t value, std::uint32_t sec, std::uint32_t nsec)
{
    QByteArray b(16, '\0');
    // Four 32-bit words follow one another: rec(8, 5500) starts 00 00 00 08 00 00 15 7C, and a
    // negative value goes out as two's complement.
    qToBigEndian<quint32>(type, b.data());
    qToBigEndian<quint32>(quint32(value), b.data() + 4);
    qToBigEndian<quint32>(sec, b.data() + 8);
    qToBigEndian<quint32>(nsec, b.data() + 12);
    return b;
}

void useTempSettings()
{
    // Never deleted, so the folder lasts until the process ends; later calls only clear the stored
    // consent.
    static testsupport::TempXdg *xdg = new testsupport::TempXdg; // for the whole process
    (void)xdg;
    Platform::UserDefaults::standard().removeObject("remoteControlConsent");
}

namespace {
const char *name(Platform::MouseButton b)
{
    switch (b) {
    case Platform::MouseButton::Left: return "L";
    case Platform::MouseButton::Right: return "R";
    case Platform::MouseButton::Other: return "O";
    }
    return "?";
}
} // namespace

bool RecordingInjector::postKey(std::int64_t code, bool down)
{
    // A refused code leaves no line, so tests can expect an empty log for it.
    if (!Platform::remoteKeyCodeToKeysym(code))
        return false;
    calls->push_back(fmt::format("key {} {}", code, down ? "down" : "up"));
    return true;
}

void RecordingInjector::postButton(Platform::MouseButton b, bool down, Platform::ScreenPoint at, int clickState)
{
    calls->push_back(fmt::format("button {} {} {},{} cs{}", name(b), down ? "down" : "up", at.x, at.y, clickState));
}

void RecordingInjector::postMove(Platform::ScreenPoint to, std::optional<Platform::MouseButton> dragging)
{
    pointer = to;
    calls->push_back(fmt::format("move {},{} {}", to.x, to.y, dragging ? name(*dragging) : "-"));
}

void RecordingInjector::postScroll(std::int32_t wheel1, std::int32_t wheel2)
{
    calls->push_back(fmt::format("scroll {} {}", wheel1, wheel2));
}

bool RecordingInjector::postCharacter(char16_t unit)
{
    calls->push_back(fmt::format("char {}", int(unit)));
    return true;
}

void RecordingInjector::beep() { calls->push_back("beep"); }

std::optional<Platform::DisplayRect> RecordingInjector::displayBounds(std::uint32_t id)
{
    if (id != virtualId)
        return std::nullopt;
    return virtualBounds;
}

} // namespace rctest
