#pragma once
// A short-lived, synchronous connection to the sound server (PulseAudio, or
// PipeWire through its PulseAudio service): connect, run requests one after
// the other with a time-out each, disconnect. For the occasional control
// request; streams live elsewhere.
//
// Thread rule: one thread at a time; every wait is bounded.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

class PulseConnection {
public:
    struct SinkInfo {
        std::string name;
        std::string description;
        std::uint32_t index = 0;
        std::uint32_t ownerModule = 0;
    };

    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // False with the reason when no server answers (no autospawn).
    bool connect(const std::string &clientName, std::string &error,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
    bool isConnected() const;

    std::optional<std::string> defaultSinkName();
    bool setDefaultSink(const std::string &name);
    std::vector<SinkInfo> sinks();
    std::optional<SinkInfo> sinkByName(const std::string &name);
    bool sourceExists(const std::string &name);
    // The module that made the named source (PA_INVALID_INDEX when none
    // did); nothing when there is no such source.
    std::optional<std::uint32_t> sourceOwnerModule(const std::string &name);
    // The module's index, or nothing when the server refused it.
    std::optional<std::uint32_t> loadModule(const std::string &name, const std::string &arguments);
    bool unloadModule(std::uint32_t index);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace Platform
