#include "echo_server.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <pthread.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <future>
#include <iterator>
#include <thread>

namespace vantorel::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// The largest message either side accepts, as on the desktop's server.
constexpr std::size_t kMessageMax = 65536;

// As the desktop's connections: the io_context's own executor type, not the polymorphic default.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Acceptor = asio::basic_socket_acceptor<tcp, Executor>;

// A frame opened with OpenSSL's AEAD straight away: 8 counter bytes (the nonce after four zero
// bytes), the ciphertext, the 16-byte tag; no associated data. The counter is not checked.
class RawOpener {
  public:
    RawOpener() : ctx_(EVP_CIPHER_CTX_new()) {
        unsigned char key[32];
        std::fill(std::begin(key), std::end(key), EchoServer::openKeyByte);
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
        EVP_DecryptInit_ex2(ctx_, cipher, key, nullptr, nullptr);
        EVP_CIPHER_free(cipher);
    }
    ~RawOpener() { EVP_CIPHER_CTX_free(ctx_); }
    RawOpener(const RawOpener&) = delete;
    RawOpener& operator=(const RawOpener&) = delete;

    bool open(const Bytes& frame) {
        constexpr std::size_t counter = 8, tag = 16;
        if (frame.size() < counter + tag) return false;
        unsigned char nonce[12] = {};
        std::copy(frame.begin(), frame.begin() + counter, nonce + 4);
        const OSSL_PARAM parameters[] = {
            OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG,
                                              const_cast<std::uint8_t*>(frame.data() + frame.size() - tag),
                                              tag),
            OSSL_PARAM_construct_end(),
        };
        const int length = static_cast<int>(frame.size() - counter - tag);
        plaintext_.resize(frame.size());
        int out = 0;
        return EVP_DecryptInit_ex2(ctx_, nullptr, nullptr, nonce, parameters) == 1 &&
               EVP_DecryptUpdate(ctx_, plaintext_.data(), &out, frame.data() + counter, length) == 1 &&
               EVP_DecryptFinal_ex(ctx_, plaintext_.data() + out, &out) == 1;
    }

  private:
    EVP_CIPHER_CTX* ctx_;
    Bytes plaintext_;
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(Socket socket, EchoServer::Mode mode, std::atomic<std::uint64_t>& received)
        : ws_(std::move(socket)), mode_(mode), received_(received) {}

    void start() {
        ws_.read_message_max(kMessageMax);
        ws_.binary(true);
        ws_.async_accept([self = shared_from_this()](const error_code& error) {
            if (!error) self->doRead();
        });
    }

  private:
    void doRead() {
        ws_.async_read(buffer_, [self = shared_from_this()](const error_code& error, std::size_t) {
            self->onRead(error);
        });
    }

    // The message is copied out of the read buffer and written from a copy of its own, as the
    // desktop's server hands it over and sends its answer.
    void onRead(const error_code& error) {
        if (error) return;
        const auto view = buffer_.cdata();
        const auto* first = static_cast<const std::uint8_t*>(view.data());
        Bytes message(first, first + view.size());
        buffer_.consume(buffer_.size());
        if (mode_ == EchoServer::Mode::open) {
            if (opener_.open(message)) received_.fetch_add(1, std::memory_order_relaxed);
            return doRead();
        }
        received_.fetch_add(1, std::memory_order_relaxed);
        if (mode_ == EchoServer::Mode::count) return doRead();
        outgoing_ = std::move(message);
        ws_.async_write(asio::buffer(outgoing_),
                        [self = shared_from_this()](const error_code& writeError, std::size_t) {
                            if (writeError) return;
                            self->doRead();
                        });
    }

    websocket::stream<beast::basic_stream<tcp, Executor>> ws_;
    beast::flat_buffer buffer_;
    Bytes outgoing_;
    RawOpener opener_;
    EchoServer::Mode mode_;
    std::atomic<std::uint64_t>& received_;
};

}  // namespace

struct EchoServer::Impl {
    explicit Impl(Mode m)
        : mode(m), acceptor(ioc.get_executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

    void doAccept() {
        acceptor.async_accept([this](const error_code& error, Socket socket) {
            if (error) return;
            socket.set_option(tcp::no_delay(true));
            std::make_shared<Connection>(std::move(socket), mode, received)->start();
            doAccept();
        });
    }

    Mode mode;
    asio::io_context ioc{1};
    Acceptor acceptor;
    std::atomic<std::uint64_t> received{0};
    std::thread thread;
};

EchoServer::EchoServer(Mode mode) : impl_(std::make_unique<Impl>(mode)) {
    impl_->doAccept();
    // Named before the constructor returns, so that a placement finds the thread by its name.
    std::promise<void> named;
    impl_->thread = std::thread([impl = impl_.get(), &named] {
        ::pthread_setname_np(::pthread_self(), EchoServer::threadName);
        named.set_value();
        impl->ioc.run();
    });
    named.get_future().wait();
}

EchoServer::~EchoServer() {
    impl_->ioc.stop();
    impl_->thread.join();
}

std::uint16_t EchoServer::port() const noexcept {
    return impl_->acceptor.local_endpoint().port();
}

std::uint64_t EchoServer::received() const noexcept {
    return impl_->received.load(std::memory_order_relaxed);
}

struct EchoClient::Impl {
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    beast::flat_buffer buffer;
};

EchoClient::EchoClient(std::uint16_t port, const std::string& host) : impl_(std::make_unique<Impl>()) {
    auto& ws = impl_->ws;
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address(host), port));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.read_message_max(kMessageMax);
    ws.handshake(host, "/");
    ws.binary(true);
}

EchoClient::~EchoClient() = default;

void EchoClient::send(std::span<const std::uint8_t> message) {
    impl_->ws.write(asio::buffer(message.data(), message.size()));
}

void EchoClient::sendText(std::string_view text) {
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(text.data(), text.size()));
    impl_->ws.binary(true);
}

Bytes EchoClient::receiveMessage() {
    receive();
    const auto view = impl_->buffer.cdata();
    const auto* first = static_cast<const std::uint8_t*>(view.data());
    return Bytes(first, first + view.size());
}

void EchoClient::sendRaw(std::span<const std::uint8_t> bytes) {
    asio::write(impl_->ws.next_layer(), asio::buffer(bytes.data(), bytes.size()));
}

void EchoClient::appendFrame(Bytes& out, std::span<const std::uint8_t> payload) {
    static constexpr std::uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    out.push_back(0x82);  // FIN, binary
    if (payload.size() < 126) {
        out.push_back(static_cast<std::uint8_t>(0x80 | payload.size()));
    } else {
        // 16-bit length; the bursts never need the 64-bit form.
        out.push_back(0x80 | 126);
        out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(payload.size() & 0xff));
    }
    out.insert(out.end(), std::begin(mask), std::end(mask));
    for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(payload[i] ^ mask[i % 4]);
}

std::size_t EchoClient::receive() {
    auto& buffer = impl_->buffer;
    buffer.consume(buffer.size());
    return impl_->ws.read(buffer);
}

void EchoClient::close() {
    error_code ignored;
    impl_->ws.close(websocket::close_code::normal, ignored);
    // Reads until the server's answer to the close frame ends the stream.
    while (!ignored) {
        impl_->buffer.consume(impl_->buffer.size());
        impl_->ws.read(impl_->buffer, ignored);
    }
}

}  // namespace vantorel::bench
