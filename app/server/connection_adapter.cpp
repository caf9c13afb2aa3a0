#include "server/connection_adapter.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cctype>
#include <chrono>
#include <deque>
#include <string>
#include <system_error>
#include <utility>

#include "platform/system_log.hpp"
#include "server/serial_queue.hpp"

namespace vantorel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Every operation on the stream copies and destroys its executor; the polymorphic default
// (any_io_executor) makes each of those a call through a table and, on a burst of input, a
// sixth of the server queue's time. The queue is one io_context, so its own executor type is
// named here instead.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using TcpStream = beast::basic_stream<tcp, Executor>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                                         Executor>;

// The TCP stream under the websocket. After a close frame the stream waits for the peer to end
// the connection too; when the stream itself closes because the phone broke the protocol (a text
// that is not UTF-8, a message over the limit) nothing else bounds that wait. This layer cuts it
// after closeTimeout, as close() does.
class PhoneStream {
  public:
    using executor_type = TcpStream::executor_type;

    explicit PhoneStream(Socket socket)
        : next_(std::move(socket)), teardownDeadline_(next_.get_executor()) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    TcpStream& next_layer() noexcept { return next_; }
    const TcpStream& next_layer() const noexcept { return next_; }

    template <class Buffers, class Handler>
    auto async_read_some(const Buffers& buffers, Handler&& handler) {
        return next_.async_read_some(buffers, std::forward<Handler>(handler));
    }
    template <class Buffers, class Handler>
    auto async_write_some(const Buffers& buffers, Handler&& handler) {
        return next_.async_write_some(buffers, std::forward<Handler>(handler));
    }

    // Found by the websocket stream through argument-dependent lookup.
    template <class Handler>
    friend void async_teardown(beast::role_type role, PhoneStream& stream, Handler&& handler) {
        auto& socket = stream.next_.socket();
        auto& deadline = stream.teardownDeadline_;
        deadline.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(ConnectionAdapter::closeTimeout)));
        deadline.async_wait([&socket](const error_code& error) {
            if (error) return;
            error_code ignored;
            socket.close(ignored);
        });
        websocket::async_teardown(
            role, socket,
            [&deadline, done = std::forward<Handler>(handler)](const error_code& error) mutable {
                deadline.cancel();
                done(error);
            });
    }

  private:
    TcpStream next_;
    Timer teardownDeadline_;
};

}  // namespace

struct ConnectionAdapter::Transport {
    explicit Transport(Socket socket) : ws(std::move(socket)), hangUpCheck(ws.get_executor()) {}

    struct Outgoing {
        Bytes data;
        Opcode opcode;
    };

    websocket::stream<PhoneStream> ws;
    beast::flat_buffer readBuffer;
    std::deque<Outgoing> outbox;  // the front one is on the wire while writing_
    Timer hangUpCheck;            // while reading is held
};

std::shared_ptr<ConnectionAdapter> ConnectionAdapter::create(std::shared_ptr<Session> session,
                                                             int nativeSocket, SerialQueue& queue,
                                                             OnEvent onEvent, SystemLog& log) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    error_code error;
    if (::getsockname(nativeSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        error.assign(errno, boost::system::system_category());
    }
    Socket socket(queue.ioContext().get_executor());
    if (!error) socket.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), nativeSocket, error);
    if (error) {
        ::close(nativeSocket);
        throw std::system_error(error.value(), std::system_category());
    }
    auto transport = std::make_unique<Transport>(std::move(socket));
    return std::shared_ptr<ConnectionAdapter>(
        new ConnectionAdapter(std::move(session), std::move(transport), queue, std::move(onEvent), log));
}

ConnectionAdapter::ConnectionAdapter(std::shared_ptr<Session> session, std::unique_ptr<Transport> transport,
                                     SerialQueue& queue, OnEvent onEvent, SystemLog& log)
    : session_(std::move(session)),
      transport_(std::move(transport)),
      queue_(queue),
      onEvent_(std::move(onEvent)),
      log_(log) {
    error_code error;
    const auto remote = beast::get_lowest_layer(transport_->ws).socket().remote_endpoint(error);
    // A peer that is gone already still gets an address, shared by all such peers.
    ip_ = error ? std::string("unknown") : peerIP(remote.address().to_string());
}

ConnectionAdapter::~ConnectionAdapter() = default;

std::string ConnectionAdapter::peerIP(std::string_view host) {
    std::string out(host.substr(0, host.find('%')));
    static constexpr std::string_view mapped = "::ffff:";
    const bool isMapped = out.size() >= mapped.size() && out.find('.') != std::string::npos &&
                          std::equal(mapped.begin(), mapped.end(), out.begin(), [](char expected, char c) {
                              return expected == std::tolower(static_cast<unsigned char>(c));
                          });
    if (isMapped) out.erase(0, mapped.size());
    return out;
}

// ---- Upgrade and reading

void ConnectionAdapter::start() {
    auto& ws = transport_->ws;
    // The websocket's own timeouts only start once it is open; the upgrade request needs its own.
    beast::get_lowest_layer(ws).expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(upgradeTimeout)));
    ws.read_message_max(maxMessageBytes);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(beast::http::field::server, "Vantorel"); }));
    ws.async_accept([self = shared_from_this()](const error_code& error) { self->onUpgrade(!error); });
}

