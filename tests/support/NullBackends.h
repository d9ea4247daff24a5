#pragma once
// The sessions' backends for tests: no X server, sound server or bus. The
// sound output is a list of named outputs of which one is the default, kept
// in memory, so a test sees what a cast switched to and gave back.

#include "Platform/SessionBackends.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Thread rule: any thread.
class RememberedOutputs final : public Platform::AudioOutputControl {
public:
    // The first output is the default; none: no output at all.
    explicit RememberedOutputs(std::vector<std::string> outputs = {});
    std::optional<std::string> currentDefaultOutput() override;
    bool setDefaultOutput(const std::string &name) override;
    bool outputExists(const std::string &name) override;
    // currentDefaultOutput(), "" when none.
    std::string defaultOutput();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_outputs;
    std::optional<std::string> m_default;
};

// SessionBackends::null() with these outputs as its sound output.
Platform::SessionBackendsPtr nullBackends(std::shared_ptr<RememberedOutputs> outputs);

// Makes VemoraGlobal read the Wi-Fi name and set the sound output through
// these backends (the test main gives it SessionBackends::null()'s).
void useHostBackends(const Platform::SessionBackendsPtr &backends);

} // namespace testsupport
