/*
 * Reads, sets and checks the sound server's default output. Every call opens a connection of its
 * own, and a failed one is logged and reported as no value or false.
 */
#include "Platform/AudioDeviceControl.h"

#include "Platform/Log.h"
#include "Platform/PulseConnection.h"

namespace Platform {

namespace {
bool open(PulseConnection &c)
{
    std::string error;
    if (!c.connect("Vemora audio control", error)) {
        LogWarn("sound server: {}", error);
        return false;
    }
    return true;
}
} // namespace

std::optional<std::string> AudioDeviceControl::currentDefaultOutput()
{
    PulseConnection c;
    if (!open(c))
        return std::nullopt;
    return c.defaultSinkName();
}

// An empty or unknown name is refused before the server is asked to change anything.
bool AudioDeviceControl::setDefaultOutput(const std::string &name)
{
    PulseConnection c;
    if (!open(c))
        return false;
    if (name.empty() || !c.sinkByName(name))
        return false;
    return c.setDefaultSink(name);
}

bool AudioDeviceControl::outputExists(const std::string &name)
{
    PulseConnection c;
    return open(c) && c.sinkByName(name).has_value();
}

} // namespace Platform
