#pragma once
// Publishes one DNS-SD service (for example "_http._tcp" on a port) on the
// local network through the Avahi daemon, as long as the object lives. Best
// effort: without a daemon the failure is logged and nothing else happens.
// A name taken by another host gets Avahi's alternative name.
//
// Thread rule: made and destroyed on one thread; Avahi's callbacks run on its
// own poll thread and touch only the object's Avahi state.

#include <cstdint>
#include <memory>
#include <string>

namespace Platform {

class ServicePublisher {
public:
    ServicePublisher(std::string name, std::string type, std::uint16_t port);
    ~ServicePublisher();
    ServicePublisher(const ServicePublisher &) = delete;
    ServicePublisher &operator=(const ServicePublisher &) = delete;

    // The daemon was reached and the service handed to it.
    bool isStarted() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace Platform
