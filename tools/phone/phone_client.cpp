#include "phone/phone_client.hpp"

// The Asio and Beast options the server uses, so that both see the same Beast.
#ifndef BOOST_ASIO_NO_DEPRECATED
#define BOOST_ASIO_NO_DEPRECATED
#endif
#ifndef BOOST_BEAST_USE_STD_STRING_VIEW
#define BOOST_BEAST_USE_STD_STRING_VIEW
#endif

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <utility>
#include <vector>

#include "vantorel/frame_cipher.hpp"
#include "vantorel/handshake.hpp"
#include "vantorel/version.hpp"
#include "vantorel/wire_error.hpp"

namespace vantorel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

int systemErrorOf(const beast::error_code& ec) {
    return ec.category() == boost::system::system_category() ||
                   ec.category() == boost::system::generic_category()
               ? ec.value()
               : 0;
}

// Errors that only say the connection has ended, as opposed to the desktop breaking the protocol.
bool isEndOfConnection(const beast::error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe || ec == asio::error::operation_aborted ||
           ec == asio::error::not_connected || ec == asio::error::bad_descriptor;
}

}  // namespace

struct PhoneClient::Impl {
    asio::io_context ioc{1};
    websocket::stream<tcp::socket> ws{ioc};
    beast::flat_buffer buffer;

    bool connectStarted = false;
    bool open = false;  // upgraded, and neither failed nor closed

    // The one read in flight. It survives a receive that timed out, so no message is lost.
    bool reading = false;
    bool messageReady = false;  // a whole message is in `buffer`
    bool messageBinary = false;
    beast::error_code readError;

    bool writing = false;
    beast::error_code writeError;
    bool closing = false;  // the close frame is on its way

    std::vector<std::string> expectedMacIds;  // empty: any desktop whose id fits its key
    std::optional<PhoneSession> session;
    std::optional<MacMessage> refusal;  // a plaintext error read by the handshake

    ~Impl() { drop(); }

    // Runs handlers until `done` holds or the deadline passes; true when `done` holds.
    template <class Done>
    bool runUntil(Done done, Clock::time_point deadline) {
        if (done()) return true;
        ioc.restart();
        if (deadline <= Clock::now()) {
            // A zero timeout still takes in what has arrived already.
            while (!done() && ioc.poll_one() > 0) {
            }
            return done();
        }
        while (!done()) {
            if (ioc.run_one_until(deadline) == 0) return done();  // the deadline, or nothing left to run
        }
        return true;
    }

    // Closes the socket and lets every handler still waiting finish (they refer to this object).
    void drop() noexcept {
        open = false;
        beast::error_code ignored;
        ws.next_layer().close(ignored);
        try {
            ioc.restart();
            ioc.run();
        } catch (...) {
            // A handler only records its result; nothing of it can be left half done.
        }
        reading = false;
        writing = false;
        closing = false;
        messageReady = false;
        readError = {};
        buffer.consume(buffer.size());
    }

    void startRead() {
        reading = true;
        ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
            reading = false;
            if (ec) {
                readError = ec;
            } else {
                messageReady = true;
                messageBinary = ws.got_binary();
            }
        });
    }

    // True when a whole message is in `buffer`, false when the deadline came first.
    bool awaitMessage(Clock::time_point deadline) {
        if (!messageReady) {
            if (!open) throw PhoneClientError(PhoneClientError::closed);
            if (!reading) startRead();
            runUntil([this] { return !reading; }, deadline);
        }
        if (readError) {
            const bool ended = isEndOfConnection(readError);
            drop();
            throw PhoneClientError(ended ? PhoneClientError::closed : PhoneClientError::badMessage);
        }
        return messageReady;
    }

    [[nodiscard]] std::span<const std::uint8_t> message() const {
        const auto data = buffer.data();
        return {static_cast<const std::uint8_t*>(data.data()), data.size()};
    }
    [[nodiscard]] std::string_view messageText() const {
        const auto data = buffer.data();
        return {static_cast<const char*>(data.data()), data.size()};
    }
    void consume() {
        buffer.consume(buffer.size());
        messageReady = false;
    }

    void write(bool binary, asio::const_buffer data) {
        if (!open) throw PhoneClientError(PhoneClientError::closed);
        ws.binary(binary);
        writing = true;
        writeError = {};
        ws.async_write(data, [this](beast::error_code ec, std::size_t) {
            writing = false;
            writeError = ec;
        });
        const bool finished = runUntil([this] { return !writing; }, Clock::now() + sendTimeout);
        if (!finished) {
            // Half a message may be on the wire: the connection cannot go on.
            drop();
            throw PhoneClientError(PhoneClientError::timedOut);
        }
        if (writeError) {
            drop();
            throw PhoneClientError(PhoneClientError::closed);
        }
    }

    // A plaintext message before the keys: only an error of the hello step belongs there.
    std::optional<MacMessage> plaintextRefusal() const {
        try {
            MacMessage message = MacMessage::decode(messageText());
            if (message.is<MacMessage::Error>()) return message;
        } catch (const WireError&) {
        }
        return std::nullopt;
    }

    void connect(const std::string& host, std::uint16_t port, Timeout timeout);
};

void PhoneClient::Impl::connect(const std::string& host, std::uint16_t port, Timeout timeout) {
    if (connectStarted) throw PhoneClientError(PhoneClientError::wrongStep);
    connectStarted = true;
    const auto deadline = Clock::now() + timeout;
    const std::string service = std::to_string(port);

    std::vector<tcp::endpoint> endpoints;
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec) {
        endpoints.emplace_back(address, port);
    } else {
        tcp::resolver resolver(ioc);
        bool resolved = false;
        resolver.async_resolve(host, service, [&](beast::error_code error, tcp::resolver::results_type results) {
            resolved = true;
            ec = error;
            for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        });
        if (!runUntil([&] { return resolved; }, deadline)) {
            resolver.cancel();
            runUntil([&] { return resolved; }, Clock::time_point::max());
            throw PhoneClientError(PhoneClientError::timedOut);
        }
        if (ec || endpoints.empty()) throw PhoneClientError(PhoneClientError::connectFailed, systemErrorOf(ec));
    }

    bool connected = false;
    asio::async_connect(ws.next_layer(), endpoints, [&](beast::error_code error, const tcp::endpoint&) {
        connected = true;
        ec = error;
    });
    if (!runUntil([&] { return connected; }, deadline)) {
        drop();
        throw PhoneClientError(PhoneClientError::timedOut);
    }
    if (ec) {
        drop();
        throw PhoneClientError(PhoneClientError::connectFailed, systemErrorOf(ec));
    }
    // Pointer moves are small and many: each must leave at once.
    ws.next_layer().set_option(tcp::no_delay(true), ec);

    ws.read_message_max(FrameCipher::maxFrameBytes);
    ws.auto_fragment(false);
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.set(beast::http::field::user_agent, std::string("vantorel-phone/") + kVersion);
    }));
    const bool v6 = address.is_v6() && host.find(':') != std::string::npos;
    const std::string hostField = (v6 ? "[" + host + "]" : host) + ":" + service;
    bool upgraded = false;
    ws.async_handshake(hostField, "/", [&](beast::error_code error) {
        upgraded = true;
        ec = error;
    });
    if (!runUntil([&] { return upgraded; }, deadline)) {
        drop();
        throw PhoneClientError(PhoneClientError::timedOut);
    }
    if (ec) {
        drop();
        throw PhoneClientError(PhoneClientError::connectFailed, systemErrorOf(ec));
    }
    open = true;
}

PhoneClient::PhoneClient() : impl_(std::make_unique<Impl>()) {}
PhoneClient::PhoneClient(PhoneClient&&) noexcept = default;
PhoneClient& PhoneClient::operator=(PhoneClient&& other) noexcept {
    if (this != &other) {
        close();
        impl_ = std::move(other.impl_);
    }
    return *this;
}
PhoneClient::~PhoneClient() { close(); }

void PhoneClient::connect(const std::string& host, std::uint16_t port, Timeout timeout) {
    if (!impl_) throw PhoneClientError(PhoneClientError::wrongStep);
    impl_->connect(host, port, timeout);
}

void PhoneClient::expectMacId(std::string macId) { expectMacIds({std::move(macId)}); }

void PhoneClient::expectMacIds(std::vector<std::string> macIds) {
    if (!impl_) throw PhoneClientError(PhoneClientError::wrongStep);
    impl_->expectedMacIds = std::move(macIds);
}

PhoneClient::HandshakeResult PhoneClient::pair(const X25519PrivateKey& identity, const std::string& name,
                                               Timeout timeout) {
    return handshake(identity, Hello::Mode::pair, name, timeout);
}

PhoneClient::HandshakeResult PhoneClient::resume(const X25519PrivateKey& identity, const std::string& name,
                                                 Timeout timeout) {
    return handshake(identity, Hello::Mode::resume, name, timeout);
}

PhoneClient::HandshakeResult PhoneClient::handshake(const X25519PrivateKey& identity, Hello::Mode mode,
                                                    const std::string& name, Timeout timeout) {
    if (!impl_ || !impl_->connectStarted || impl_->session) throw PhoneClientError(PhoneClientError::wrongStep);
    Impl& d = *impl_;
    PhoneSession session(identity, mode, name);

    // hello: the phone's name and its commitment to both keys
    d.write(false, asio::buffer(session.hello()));
    if (!d.awaitMessage(Clock::now() + timeout)) {
        d.drop();
        throw PhoneClientError(PhoneClientError::timedOut);
    }
    if (d.messageBinary) {
        d.drop();
        throw PhoneClientError(PhoneClientError::badMessage);
    }

    // hello-ack: the desktop's keys; derive the session keys and the SAS
    std::string reveal;
    try {
        if (!d.expectedMacIds.empty()) {
            // The session checks that the id belongs to the key; here, that it is a desktop we expect.
            const HelloAck ack = HelloAck::decode(d.messageText());
            if (std::find(d.expectedMacIds.begin(), d.expectedMacIds.end(), ack.id) == d.expectedMacIds.end()) {
                throw PhoneSessionError(PhoneSessionError::wrongMac);
            }
        }
        reveal = session.receiveHelloAck(d.messageText());
    } catch (const WireError&) {
        std::optional<MacMessage> refusal = d.plaintextRefusal();
        d.consume();
        if (!refusal) {
            d.drop();
            throw PhoneClientError(PhoneClientError::badMessage);
        }
        d.refusal = std::move(refusal);
        d.session = std::move(session);
        return HandshakeResult::refused;
    } catch (const PhoneSessionError& e) {
        d.consume();
        if (e.kind() == PhoneSessionError::wrongMac) {
            // Another desktop: it learns nothing of this phone's keys.
            close();
            throw PhoneClientError(PhoneClientError::wrongMac);
        }
        d.drop();
        throw PhoneClientError(PhoneClientError::badMessage);
    } catch (const HandshakeError&) {
        d.consume();
        d.drop();
        throw PhoneClientError(PhoneClientError::badMessage);
    }
    d.consume();

    // reveal opens the commitment; the encrypted confirm proves the keys
    d.write(false, asio::buffer(reveal));
    const Bytes confirm = session.confirm();
    d.session = std::move(session);
    d.write(true, asio::buffer(confirm));
    return HandshakeResult::confirmed;
}

const std::string& PhoneClient::sas() const noexcept {
    static const std::string none;
    return impl_ && impl_->session ? impl_->session->sas() : none;
}

