#pragma once

// A WebSocket client for the server tests: the phone's end of a loopback connection. Every wait
// is bounded, and while it waits it runs `pump` (the test's main queue) so that the server's work
// on the main thread goes on. Not thread-safe: one test thread drives it.

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vantorel/bytes.hpp"
#include "vantorel/control_message.hpp"
#include "vantorel/hello.hpp"
#include "vantorel/mac_message.hpp"
#include "vantorel/phone_session.hpp"
#include "vantorel/wire_error.hpp"
#include "vantorel/x25519.hpp"

namespace vantorel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

class WebSocketTestClient {
  public:
    struct Message {
        bool text = false;
        Bytes data;
        [[nodiscard]] std::string_view asText() const {
            return {reinterpret_cast<const char*>(data.data()), data.size()};
        }
    };

    explicit WebSocketTestClient(std::function<void()> pump = {}) : pump_(std::move(pump)) {}

    ~WebSocketTestClient() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    // The TCP connection alone, without the upgrade. A small `receiveBuffer` makes a client that
    // stops reading stall the server's writes soon.
    bool connectTcp(std::uint16_t port, std::optional<int> receiveBuffer = std::nullopt) {
        port_ = port;
        beast::error_code result;
        bool done = false;
        if (receiveBuffer) {
            auto& raw = beast::get_lowest_layer(ws_).socket();
            raw.open(asio::ip::tcp::v4(), result);
            if (!result) raw.set_option(asio::socket_base::receive_buffer_size(*receiveBuffer), result);
            // Small segments keep the server's send buffer from growing to megabytes as well.
            using MaxSegment = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_MAXSEG>;
            if (!result) raw.set_option(MaxSegment(536), result);
            if (result) return false;
        }
        beast::get_lowest_layer(ws_).async_connect(
            asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), [&](beast::error_code error) {
                result = error;
                done = true;
            });
        return wait(done, 3s) && !result;
    }

    bool upgrade() {
        beast::error_code result;
        bool done = false;
        ws_.read_message_max(1 << 24);
        ws_.async_handshake("127.0.0.1:" + std::to_string(port_), "/", [&](beast::error_code error) {
            result = error;
            done = true;
        });
        return wait(done, 3s) && !result;
    }

    bool connect(std::uint16_t port, std::optional<int> receiveBuffer = std::nullopt) {
        return connectTcp(port, receiveBuffer) && upgrade();
    }

    bool send(std::span<const std::uint8_t> data, bool text) {
        beast::error_code result;
        bool done = false;
        ws_.text(text);
        ws_.async_write(asio::buffer(data.data(), data.size()), [&](beast::error_code error, std::size_t) {
            result = error;
            done = true;
        });
        return wait(done, 3s) && !result;
    }
    bool sendText(std::string_view text) { return send(asBytes(text), true); }
    bool sendBinary(std::span<const std::uint8_t> data) { return send(data, false); }

    bool ping() {
        beast::error_code result;
        bool done = false;
        ws_.async_ping({}, [&](beast::error_code error) {
            result = error;
            done = true;
        });
        return wait(done, 3s) && !result;
    }

    // A close frame with code 1000; waits for the server's answer or the end of the connection.
    bool sendClose() {
        bool done = false;
        ws_.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
        return wait(done, 3s);
    }

    // The next whole message; none when the connection ended or nothing came in time.
    std::optional<Message> read(std::chrono::milliseconds timeout = 3s) {
        beast::error_code result;
        bool done = false;
        buffer_.consume(buffer_.size());
        ws_.async_read(buffer_, [&](beast::error_code error, std::size_t) {
            result = error;
            done = true;
        });
        timedOut_ = !wait(done, timeout);
        if (timedOut_ || result) {
            ended_ = !timedOut_;
            return std::nullopt;
        }
        const auto view = buffer_.cdata();
        const auto* first = static_cast<const std::uint8_t*>(view.data());
        return Message{ws_.got_text(), Bytes(first, first + view.size())};
    }

    // Reads until the connection ends; false when it is still open after `timeout`.
    bool waitForEnd(std::chrono::milliseconds timeout = 3s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!ended_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            if (!read(left) && timedOut_) return false;
        }
        return true;
    }

    [[nodiscard]] bool ended() const { return ended_; }
    // The close frame the server sent, if one arrived.
    [[nodiscard]] websocket::close_reason closeReason() const { return ws_.reason(); }

    // The client's socket, for socket options.
    asio::ip::tcp::socket& socket() { return beast::get_lowest_layer(ws_).socket(); }

    // Runs the client's I/O and the pump until `done` or `timeout`. A timed-out operation is
    // cancelled and waited for, so no handler outlives its caller's locals.
    bool wait(bool& done, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done) {
            if (std::chrono::steady_clock::now() >= until) {
                beast::error_code ignored;
                beast::get_lowest_layer(ws_).socket().cancel(ignored);
                while (!done) {
                    io_.restart();
                    io_.run_for(5ms);
                }
                return false;
            }
            io_.restart();
            io_.run_for(2ms);
            if (pump_) pump_();
        }
        if (pump_) pump_();
        return true;
    }

  private:
    std::function<void()> pump_;
    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_{io_};
    beast::flat_buffer buffer_;
    std::uint16_t port_ = 0;
    bool timedOut_ = false;
    bool ended_ = false;
};

// A phone: the client and the phone's side of the protocol.
class TestPhone {
  public:
    TestPhone(X25519PrivateKey identity, Hello::Mode mode, std::string name, std::function<void()> pump = {})
        : client(std::move(pump)), session(std::move(identity), mode, std::move(name)) {}

    // Connects and runs the handshake up to and including the confirm.
    bool handshake(std::uint16_t port, std::optional<int> receiveBuffer = std::nullopt) {
        if (!client.connect(port, receiveBuffer) || !client.sendText(session.hello())) return false;
        const auto ack = client.read();
        if (!ack || !ack->text) return false;
        const auto reveal = session.receiveHelloAck(ack->asText());
        return client.sendText(reveal) && client.sendBinary(session.confirm());
    }

    bool send(const ControlMessage& message) { return client.sendBinary(session.seal(message)); }

    // The next message of the Mac, opened; none when the connection ended or nothing came.
    std::optional<MacMessage> next(std::chrono::milliseconds timeout = 3s) {
        const auto message = client.read(timeout);
        if (!message) return std::nullopt;
        if (message->text) return MacMessage::decode(message->asText());
        return session.open(message->data);
    }

    // The next message's error code, or "" when the next one is no error.
    std::string nextError(std::chrono::milliseconds timeout = 3s) {
        const auto message = next(timeout);
        if (!message || !message->is<MacMessage::Error>()) return "";
        return message->as<MacMessage::Error>()->code;
    }

    WebSocketTestClient client;
    PhoneSession session;
};

}  // namespace vantorel::test
