#pragma once
// Named notifications, delivered synchronously on the posting thread: post()
// returns after every observer ran. An observer that must run on the main
// queue posts itself there.

#include <QVariant>
#include <QVariantMap>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {

struct Notification {
    std::string name;
    std::any object; // the poster's object, if any
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using ObserverId = std::uint64_t;
    using Handler = std::function<void(const Notification &)>;

    static NotificationCenter &defaultCenter();

    // Registers a handler for the name; owner groups observers for removal.
    ObserverId addObserver(const std::string &name, const void *owner, Handler handler);
    void removeObserver(ObserverId id);
    // Removes every observer of the owner (all names, or the one given).
    void removeObserver(const void *owner, const std::string &name = {});

    // Calls the observers registered when the post starts, in registration
    // order. An observer removed during delivery (by itself or another) is not
    // called afterwards.
    void post(const std::string &name, std::any object = {}, const QVariantMap &userInfo = {});

    std::size_t observerCount(const std::string &name) const;

private:
    struct Entry {
        ObserverId id;
        std::string name;
        const void *owner;
        std::shared_ptr<Handler> handler;
        std::shared_ptr<bool> alive; // guarded by m_mutex
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    ObserverId m_nextId = 1;
};

} // namespace Platform
