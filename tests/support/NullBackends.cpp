/*
 * Keeps the sound outputs in memory under one mutex and puts them into a set of otherwise null
 * backends, which can then be installed as the host's.
 */
#include "NullBackends.h"

#include "App/VemoraGlobal.h"

#include <algorithm>

namespace testsupport {

RememberedOutputs::RememberedOutputs(std::vector<std::string> outputs) : m_outputs(std::move(outputs))
{
    if (!m_outputs.empty())
        m_default = m_outputs.front();
}

std::optional<std::string> RememberedOutputs::currentDefaultOutput()
{
    std::lock_guard lock(m_mutex);
    return m_default;
}

bool RememberedOutputs::setDefaultOutput(const std::string &name)
{
    std::lock_guard lock(m_mutex);
    // An unknown name leaves the default as it was.
    if (std::find(m_outputs.begin(), m_outputs.end(), name) == m_outputs.end())
        return false;
    m_default = name;
    return true;
}

bool RememberedOutputs::outputExists(const std::string &name)
{
    std::lock_guard lock(m_mutex);
    return std::find(m_outputs.begin(), m_outputs.end(), name) != m_outputs.end();
}

// Takes no lock here: currentDefaultOutput() locks the mutex, which cannot be locked twice by one
// thread.
std::string RememberedOutputs::defaultOutput() { return currentDefaultOutput().value_or(std::string()); }

Platform::SessionBackendsPtr nullBackends(std::shared_ptr<RememberedOutputs> outputs)
{
    // Works on a copy, so the object that null() returned keeps its own sound output.
    auto backends = std::make_shared<Platform::SessionBackends>(*Platform::SessionBackends::null());
    backends->audioOutput = std::move(outputs);
    return backends;
}

void useHostBackends(const Platform::SessionBackendsPtr &backends)
{
    VemoraGlobal::setHostBackends(backends->wifi, backends->audioOutput);
}

} // namespace testsupport
