#include "platform/avahi_service_advertiser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <optional>
#include <string>

namespace vantorel {

// All state below is touched only on Avahi's poll thread or under avahi_threaded_poll_lock, which
// is how Avahi's threaded poll wants callers from other threads to enter it.
struct AvahiServiceAdvertiser::Impl {
    Log log;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::optional<ServiceRecord> wanted;  // what should be advertised, with the name in use
    std::string requestedName;            // the name the caller asked for, before any collision
    std::string withdrawnName;            // the name in use when the record was last withdrawn
    std::string registered;
    bool toldUnavailable = false;
    bool toldNoBus = false;
    AvahiTimeout* retry = nullptr;  // the next try to reach the system bus, while it is away

    // How often the system bus is looked for while it is away: a connection attempt to a socket
    // that is not there costs next to nothing.
    static constexpr unsigned retryMilliseconds = 1000;

    void say(const std::string& line) const {
        if (log) log(line);
    }

    // A client on the system bus. With AVAHI_CLIENT_NO_FAIL it waits on the bus for the daemon by
    // itself; only the bus itself has to be waited for here, by trying again.
    void connect() {
        int error = 0;
        client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &Impl::onClient,
                                  this, &error);
        if (client != nullptr) {
            toldNoBus = false;
            return;
        }
        if (!toldNoBus) {
            toldNoBus = true;
            say(std::string("Vantorel: DNS-SD unavailable (") + avahi_strerror(error) +
                "), serving without advertisement until the system bus answers");
        }
        const AvahiPoll* api = avahi_threaded_poll_get(poll);
        timeval at{};
        avahi_elapse_time(&at, retryMilliseconds, 0);
        if (retry == nullptr) {
            retry = api->timeout_new(api, &at, &Impl::onRetry, this);
        } else {
            api->timeout_update(retry, &at);
        }
    }

    static void onRetry(AvahiTimeout*, void* userdata) { static_cast<Impl*>(userdata)->connect(); }

    void resetGroup() {
        if (group != nullptr) avahi_entry_group_reset(group);
        registered.clear();
    }

    void publish() {
        if (!wanted || client == nullptr || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return;
        if (group == nullptr) {
            group = avahi_entry_group_new(client, &Impl::onGroup, this);
            if (group == nullptr) {
                say(std::string("Vantorel: DNS-SD registration failed: ") +
                    avahi_strerror(avahi_client_errno(client)));
                return;
            }
        }
        avahi_entry_group_reset(group);
        AvahiStringList* txt = nullptr;
        // Avahi prepends, so add in reverse to keep the record's order on the wire.
        for (auto it = wanted->txt.rbegin(); it != wanted->txt.rend(); ++it) {
            txt = avahi_string_list_add_pair(txt, it->first.c_str(), it->second.c_str());
        }
        int rc = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                      AvahiPublishFlags{}, wanted->name.c_str(),
                                                      wanted->type.c_str(), nullptr, nullptr,
                                                      wanted->port, txt);
        avahi_string_list_free(txt);
        if (rc == AVAHI_ERR_COLLISION) {
            renameAfterCollision();
            return;
        }
        if (rc < 0 || (rc = avahi_entry_group_commit(group)) < 0) {
            say(std::string("Vantorel: DNS-SD registration failed: ") + avahi_strerror(rc));
        }
    }

    void renameAfterCollision() {
        char* alternative = avahi_alternative_service_name(wanted->name.c_str());
        say("Vantorel: service name \"" + wanted->name + "\" taken, using \"" + alternative + "\"");
        wanted->name = alternative;
        avahi_free(alternative);
        publish();
    }

    static void onClient(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->client = c;  // also set during avahi_client_new, before it returns
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                self->toldUnavailable = false;
                self->publish();
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The host name changed or collided: drop our records until the daemon runs again.
                self->resetGroup();
                break;
            case AVAHI_CLIENT_CONNECTING:
                if (!self->toldUnavailable) {
                    self->toldUnavailable = true;
                    self->say("Vantorel: avahi-daemon not running; serving without DNS-SD until it starts");
                }
                break;
            case AVAHI_CLIENT_FAILURE:
                if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
                    // The system bus went away (the daemon alone leaving is CONNECTING): start
                    // over, and wait for the bus and then the daemon to come back.
                    self->group = nullptr;  // freed with the client
                    self->registered.clear();
                    avahi_client_free(c);
                    self->client = nullptr;
                    self->connect();
                } else {
                    self->say(std::string("Vantorel: DNS-SD client failed: ") +
                              avahi_strerror(avahi_client_errno(c)));
                }
                break;
        }
    }

    static void onGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->group = g;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                if (self->wanted) self->registered = self->wanted->name;
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                if (self->wanted) self->renameAfterCollision();
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                self->registered.clear();
                self->say(std::string("Vantorel: DNS-SD registration failed: ") +
                          avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
                break;
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
                break;
        }
    }
};

namespace {

class PollLock {
public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
    ~PollLock() { avahi_threaded_poll_unlock(poll_); }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

private:
    AvahiThreadedPoll* poll_;
};

}  // namespace

AvahiServiceAdvertiser::AvahiServiceAdvertiser(Log log) : impl_(std::make_unique<Impl>()) {
    impl_->log = std::move(log);
    impl_->poll = avahi_threaded_poll_new();
    if (impl_->poll == nullptr) {
        impl_->say("Vantorel: DNS-SD unavailable (no poll thread), serving without advertisement");
        return;
    }
    impl_->connect();
    avahi_threaded_poll_start(impl_->poll);
}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() {
    if (impl_->poll == nullptr) return;
    avahi_threaded_poll_stop(impl_->poll);
    if (impl_->client != nullptr) avahi_client_free(impl_->client);  // frees the group too
    avahi_threaded_poll_free(impl_->poll);
}

void AvahiServiceAdvertiser::advertise(const ServiceRecord& record) {
    if (impl_->poll == nullptr) return;
    PollLock lock(impl_->poll);
    // Keep an alternative name chosen after a collision while the same service is re-advertised
    // (a new port, for example, also after a withdrawal while the server restarts its listener),
    // so that phones do not see it change name.
    const std::string& current = impl_->wanted ? impl_->wanted->name : impl_->withdrawnName;
    const bool sameService = !current.empty() && impl_->requestedName == record.name;
    std::string name = sameService ? current : record.name;
    impl_->requestedName = record.name;
    impl_->wanted = record;
    impl_->wanted->name = std::move(name);
    impl_->publish();
}

void AvahiServiceAdvertiser::withdraw() {
    if (impl_->poll == nullptr) return;
    PollLock lock(impl_->poll);
    if (impl_->wanted) impl_->withdrawnName = impl_->wanted->name;
    impl_->wanted.reset();
    impl_->resetGroup();
}

std::string AvahiServiceAdvertiser::registeredName() const {
    if (impl_->poll == nullptr) return {};
    PollLock lock(impl_->poll);
    return impl_->registered;
}

}  // namespace vantorel