void ConnectionAdapter::onUpgrade(bool ok) {
    // A close() during the upgrade still sends its close frame once the stream is open.
    if (reportedClosed_ || cancelled_) return;
    if (!ok) return abort();
    auto& ws = transport_->ws;
    beast::get_lowest_layer(ws).expires_never();
    // Pings are answered by the stream. A quiet phone is not dropped: TCP keepalive finds dead
    // peers and the handshake limiter stalled handshakes. Closing is bounded by close() and by
    // PhoneStream, not by the stream's own timer.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = websocket::stream_base::none();
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    upgraded_ = true;
    // Anything the server queued during the upgrade goes out now.
    if (!transport_->outbox.empty()) {
        doWrite();
    } else if (closeFrameQueued_) {
        doCloseFrame();
    }
    if (!closing_ && !readingHeld_) doRead();
}

void ConnectionAdapter::holdReading() {
    if (readingHeld_) return;
    readingHeld_ = true;
    watchForHangUp();
}

// A phone that hangs up while its messages wait unread would be noticed only once they are read:
// its input would go on after it left. The kernel tells a peer's end of the connection apart
// from the data still waiting before it.
void ConnectionAdapter::watchForHangUp() {
    static constexpr auto every = std::chrono::milliseconds(20);
    auto& timer = transport_->hangUpCheck;
    timer.expires_after(every);
    timer.async_wait([self = shared_from_this()](const error_code& error) {
        if (error || !self->readingHeld_ || self->closing_ || self->reportedClosed_) return;
        pollfd fd{beast::get_lowest_layer(self->transport_->ws).socket().native_handle(), POLLRDHUP, 0};
        if (::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return self->abort();
        self->watchForHangUp();
    });
}

void ConnectionAdapter::resumeReading() {
    if (!readingHeld_) return;
    readingHeld_ = false;
    if (upgraded_ && !reading_ && !closing_ && !reportedClosed_) doRead();
}

void ConnectionAdapter::doRead() {
    reading_ = true;
    transport_->ws.async_read(
        transport_->readBuffer,
        [self = shared_from_this()](const error_code& error, std::size_t) { self->onRead(!error); });
}

void ConnectionAdapter::onRead(bool ok) {
    reading_ = false;
    if (reportedClosed_ || closing_) return;
    // Errors include the peer's close frame, a text message that is not UTF-8 (the stream checks
    // every text frame) and a message over maxMessageBytes: each ends the connection silently.
    if (!ok) return abort();
    auto& buffer = transport_->readBuffer;
    const auto view = buffer.cdata();
    const auto* first = static_cast<const std::uint8_t*>(view.data());
    Bytes bytes(first, first + view.size());
    buffer.consume(buffer.size());
    if (transport_->ws.got_text()) {
        onEvent_(*this, Inbound::textBytes(std::move(bytes)));
    } else {
        onEvent_(*this, Inbound::binary(std::move(bytes)));
    }
    // One message at a time: the next read waits until this one's actions are done.
    if (!closing_ && !reportedClosed_ && !readingHeld_) doRead();
}

// ---- Sending

void ConnectionAdapter::send(std::span<const std::uint8_t> data, Opcode opcode) {
    if (closing_ || reportedClosed_) return;
    if (!backlog_.reserve(data.size())) {
        log_.log("Vantorel: send backlog exceeded, dropping connection " + session_->id().uuidString());
        closing_ = true;
        cancel();
        reportClosed();
        return;
    }
    transport_->outbox.push_back({Bytes(data.begin(), data.end()), opcode});
    if (!writing_) doWrite();
}

void ConnectionAdapter::doWrite() {
    auto& outbox = transport_->outbox;
    if (cancelled_ || !upgraded_ || outbox.empty()) return;
    writing_ = true;
    auto& ws = transport_->ws;
    ws.binary(outbox.front().opcode == Opcode::binary);
    ws.async_write(asio::buffer(outbox.front().data),
                   [self = shared_from_this()](const error_code&, std::size_t) { self->onWrite(); });
}

void ConnectionAdapter::onWrite() {
    auto& outbox = transport_->outbox;
    writing_ = false;
    // Sent or failed, the message no longer waits: a failure shows up on the read side.
    backlog_.completed(outbox.front().data.size());
    outbox.pop_front();
    if (cancelled_) {
        outbox.clear();
        return;
    }
    if (!outbox.empty()) {
        doWrite();
    } else if (closeFrameQueued_) {
        doCloseFrame();
    }
}

// ---- Closing

void ConnectionAdapter::close() {
    if (closing_ || reportedClosed_) return;
    closing_ = true;
    closeFrameQueued_ = true;
    if (!writing_ && upgraded_) doCloseFrame();
    queue_.after(closeTimeout, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->finishClose();
    });
}

void ConnectionAdapter::doCloseFrame() {
    closeFrameQueued_ = false;
    if (cancelled_) return;
    // Completes once the peer has answered the close frame (or the stream failed).
    transport_->ws.async_close(websocket::close_code::normal,
                               [self = shared_from_this()](const error_code&) { self->finishClose(); });
}

void ConnectionAdapter::finishClose() {
    closing_ = true;
    cancel();
    reportClosed();
}

void ConnectionAdapter::abort() {
    closing_ = true;
    cancel();
    reportClosed();
}

void ConnectionAdapter::cancel() {
    cancelled_ = true;
    // Every operation still pending completes with an error and finds the adapter closing.
    beast::get_lowest_layer(transport_->ws).close();
    transport_->hangUpCheck.cancel();
}

void ConnectionAdapter::reportClosed() {
    if (reportedClosed_) return;
    reportedClosed_ = true;
    // The server drops its reference while handling the event.
    const auto keepAlive = shared_from_this();
    onEvent_(*this, Inbound::closed());
}

}  // namespace vantorel
