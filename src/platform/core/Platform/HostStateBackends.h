#pragma once
// The two facts about this computer that the shared state reads as well as
// the sessions: the default sound output and the Wi-Fi name. Interfaces only;
// the system's backends come from AudioDeviceControl::backend() (PulseAudio)
// and WifiClient::backend() (NetworkManager), null ones from
// SessionBackends::null().

#include <QString>

#include <optional>
#include <string>

namespace Platform {

// The default sound output by device name (AudioDeviceControl's shape).
// Thread rule: any thread.
class AudioOutputControl {
public:
    virtual ~AudioOutputControl() = default;
    virtual std::optional<std::string> currentDefaultOutput() = 0;
    virtual bool setDefaultOutput(const std::string &name) = 0;
    virtual bool outputExists(const std::string &name) = 0;
};

// Thread rule: the main thread.
class WifiState {
public:
    virtual ~WifiState() = default;
    // The Wi-Fi network's name; empty when none.
    virtual QString ssid() const = 0;
};

} // namespace Platform
