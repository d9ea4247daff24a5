#pragma once
// The computer's default sound output, known by device name: read it, set
// it, look a device up. The default output is what applications play into
// that do not choose a device themselves; the cast makes the virtual device
// the default while it runs and puts the saved one back afterwards.
//
// Each call makes a short connection to the sound server and waits at most a
// few seconds. Thread rule: any thread.

#include "Platform/HostStateBackends.h"

#include <memory>
#include <optional>
#include <string>

namespace Platform {

class AudioDeviceControl {
public:
    // The default output's name; nothing when no server answers.
    static std::optional<std::string> currentDefaultOutput();
    // Makes the named output the default; false when it does not exist or
    // the server refused.
    static bool setDefaultOutput(const std::string &name);
    static bool outputExists(const std::string &name);
    // These calls as the sessions' sound-output backend.
    static std::shared_ptr<AudioOutputControl> backend();
};

} // namespace Platform
