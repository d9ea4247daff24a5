/*
 * Keeps the observers in one vector guarded by m_mutex. post() copies the matching handlers and
 * their alive flags under the lock, then calls them without it, so a handler may add, remove or
 * post without a deadlock. Removal clears the flag that such a copy shares.
 */
#include "Platform/NotificationCenter.h"

#include <algorithm>

namespace Platform {

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter *center = new NotificationCenter; // lives for the whole run
    return *center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const std::string &name, const void *owner,
                                                               Handler handler)
{
    std::lock_guard lock(m_mutex);
    const ObserverId id = m_nextId++;
    // Both are shared so that a post already under way keeps the handler valid after its entry is
    // erased.
    m_entries.push_back({id, name, owner, std::make_shared<Handler>(std::move(handler)), std::make_shared<bool>(true)});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](Entry &e) {
        if (e.id != id)
            return false;
        *e.alive = false;
        return true;
    });
}

void NotificationCenter::removeObserver(const void *owner, const std::string &name)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](Entry &e) {
        if (e.owner != owner || (!name.empty() && e.name != name))
            return false;
        *e.alive = false;
        return true;
    });
}

void NotificationCenter::post(const std::string &name, std::any object, const QVariantMap &userInfo)
{
    std::vector<std::pair<std::shared_ptr<Handler>, std::shared_ptr<bool>>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const Entry &e : m_entries)
            if (e.name == name)
                targets.emplace_back(e.handler, e.alive);
    }
    const Notification note{name, std::move(object), userInfo};
    for (auto &[handler, alive] : targets) {
        {
            // Read again before each call: with A and B registered and A removing B, B is skipped
            // although it is in targets. removeObserver() does not wait for a call that has passed
            // this check.
            std::lock_guard lock(m_mutex);
            if (!*alive)
                continue;
        }
        (*handler)(note);
    }
}

std::size_t NotificationCenter::observerCount(const std::string &name) const
{
    std::lock_guard lock(m_mutex);
    return std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.name == name; });
}

} // namespace Platform
