#pragma once

// The pieces both network benchmarks share: a trusted phone on the bare synchronous client, the
// bursts it sends, and the floors a resume is measured against.

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "echo_server.hpp"
#include "report.hpp"
#include "vantorel/control_message.hpp"
#include "vantorel/frame_cipher.hpp"
#include "vantorel/mac_message.hpp"
#include "vantorel/phone_session.hpp"

namespace vantorel::bench {

// A trusted phone on the bare client, resumed up to its "connected", so that a burst of sealed
// frames can go out in large writes and only the receiving side sets the pace.
struct BarePhone {
    BarePhone(std::uint16_t port, const X25519PrivateKey& identity, const std::string& name,
              const std::optional<std::string>& macId = std::nullopt)
        : client(port), session(identity, Hello::Mode::resume, name) {
        if (macId) session.expectMacId(*macId);
        client.sendText(session.hello());
        const Bytes ack = client.receiveMessage();
        client.sendText(
            session.receiveHelloAck(std::string_view(reinterpret_cast<const char*>(ack.data()), ack.size())));
        client.send(session.confirm());
        while (!session.open(client.receiveMessage()).is<MacMessage::Connected>()) {
        }
    }

    EchoClient client;
    PhoneSession session;
};

// A ping from the bare client to the pong: the server's part of a round trip.
inline double barePingOnce(BarePhone& phone) {
    const auto start = Clock::now();
    phone.client.send(phone.session.seal(ControlMessage::ping()));
    while (!phone.session.open(phone.client.receiveMessage()).is<MacMessage::Pong>()) {
    }
    return microsecondsSince(start);
}

// The same client work against the bare echo: the ping sealed as the phone seals it, and the
// frame that comes back opened and read, so that only the server differs between the two.
class SealedEcho {
  public:
    SealedEcho() : sender_(key(1), key(2)), mirror_(key(2), key(1)) {}

    double once(EchoClient& client) {
        const auto start = Clock::now();
        client.send(sender_.seal(ping_));
        const Bytes plaintext = mirror_.open(client.receiveMessage());
        if (!ControlMessage::decode(plaintext).is<ControlMessage::Ping>()) throw std::runtime_error("echo");
        return microsecondsSince(start);
    }

  private:
    static SymmetricKey key(std::uint8_t fill) {
        SymmetricKey k{};
        k.fill(fill);
        return k;
    }

    const Bytes ping_ = ControlMessage::ping().encode();
    FrameCipher sender_;
    FrameCipher mirror_;
};

// One round of the same client against either side: `count` pings of a trusted phone on the bare
// client into the server on `port`, then as many into the bare echo, each after `warmup` unmeasured.
struct PingRound {
    std::uint16_t port;
    const X25519PrivateKey& identity;
    std::string name;
    std::optional<std::string> macId;
    int warmup;
    int count;

    void run(EchoClient& echo, SealedEcho& sealed, Samples& server, Samples& echoSamples) const {
        {
            BarePhone phone(port, identity, name, macId);
            for (int i = 0; i < warmup; ++i) barePingOnce(phone);
            for (int i = 0; i < count; ++i) server.add(barePingOnce(phone));
            phone.client.close();
        }
        for (int i = 0; i < warmup; ++i) sealed.once(echo);
        for (int i = 0; i < count; ++i) echoSamples.add(sealed.once(echo));
    }
};

// Writes the frames in pieces of about 64 KiB.
inline void sendBurst(EchoClient& client, const std::vector<Bytes>& payloads) {
    Bytes burst;
    for (const Bytes& payload : payloads) EchoClient::appendFrame(burst, payload);
    constexpr std::size_t piece = 65536;
    for (std::size_t at = 0; at < burst.size(); at += piece)
        client.sendRaw(std::span(burst).subspan(at, std::min(piece, burst.size() - at)));
}

// Four X25519 operations straight through EVP, as the desktop's side of a handshake needs them:
// one key generated (which computes its public half) and three agreements.
class RawX25519 {
  public:
    RawX25519() {
        for (int i = 0; i < 6; ++i) keys_.push_back(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    }
    ~RawX25519() {
        for (EVP_PKEY* key : keys_) EVP_PKEY_free(key);
    }
    RawX25519(const RawX25519&) = delete;
    RawX25519& operator=(const RawX25519&) = delete;

    double timeFour() { return time(true); }
    // The three agreements alone: what stays on the desktop's path once its key is made ahead.
    double timeThree() { return time(false); }

  private:
    double time(bool withKey) {
        const auto start = Clock::now();
        EVP_PKEY* ephemeral = withKey ? EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519") : nullptr;
        for (int i = 0; i < 3; ++i) {
            EVP_PKEY_CTX* ctx =
                EVP_PKEY_CTX_new_from_pkey(nullptr, keys_[2 * static_cast<std::size_t>(i)], nullptr);
            EVP_PKEY_derive_init(ctx);
            EVP_PKEY_derive_set_peer(ctx, keys_[2 * static_cast<std::size_t>(i) + 1]);
            unsigned char secret[32];
            std::size_t length = sizeof secret;
            if (EVP_PKEY_derive(ctx, secret, &length) != 1) throw std::runtime_error("X25519");
            EVP_PKEY_CTX_free(ctx);
        }
        EVP_PKEY_free(ephemeral);
        return microsecondsSince(start);
    }

    std::vector<EVP_PKEY*> keys_;
};

// The network part of a resume without any of its work: connect, upgrade, and the two exchanges
// (hello and hello-ack; reveal with confirm and "connected").
inline double bareConnectOnce(std::uint16_t port, const Bytes& message) {
    const auto start = Clock::now();
    EchoClient client(port);
    client.send(message);
    client.receive();
    client.send(message);
    client.receive();
    const double elapsed = microsecondsSince(start);
    client.close();
    return elapsed;
}

}  // namespace vantorel::bench
