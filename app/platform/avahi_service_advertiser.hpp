#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/service_advertiser.hpp"

namespace vantorel {

// DNS-SD through the Avahi daemon, on Avahi's own poll thread. Without a running daemon it logs
// one line and waits for the daemon to appear, then registers; if the daemon goes away later it
// reconnects the same way. Without the system bus (at start, or after it was restarted) it logs one
// line and looks for the bus again every second, then waits for the daemon as above: the record is
// published again once both are back, in whichever order they return. A name collision takes
// Avahi's alternative name ("Name #2"), which the service keeps when it is advertised again, also
// after a withdrawal.
class AvahiServiceAdvertiser final : public ServiceAdvertiser {
public:
    using Log = std::function<void(std::string_view line)>;

    explicit AvahiServiceAdvertiser(Log log);
    ~AvahiServiceAdvertiser() override;

    AvahiServiceAdvertiser(const AvahiServiceAdvertiser&) = delete;
    AvahiServiceAdvertiser& operator=(const AvahiServiceAdvertiser&) = delete;

    void advertise(const ServiceRecord& record) override;
    void withdraw() override;

    // The name currently registered with the daemon, empty while nothing is (for tests and logs).
    std::string registeredName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel
