/*
 * Announces one service through an Avahi client whose callbacks drive the work. When the client
 * reports that it is running, publish fills an entry group and commits it; the group's callback
 * then logs success, or picks another name and publishes again. Once the poll thread runs, the
 * client, group and name belong to it, so the constructor sets them up before starting that thread
 * and the destructor stops it before freeing anything.
 */
#include "Platform/ServicePublisher.h"

#include "Platform/Log.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

namespace Platform {

// Avahi's callbacks get this object as userdata, so it has to stay at one address and outlive the
// client.
struct ServicePublisher::State {
    std::string name, type;
    std::uint16_t port = 0;
    AvahiThreadedPoll *poll = nullptr;
    AvahiClient *client = nullptr;
    AvahiEntryGroup *group = nullptr;
    bool started = false;

    // Runs on the poll thread (or inside avahi_client_new on ours, before the
    // poll thread starts).
    void publish(AvahiClient *c)
    {
        if (!group)
            group = avahi_entry_group_new(c, &State::groupCallback, this);
        if (!group) {
            LogWarn("service publication: no entry group: {}", avahi_strerror(avahi_client_errno(c)));
            return;
        }
        // A group that already holds records is left alone, so a repeated running state does not
        // add the service twice.
        if (!avahi_entry_group_is_empty(group))
            return;
        const int err = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                      name.c_str(), type.c_str(), nullptr, nullptr, port, nullptr);
        // A clash with a service on this same machine shows here at once; one with another host
        // arrives later in groupCallback.
        if (err == AVAHI_ERR_COLLISION) {
            rename();
            publish(c);
            return;
        }
        if (err < 0 || avahi_entry_group_commit(group) < 0)
            LogWarn("service publication of {} failed: {}", name,
                    avahi_strerror(err < 0 ? err : avahi_client_errno(c)));
    }

    // Takes the next free-looking name, for example "Vemora" becomes "Vemora #2", and empties the
    // group, without which the following publish would return at its emptiness check.
    void rename()
    {
        char *alt = avahi_alternative_service_name(name.c_str());
        name = alt;
        avahi_free(alt);
        if (group)
            avahi_entry_group_reset(group);
    }

    static void groupCallback(AvahiEntryGroup *g, AvahiEntryGroupState state, void *userdata)
    {
        auto *self = static_cast<State *>(userdata);
        // This callback can run before avahi_entry_group_new has returned, so the group is stored
        // here for rename and publish to find.
        self->group = g;
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
            LogInfo("service {} published on port {}", self->name, self->port);
        } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            self->rename();
            self->publish(avahi_entry_group_get_client(g));
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            LogWarn("service publication failed: {}",
                    avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
        }
    }

    static void clientCallback(AvahiClient *c, AvahiClientState state, void *userdata)
    {
        auto *self = static_cast<State *>(userdata);
        // While the host name is being registered or is in conflict the records are withdrawn; the
        // next running state finds the group empty and publishes again.
        if (state == AVAHI_CLIENT_S_RUNNING)
            self->publish(c);
        else if ((state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) && self->group)
            avahi_entry_group_reset(self->group);
        else if (state == AVAHI_CLIENT_FAILURE)
            LogWarn("service publication: Avahi client failed: {}", avahi_strerror(avahi_client_errno(c)));
    }
};

ServicePublisher::ServicePublisher(std::string name, std::string type, std::uint16_t port)
    : m_state(std::make_unique<State>())
{
    m_state->name = name.empty() ? std::string("Vemora") : std::move(name);
    m_state->type = std::move(type);
    m_state->port = port;
    m_state->poll = avahi_threaded_poll_new();
    if (!m_state->poll)
        return;
    int error = 0;
    // No waiting for a daemon that is not there: a missing daemon is an error at once.
    m_state->client = avahi_client_new(avahi_threaded_poll_get(m_state->poll), AvahiClientFlags(0),
                                       &State::clientCallback, m_state.get(), &error);
    if (!m_state->client) {
        LogInfo("service publication skipped (no Avahi daemon): {}", avahi_strerror(error));
        return;
    }
    if (avahi_threaded_poll_start(m_state->poll) < 0) {
        LogWarn("service publication: Avahi poll thread did not start");
        return;
    }
    m_state->started = true;
}

ServicePublisher::~ServicePublisher()
{
    if (m_state->poll && m_state->started)
        avahi_threaded_poll_stop(m_state->poll);
    // Freeing the client frees its entry group and withdraws the service.
    if (m_state->client)
        avahi_client_free(m_state->client);
    if (m_state->poll)
        avahi_threaded_poll_free(m_state->poll);
}

// True once the client exists and the poll thread runs; whether the name was established shows
// only in the log.
bool ServicePublisher::isStarted() const { return m_state->started; }

} // namespace Platform
