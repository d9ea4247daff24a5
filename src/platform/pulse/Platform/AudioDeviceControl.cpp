/*
 * Reads, changes and looks up sound outputs, each request over a PulseConnection of its own that
 * closes when the local variable goes out of scope. The requests first pass through open, which
 * logs a failed connection, and the caller then sees the same result as for a missing device. The
 * backend object forwards to these static calls and holds no state.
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

bool AudioDeviceControl::setDefaultOutput(const std::string &name)
{
    PulseConnection c;
    if (!open(c))
        return false;
    // The lookup comes first, so an unknown name returns false without a change request being
    // sent.
    if (name.empty() || !c.sinkByName(name))
        return false;
    return c.setDefaultSink(name);
}

bool AudioDeviceControl::outputExists(const std::string &name)
{
    PulseConnection c;
    return open(c) && c.sinkByName(name).has_value();
}

std::shared_ptr<AudioOutputControl> AudioDeviceControl::backend()
{
    class PulseOutput final : public AudioOutputControl {
    public:
        std::optional<std::string> currentDefaultOutput() override
        {
            return AudioDeviceControl::currentDefaultOutput();
        }
        bool setDefaultOutput(const std::string &name) override { return AudioDeviceControl::setDefaultOutput(name); }
        bool outputExists(const std::string &name) override { return AudioDeviceControl::outputExists(name); }
    };
    static const auto output = std::make_shared<PulseOutput>();
    return output;
}

} // namespace Platform