const std::optional<HelloAck>& PhoneClient::helloAck() const noexcept {
    static const std::optional<HelloAck> none;
    return impl_ && impl_->session ? impl_->session->helloAck() : none;
}

bool PhoneClient::hasKeys() const noexcept { return impl_ && impl_->session && impl_->session->hasKeys(); }

bool PhoneClient::isOpen() const noexcept { return impl_ && impl_->open; }

void PhoneClient::send(const ControlMessage& message) {
    if (!hasKeys()) throw PhoneClientError(PhoneClientError::wrongStep);
    const Bytes frame = impl_->session->seal(message);
    impl_->write(true, asio::buffer(frame));
}

MacMessage PhoneClient::receive(Timeout timeout) {
    std::optional<MacMessage> message = tryReceive(timeout);
    if (!message) throw PhoneClientError(PhoneClientError::timedOut);
    return std::move(*message);
}

std::optional<MacMessage> PhoneClient::tryReceive(Timeout timeout) {
    if (!impl_ || !impl_->session) throw PhoneClientError(PhoneClientError::wrongStep);
    Impl& d = *impl_;
    if (d.refusal) {
        std::optional<MacMessage> refusal = std::move(d.refusal);
        d.refusal.reset();
        return refusal;
    }
    if (!d.awaitMessage(Clock::now() + timeout)) return std::nullopt;

    const bool keys = d.session->hasKeys();
    if (!d.messageBinary) {
        // After the keys every message is a frame; before them only a refusal is plaintext.
        std::optional<MacMessage> refusal = keys ? std::nullopt : d.plaintextRefusal();
        d.consume();
        if (!refusal) {
            d.drop();
            throw PhoneClientError(PhoneClientError::badMessage);
        }
        return refusal;
    }
    if (!keys) {
        d.drop();
        throw PhoneClientError(PhoneClientError::badMessage);
    }
    try {
        MacMessage message = d.session->open(d.message());
        d.consume();
        return message;
    } catch (const FrameError&) {
        d.drop();
        throw PhoneClientError(PhoneClientError::badMessage);
    } catch (const WireError&) {
        // The frame was genuine and counted; only its content is unknown here.
        d.consume();
        throw PhoneClientError(PhoneClientError::badMessage);
    }
}

void PhoneClient::sendText(std::string_view text) {
    if (!impl_) throw PhoneClientError(PhoneClientError::closed);
    impl_->write(false, asio::buffer(text.data(), text.size()));
}

void PhoneClient::sendBinary(std::span<const std::uint8_t> bytes) {
    if (!impl_) throw PhoneClientError(PhoneClientError::closed);
    impl_->write(true, asio::buffer(bytes.data(), bytes.size()));
}

PhoneClient::RawMessage PhoneClient::receiveRaw(Timeout timeout) {
    if (!impl_) throw PhoneClientError(PhoneClientError::closed);
    Impl& d = *impl_;
    if (!d.awaitMessage(Clock::now() + timeout)) throw PhoneClientError(PhoneClientError::timedOut);
    const auto bytes = d.message();
    RawMessage raw{d.messageBinary, Bytes(bytes.begin(), bytes.end())};
    d.consume();
    return raw;
}

PhoneSession& PhoneClient::session() {
    if (!impl_ || !impl_->session) throw PhoneClientError(PhoneClientError::wrongStep);
    return *impl_->session;
}

void PhoneClient::close() noexcept {
    if (!impl_) return;
    Impl& d = *impl_;
    if (d.open) {
        d.open = false;
        try {
            d.closing = true;
            d.ws.async_close(websocket::close_code::normal, [&d](beast::error_code) { d.closing = false; });
            // A pending read takes in the desktop's answering close frame.
            d.runUntil([&d] { return !d.closing && !d.reading; }, Clock::now() + closeTimeout);
        } catch (...) {
            // The socket is released below either way.
        }
    }
    d.drop();
}

}  // namespace vantorel
