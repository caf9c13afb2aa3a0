#pragma once

// A phone of the tests that drive the running binary: connected once the binary listens, and
// resumed as a phone the desktop trusts. Include it before Xlib, whose macros break it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "phone/phone_client.hpp"
#include "vantorel/x25519.hpp"

namespace vantorel::testing {

// A phone connected to the binary once it listens on `port`, resumed as the trusted `name` and
// in control; null when the binary turned it away.
inline std::unique_ptr<PhoneClient> resumedPhone(std::uint16_t port, const X25519PrivateKey& key,
                                                 const std::string& name = "Test Phone") {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto phone = std::make_unique<PhoneClient>();
        try {
            phone->connect("127.0.0.1", port, 1s);
        } catch (const PhoneClientError&) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        if (phone->resume(key, name) != PhoneClient::HandshakeResult::confirmed) return nullptr;
        if (!phone->receive().is<MacMessage::Connected>()) return nullptr;
        return phone;
    }
    return nullptr;
}

}  // namespace vantorel::testing
